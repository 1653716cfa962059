# What the ARM ports build alike: the shared Cortex-M sources, the firmware's
# compile and link settings, and the object library of the system.
#
# Before including this, a port sets KIVO_PORT_SOURCES (its own sources) and
# KIVO_LD_SCRIPT; cortex_port_sources() adds the shared sources to the first,
# cortex_firmware_library() then builds kivo_fw from KIVO_SYSTEM_SOURCES.

macro(cortex_port_sources)
    list(APPEND KIVO_PORT_SOURCES
        ${KIVO_SRC}/platform/cortex_utils.cpp
        ${KIVO_SRC}/platform/cortex_startup.cpp
        ${KIVO_SRC}/platform/cortex_faults.cpp
        ${KIVO_SRC}/platform/cortex_heap.cpp
        ${KIVO_SRC}/platform/cortex_stack.cpp
        ${KIVO_SRC}/platform/arm_cortex_interrupts.cpp)
endmacro()

# kivo_fw_options: the settings every firmware object and image uses;
# kivo_fw: the system's objects, compiled once for every image of the port.
macro(cortex_firmware_library)
    add_library(kivo_fw_options INTERFACE)
    target_include_directories(kivo_fw_options INTERFACE ${KIVO_INCLUDES})
    target_compile_options(kivo_fw_options INTERFACE
        -g -ffunction-sections -fdata-sections
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
    # newlib-nano: small static data and an integer-only printf.
    target_link_options(kivo_fw_options INTERFACE
        -T${KIVO_LD_SCRIPT} -nostartfiles --specs=nano.specs -Wl,--gc-sections)

    add_library(kivo_fw OBJECT ${KIVO_SYSTEM_SOURCES})
    target_link_libraries(kivo_fw PUBLIC kivo_fw_options)
endmacro()
