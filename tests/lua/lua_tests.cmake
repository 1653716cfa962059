# Lua engine tests on the host: the engine built on its own with a tiny
# driver that runs one script file; every tests/lua/test_*.lua runs three
# times: as it is, with a full collection before every allocation, and with
# an incremental step before every one;
# and every script of the suites runs again as precompiled chunks.
if(KIVO_PORT STREQUAL "sim")
    # The engine below its libraries, for the tests that reach into it.
    add_library(kivo_core STATIC ${KIVO_ENGINE_CORE_SOURCES})
    target_include_directories(kivo_core PUBLIC ${CMAKE_SOURCE_DIR}/src/lua/include ${CMAKE_SOURCE_DIR}/src/lua
        ${CMAKE_SOURCE_DIR}/src/include ${KIVO_PORT_DIR})
    add_executable(core_unit ${CMAKE_CURRENT_LIST_DIR}/cpp/core_test.cpp)
    target_link_libraries(core_unit PRIVATE kivo_core GTest::gtest_main)
    gtest_discover_tests(core_unit TEST_PREFIX engine.core. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

    # The engine with its libraries, without the front-end (which needs the
    # spine) and with stand-ins for the native modules.
    add_library(kivo_engine OBJECT ${KIVO_ENGINE_CORE_SOURCES} ${KIVO_ENGINE_LIB_SOURCES}
        ${CMAKE_CURRENT_LIST_DIR}/engine_alone.cpp)
    target_include_directories(kivo_engine PUBLIC ${CMAKE_SOURCE_DIR}/src/lua/include ${CMAKE_SOURCE_DIR}/src/lua ${CMAKE_SOURCE_DIR}/src/include ${KIVO_PORT_DIR})

    add_executable(luadrv ${CMAKE_CURRENT_LIST_DIR}/luadrv.cpp)
    target_link_libraries(luadrv PRIVATE kivo_engine)

    file(GLOB KIVO_LUA_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.lua)
    foreach(t ${KIVO_LUA_TESTS})
        get_filename_component(n ${t} NAME_WE)
        string(REGEX REPLACE "^test_" "" s ${n})
        add_test(NAME engine.${s} COMMAND luadrv ${t} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
        add_test(NAME engine.${s}.egc COMMAND luadrv -egc ${t} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
        add_test(NAME engine.${s}.step COMMAND luadrv -step ${t} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
        set_tests_properties(engine.${s} engine.${s}.egc engine.${s}.step PROPERTIES TIMEOUT 300
            ENVIRONMENT "LUA_PATH=./?.lua")
        # The same scripts on the whole system: the host program's front-end,
        # files through "/semi", plain and with a full collection before
        # every allocation.
        add_test(NAME engine.${s}.kivo COMMAND $<TARGET_FILE:kivo> --semi ${CMAKE_CURRENT_LIST_DIR} --lua ${n}.lua)
        add_test(NAME engine.${s}.kivo_egc COMMAND $<TARGET_FILE:kivo> --semi ${CMAKE_CURRENT_LIST_DIR}
            --lua -e "kivo.egc_setup(kivo.EGC_ALWAYS)" ${n}.lua)
        set_tests_properties(engine.${s}.kivo engine.${s}.kivo_egc PROPERTIES TIMEOUT 300
            ENVIRONMENT "LUA_PATH=/semi/?.lua")
    endforeach()

    # Every script of the suites again as precompiled chunks from kivoc,
    # plain and stripped, on the host program: the same exit code and the
    # same output as from source. The two scripts about the debug interface
    # check the line numbers and names that stripping removes, so they run
    # plain only.
    file(GLOB KIVO_DUMPED_SCRIPTS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}
        ${CMAKE_CURRENT_LIST_DIR}/test_*.lua ${CMAKE_CURRENT_LIST_DIR}/lib/*.lua
        ${CMAKE_CURRENT_LIST_DIR}/modules/*.lua)
    set(KIVO_NEEDS_DEBUG_INFO test_debug.lua lib/test_debug.lua)
    foreach(rel ${KIVO_DUMPED_SCRIPTS})
        # engine.NAME for tests/lua/test_NAME.lua, lib.NAME, modules.NAME
        string(REGEX REPLACE "\\.lua$" "" n ${rel})
        string(REGEX REPLACE "(^|/)test_" "\\1" n ${n})
        string(REPLACE "/" "." n ${n})
        if(NOT rel MATCHES "/")
            set(n engine.${n})
        endif()
        set(variants dumped)
        if(NOT rel IN_LIST KIVO_NEEDS_DEBUG_INFO)
            list(APPEND variants stripped)
        endif()
        foreach(variant ${variants})
            set(opts)
            if(variant STREQUAL "stripped")
                set(opts -s)
            endif()
            add_test(NAME ${n}.${variant} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_dumped.py
                $<TARGET_FILE:kivo> $<TARGET_FILE:kivoc> ${CMAKE_CURRENT_LIST_DIR}
                ${CMAKE_BINARY_DIR}/lua_dumped/${n}.${variant} ${rel} ${opts})
            set_tests_properties(${n}.${variant} PROPERTIES TIMEOUT 600)
        endforeach()
    endforeach()

    # Fuzzing for a bounded time on the seed corpus (clang and libFuzzer),
    # in the builds of the host's own settings.
    if(NOT KIVO_BOARD_SETTINGS)
        add_test(NAME fuzz.lua COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 30)
        set_tests_properties(fuzz.lua PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
        # Patterns and format strings from outside, through the string library.
        add_test(NAME fuzz.patterns COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 30
            fuzz_patterns ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds_patterns)
        set_tests_properties(fuzz.patterns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
    endif()

    file(GLOB KIVO_LUA_UNIT CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cpp/test_lua_*.cpp)
    if(KIVO_LUA_UNIT)
        add_executable(lua_unit ${KIVO_LUA_UNIT})
        target_link_libraries(lua_unit PRIVATE kivo_engine GTest::gtest_main)
        target_include_directories(lua_unit PRIVATE ${CMAKE_SOURCE_DIR}/src/lua/include ${CMAKE_SOURCE_DIR}/src/lua)
        gtest_discover_tests(lua_unit TEST_PREFIX engine.unit. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
endif()
