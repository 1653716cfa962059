# Host port: the simulated board as a Linux program, build/host/kivo.
if(KIVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-g -O2)

file(GLOB KIVO_PORT_SOURCES CONFIGURE_DEPENDS ${KIVO_PORT_DIR}/*.cpp ${KIVO_SRC}/platform/models/*.cpp)
list(FILTER KIVO_PORT_SOURCES EXCLUDE REGEX "/program\\.cpp$")

# Everything but the process entry, so the unit tests link the same objects.
add_library(kivo_sys OBJECT ${KIVO_CORE_SOURCES} ${KIVO_PORT_SOURCES})
target_include_directories(kivo_sys PUBLIC ${KIVO_INCLUDES} ${KIVO_SRC}/platform/models)

# kivoc, the host compiler of Lua source to precompiled chunks.
include(${CMAKE_SOURCE_DIR}/tools/kivoc.cmake)

# Linker wrapping that routes glibc's fopen and standard streams through the
# device manager (the same paths as newlib's system calls on the firmware).
set(KIVO_HOST_LINK "")
include(${KIVO_PORT_DIR}/libc_wrap.cmake OPTIONAL)

add_executable(kivo ${KIVO_PORT_DIR}/program.cpp)
target_link_libraries(kivo PRIVATE kivo_sys ${KIVO_HOST_LINK})
