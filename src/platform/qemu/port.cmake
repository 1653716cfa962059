# Emulated Cortex-M3 port (QEMU mps2-an385): build/qemu/kivo.elf, booted by
# `make run` and the end-to-end tests, and port_probe.elf, a test image that
# reports timer facts and raises faults on request.
file(GLOB KIVO_PORT_SOURCES CONFIGURE_DEPENDS ${KIVO_PORT_DIR}/*.cpp ${KIVO_SRC}/platform/models/*.cpp)
include(${KIVO_SRC}/platform/cortex_port.cmake)
cortex_port_sources()

set(KIVO_LD_SCRIPT ${KIVO_PORT_DIR}/kivo.ld)
# Static data + bss the image may use: the rest of the 56 KB below the stack
# is heap region 0.
set(KIVO_RAM_BUDGET 6144)

# Everything but the firmware's main, shared by the two images.
set(KIVO_FIRMWARE_MAIN ${KIVO_SRC}/main.cpp)
set(KIVO_SYSTEM_SOURCES ${KIVO_CORE_SOURCES} ${KIVO_PORT_SOURCES})
list(REMOVE_ITEM KIVO_SYSTEM_SOURCES ${KIVO_FIRMWARE_MAIN})

cortex_firmware_library()

function(kivo_firmware_image name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE kivo_fw)
    target_link_options(${name} PRIVATE -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${KIVO_LD_SCRIPT})
endfunction()

kivo_firmware_image(kivo ${KIVO_FIRMWARE_MAIN})
add_custom_command(TARGET kivo POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary kivo.elf kivo.bin
    COMMAND ${CMAKE_COMMAND} -DELF=kivo.elf -DSIZE=${CMAKE_SIZE} -DLIMIT=${KIVO_RAM_BUDGET}
            -P ${KIVO_PORT_DIR}/size_check.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/kivo.bin
    VERBATIM)

kivo_firmware_image(port_probe ${KIVO_PORT_DIR}/probe/port_probe.cpp)

# The remote file system client's object modules, built with the firmware's
# settings but linked into no image.
add_library(kivo_rfs_client OBJECT ${KIVO_RFS_CLIENT_SOURCES})
target_link_libraries(kivo_rfs_client PUBLIC kivo_fw_options)
