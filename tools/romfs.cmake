# Builds the ROM image source from the files in romfs/ with tools/mkromfs,
# a host program compiled with the host compiler even in cross builds.
set(KIVO_MKROMFS ${CMAKE_BINARY_DIR}/tools/mkromfs)
find_program(KIVO_HOST_CXX NAMES c++ g++ REQUIRED)
add_custom_command(
    OUTPUT ${KIVO_MKROMFS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${KIVO_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
            -o ${KIVO_MKROMFS} ${CMAKE_SOURCE_DIR}/tools/mkromfs.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/mkromfs.cpp
    COMMENT "Building host tool mkromfs")
file(GLOB KIVO_ROMFS_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/romfs/*)
set(KIVO_ROMFS_SOURCE ${CMAKE_BINARY_DIR}/generated/romfiles.cpp)
add_custom_command(
    OUTPUT ${KIVO_ROMFS_SOURCE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${KIVO_MKROMFS} -o ${KIVO_ROMFS_SOURCE} ${KIVO_ROMFS_FILES}
    DEPENDS ${KIVO_MKROMFS} ${KIVO_ROMFS_FILES}
    COMMENT "Building the ROM file system image")
list(APPEND KIVO_CORE_SOURCES ${KIVO_ROMFS_SOURCE})
