# The compiler's own tests: its output, as precompiled chunks from the
# engine's core and chunk writer, runs on the host engine as the sources
# do; its syntax errors and code shapes are compared with the kept ones.
if(KIVO_PORT STREQUAL "sim" AND TARGET kivo_core)
    add_executable(kvc ${CMAKE_CURRENT_LIST_DIR}/kvc.cpp)
    target_include_directories(kvc PRIVATE ${CMAKE_SOURCE_DIR}/src/lua/compiler)
    target_link_libraries(kvc PRIVATE kivo_core)
    add_test(NAME compiler.oracle COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_oracle.py
        ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(compiler.oracle PROPERTIES TIMEOUT 600)
endif()
# Fuzzing the compiler alone for a bounded time (clang and libFuzzer).
if(KIVO_PORT STREQUAL "sim" AND NOT KIVO_SANITIZE)
    add_test(NAME fuzz.compiler COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fuzz_compile.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 30)
    set_tests_properties(fuzz.compiler PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
