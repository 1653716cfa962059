// The system's libraries after the engine's own, in the order of both
// library lists (linit.cpp). Adding a module is its source file and one row
// here: its declarations (modules.h), its rows in both lists and its
// stand-in for the engine's test driver are all made from these rows.
//
// A row names the module as it is seen from Lua; its rotable is the second
// argument (NAME_map, the led module's is setLED_map) and its opening
// function is luaopen_NAME.
//   MODULE(name, map)  a native module (src/modules, src/ext, the led module)
//   ROW(name, map)     one more row for a library declared elsewhere
// The list is applied as KIVO_LIBRARY_ROWS(MODULE, ROW), each argument a
// macro of (name, map); a row's expansion carries no separator, so the
// macros supply their own (a comma in a list, a semicolon in declarations).
#pragma once

#define KIVO_LIBRARY_ROWS(MODULE, ROW) \
    MODULE(pio, pio_map) \
    MODULE(spi, spi_map) \
    MODULE(pd, pd_map) \
    MODULE(uart, uart_map) \
    MODULE(term, term_map) \
    MODULE(pack, pack_map) \
    MODULE(bit, bit_map) \
    MODULE(cpu, cpu_map) \
    MODULE(kivo, kivo_map) \
    MODULE(tmr, tmr_map) \
    MODULE(adc, adc_map) \
    MODULE(can, can_map) \
    MODULE(pwm, pwm_map) \
    MODULE(rpc, rpc_map) \
    /* kivo a second time: never reached as a global (the first row wins), \
       opened twice (its opening function does nothing) */ \
    ROW(kivo, kivo_map) \
    /* the engine's math library, empty (linit.cpp) */ \
    ROW(math, math_map) \
    MODULE(crc, crc_map) \
    MODULE(led, setLED_map) \
    MODULE(fs, fs_map)
