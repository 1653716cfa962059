# Library test scripts run by the host program: every tests/lua/lib/*.lua
# runs through `kivo --lua`, once as it is and once with a full collection
# before every allocation. Host files are reached through /semi with the
# host's root as its root; each run gets its own scratch directory, given
# to the script as arg[1].
if(KIVO_PORT STREQUAL "sim")
    file(GLOB KIVO_LUA_LIB_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.lua
        ${CMAKE_SOURCE_DIR}/tests/lua/modules/*.lua)
    foreach(t ${KIVO_LUA_LIB_TESTS})
        get_filename_component(n ${t} NAME_WE)
        get_filename_component(area ${t} DIRECTORY)
        get_filename_component(area ${area} NAME)
        string(REGEX REPLACE "^test_" "${area}." s ${n})
        foreach(variant plain egc)
            set(scratch ${CMAKE_BINARY_DIR}/lua_lib_scratch/${s}.${variant})
            file(MAKE_DIRECTORY ${scratch})
            if(variant STREQUAL "egc")
                set(pre -e "kivo.egc_setup(kivo.EGC_ALWAYS)")
                set(name ${s}.egc)
            else()
                set(pre)
                set(name ${s})
            endif()
            add_test(NAME ${name} COMMAND $<TARGET_FILE:kivo> --semi / --lua ${pre} ${t} /semi${scratch})
            set_tests_properties(${name} PROPERTIES TIMEOUT 300)
        endforeach()
    endforeach()
endif()
