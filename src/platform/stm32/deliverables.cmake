# The deliverable object modules, compiled with the firmware's settings and
# delivered as build/stm32/objects/NAME.o, each checked to be a relocatable
# object that defines the hooks it is delivered for. A module whose source is
# not in the tree yet is reported as pending. One row per module:
# NAME|SOURCES|SYMBOLS IT MUST DEFINE (space-separated). A module kept in
# several source files (SOURCES joined by "+") is delivered as the one
# relocatable object they make together (a partial link).
set(KIVO_DELIVERABLES
    "luarpc|src/modules/luarpc.cpp+src/modules/luarpc_wire.cpp|luaopen_rpc write_variable read_variable read_index client_negotiate server_negotiate read_cmd_call errorString"
    "kivo_mmc|src/kivo_mmc.cpp|disk_initialize disk_status disk_read disk_write disk_ioctl disk_timerproc"
    "kivo_adc|src/kivo_adc.cpp|adc_get_ch_state adc_get_dev_state adc_init_ch_state adc_update_dev_sequence"
    "mmcfs|src/mmcfs.cpp|mmcfs_init"
    "luarpc_kivo_uart|src/luarpc_kivo_uart.cpp|transport_open_listener transport_open_connection transport_read_buffer transport_write_buffer transport_readable"
    "lrotable|src/lua/lrotable.cpp|luaR_findentry luaR_findglobal luaR_next"
    "legc|src/lua/legc.cpp|legc_set_mode"
    "genstd|src/newlib/genstd.cpp|std_set_send_func std_set_get_func"
    "common_tmr|src/common_tmr.cpp|platform_timer_exists platform_timer_op platform_timer_get_diff_us platform_timer_delay platform_timer_set_match_int cmn_virtual_timer_cb"
    "main|src/main.cpp|main"
    "MyLuaExtension|MyLuaExtension.cpp|luaopen_led SetLED"
    "arm_cortex_interrupts|src/platform/arm_cortex_interrupts.cpp|cortex_nvic_enable cortex_nvic_disable"
    "kivo_int|src/kivo_int.cpp|kivo_int_add kivo_int_cleanup kivo_int_enable kivo_int_disable kivo_int_disable_all kivo_int_set_c_handler kivo_int_get_c_handler"
    "cortex_utils|src/platform/cortex_utils.cpp|arm_enable_ints arm_disable_ints arm_get_int_status"
    "client|src/remotefs/client.cpp|rfsc_setup rfsc_open rfsc_read rfsc_write rfsc_close"
    "kivo_os_io|src/remotefs/kivo_os_io.cpp|os_open_sys_flags_to_rfs_flags os_lseek_sys_whence_to_rfs_whence")

set(KIVO_OBJ_DIR ${CMAKE_CURRENT_BINARY_DIR}/objects)
set(KIVO_DELIVERABLE_ROWS "")
set(KIVO_DELIVERABLE_DEPS kivo)
if(TARGET kivo_fw_unlinked)
    list(APPEND KIVO_DELIVERABLE_DEPS kivo_fw_unlinked)
endif()
foreach(row ${KIVO_DELIVERABLES})
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 name)
    list(GET f 1 srcs)
    list(GET f 2 syms)
    string(REPLACE "+" ";" srcs "${srcs}")
    set(objs "")
    foreach(src ${srcs})
        set(target kivo_fw)
        if(${CMAKE_SOURCE_DIR}/${src} IN_LIST KIVO_UNLINKED_MODULES)
            set(target kivo_fw_unlinked)
        endif()
        if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${src})
            set(objs "")  # a source still missing: the whole module is pending
            break()
        endif()
        list(APPEND objs ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/${src}.obj)
    endforeach()
    string(REPLACE ";" "+" objs "${objs}")
    # NAME|OBJECTS joined by + (empty: pending)|SYMBOLS, for the report script.
    list(APPEND KIVO_DELIVERABLE_ROWS "${name}|${objs}|${syms}")
endforeach()
string(REPLACE ";" "\n" rows_text "${KIVO_DELIVERABLE_ROWS}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deliverables.txt "${rows_text}\n")

find_program(KIVO_NM arm-none-eabi-nm REQUIRED)
add_custom_target(deliverables ALL
    COMMAND ${CMAKE_COMMAND} -DROWS=${CMAKE_CURRENT_BINARY_DIR}/deliverables.txt -DOUT=${KIVO_OBJ_DIR}
            -DNM=${KIVO_NM} -DSIZE=${CMAKE_SIZE} -DLD=${CMAKE_LINKER} -DELF=${CMAKE_CURRENT_BINARY_DIR}/kivo.elf
            -DBIN=${CMAKE_CURRENT_BINARY_DIR}/kivo.bin
            -DFLASH_LIMIT=${KIVO_FLASH_BUDGET} -DRAM_LIMIT=${KIVO_RAM_BUDGET}
            -DREPORT=${CMAKE_CURRENT_BINARY_DIR}/size_report.txt
            -P ${KIVO_PORT_DIR}/size_report.cmake
    DEPENDS ${KIVO_PORT_DIR}/size_report.cmake
    COMMENT "Deliverable objects and size report"
    VERBATIM)
add_dependencies(deliverables ${KIVO_DELIVERABLE_DEPS})
