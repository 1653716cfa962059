# STM32F103ZE port (STM3210E-EVAL): build/stm32/kivo.elf, .bin and .hex, the
# deliverable object modules under build/stm32/objects, and a size report
# that fails the build above the flash or RAM budget.
file(GLOB KIVO_PORT_SOURCES CONFIGURE_DEPENDS ${KIVO_PORT_DIR}/*.cpp)
include(${KIVO_SRC}/platform/cortex_port.cmake)
cortex_port_sources()

set(KIVO_LD_SCRIPT ${KIVO_PORT_DIR}/kivo.ld)
# Budgets: the flash image (code, constant data and the initial values of
# static data), and static data + bss, whose rest of the 56 KB below the
# stack is heap region 0.
# Buffers and records that only a used feature needs live on the heap.
set(KIVO_FLASH_BUDGET 262144)
set(KIVO_RAM_BUDGET 1800)

# Modules of the deliverables list that the image does not link: the
# remote file system client and what it needs (the top level may list them).
if(DEFINED KIVO_RFS_CLIENT_SOURCES)
    set(KIVO_UNLINKED_MODULES ${KIVO_RFS_CLIENT_SOURCES})
else()
    set(KIVO_UNLINKED_MODULES ${KIVO_SRC}/remotefs/client.cpp ${KIVO_SRC}/remotefs/kivo_os_io.cpp)
endif()
set(KIVO_SYSTEM_SOURCES ${KIVO_CORE_SOURCES} ${KIVO_PORT_SOURCES})
list(REMOVE_ITEM KIVO_SYSTEM_SOURCES ${KIVO_UNLINKED_MODULES})

cortex_firmware_library()

add_executable(kivo $<TARGET_OBJECTS:kivo_fw>)
target_link_libraries(kivo PRIVATE kivo_fw_options)
target_link_options(kivo PRIVATE -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/kivo.map)
# The image carries the interrupt hook kivo_int_add beside kivo_int_cleanup,
# though interrupt support is off and nothing calls it: a root of the
# section collection.
target_link_options(kivo PRIVATE -Wl,--require-defined=kivo_int_add)
set_target_properties(kivo PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${KIVO_LD_SCRIPT})

# The unlinked deliverables, compiled with the same settings.
set(KIVO_UNLINKED_PRESENT "")
foreach(m ${KIVO_UNLINKED_MODULES})
    if(EXISTS ${m})
        list(APPEND KIVO_UNLINKED_PRESENT ${m})
    endif()
endforeach()
if(KIVO_UNLINKED_PRESENT)
    add_library(kivo_fw_unlinked OBJECT ${KIVO_UNLINKED_PRESENT})
    target_link_libraries(kivo_fw_unlinked PUBLIC kivo_fw_options)
endif()

include(${KIVO_PORT_DIR}/deliverables.cmake)

add_custom_command(TARGET kivo POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary kivo.elf kivo.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex kivo.elf kivo.hex
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/kivo.bin ${CMAKE_CURRENT_BINARY_DIR}/kivo.hex
    VERBATIM)
