# The host chunk compiler, build/host/kivoc: compiles Lua source into
# precompiled chunks (".lc") for this board or another target. It links the
# host build's own engine objects, taken from an archive so that only the
# engine parts it calls (state, compiler, loader, writer) come in, and none
# of the board's port or libraries.
add_library(kivoc_objects STATIC $<TARGET_OBJECTS:kivo_sys>)
add_executable(kivoc ${CMAKE_SOURCE_DIR}/tools/kivoc.cpp)
target_include_directories(kivoc PRIVATE ${KIVO_INCLUDES})
target_link_libraries(kivoc PRIVATE kivoc_objects)
# The engine refers to its chunk reader weakly, and an archive member is only
# taken for a strong reference: ask for the reader, since kivoc also reads
# precompiled chunks (to check them with -p or convert them to a target).
target_link_options(kivoc PRIVATE -Wl,--undefined=luaU_undump)
set_target_properties(kivoc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
