// led: switches the board's LED pins, port B pins 8 to 15 (bit 0 of the
// mask is PB8, bit 7 is PB15).
//
// Only the pins of the mask are made push-pull outputs and then set or
// cleared: the other pins of the range also carry CAN (PB8, PB9), UART 2
// (PB10, PB11) and SPI 1 (PB13 to PB15), and keep whatever set-up they have.
#include "lauxlib.h"
#include "src/modules/modules.h"
#include "platform.h"

namespace {

constexpr unsigned LED_PORT = 1;   // port B
constexpr unsigned LED_SHIFT = 8;  // PB8 is bit 0 of the mask

}  // namespace

extern "C" void SetLED(u8 byLED, u8 byStatus) {
    const pio_type pins = pio_type(byLED) << LED_SHIFT;
    if (!pins) return;
    platform_pio_op(LED_PORT, pins, PLATFORM_IO_PIN_DIR_OUTPUT);
    platform_pio_op(LED_PORT, pins, byStatus ? PLATFORM_IO_PIN_SET : PLATFORM_IO_PIN_CLEAR);
}

namespace {

// led.led([mask [, status]]): both optional integers, 0 by default, cut to
// their low 8 bits. Returns nothing.
int led_led(lua_State* L) {
    const u8 mask = u8(luaL_optinteger(L, 1, 0));
    const u8 status = u8(luaL_optinteger(L, 2, 0));
    SetLED(mask, status);
    return 0;
}

}  // namespace

LUA_ROTABLE(setLED_map) = {
    LRO_FUNC("led", led_led),
    LRO_END,
};

extern "C" int luaopen_led(lua_State*) { return 0; }
