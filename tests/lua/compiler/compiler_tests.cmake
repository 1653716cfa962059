# The compiler's own tests: the compiler on a stand-in core (stub/), whose
# output runs on the host engine as precompiled chunks; syntax errors are
# compared with the host engine's compiler.
if(KIVO_PORT STREQUAL "sim")
    set(KVC_SOURCES ${KIVO_ENGINE_CORE_SOURCES})
    list(FILTER KVC_SOURCES INCLUDE REGEX "/src/lua/compiler/")
    add_executable(kvc_oracle ${KVC_SOURCES} ${CMAKE_SOURCE_DIR}/src/lua/chunk/verify.cpp
        ${CMAKE_CURRENT_LIST_DIR}/kvc_oracle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/stub/stub_core.cpp
        ${CMAKE_CURRENT_LIST_DIR}/stub/stub_dump.cpp)
    # the stand-in's core/compiler_support.h comes before the engine's own
    target_include_directories(kvc_oracle BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stub
        ${CMAKE_SOURCE_DIR}/src/lua/compiler)
    target_include_directories(kvc_oracle PRIVATE ${CMAKE_SOURCE_DIR}/src/lua/include ${CMAKE_SOURCE_DIR}/src/lua)
    add_test(NAME compiler_oracle COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_oracle.py
        ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(compiler_oracle PROPERTIES TIMEOUT 600)
endif()
# The same driver on the engine's core, API and chunk writer (kivo_core holds
# the compiler too).
if(KIVO_PORT STREQUAL "sim" AND TARGET kivo_core)
    add_executable(kvc_core ${CMAKE_CURRENT_LIST_DIR}/kvc_core.cpp)
    target_include_directories(kvc_core PRIVATE ${CMAKE_SOURCE_DIR}/src/lua/compiler)
    target_link_libraries(kvc_core PRIVATE kivo_core)
    add_test(NAME compiler_oracle_core COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_oracle.py
        ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} kvc_core)
    set_tests_properties(compiler_oracle_core PROPERTIES TIMEOUT 600)
endif()
# Fuzzing the compiler alone for a bounded time (clang and libFuzzer).
if(KIVO_PORT STREQUAL "sim" AND NOT KIVO_SANITIZE)
    add_test(NAME compiler_fuzz COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fuzz_compile.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 30)
    set_tests_properties(compiler_fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
