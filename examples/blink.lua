-- blink.lua: blink an LED and read a button with the pio and tmr modules.
--
-- The LED is PB_8 (the first pin of the led module's range); the button
-- pulls PG_8 to ground when pressed (the pin's pull-up holds it high when
-- released). The LED blinks every half second; while the button is held it
-- blinks five times as fast. Each change of the button is printed.
--
-- Run it:
--   simulated board:  build/host/kivo --lua examples/blink.lua [BLINKS]
--   emulated board:   make run CONSOLE=pty, then
--                     tools/kivo-send /dev/pts/N examples/blink.lua
--   STM3210E-EVAL:    tools/kivo-send /dev/ttyUSB0 examples/blink.lua
-- It stops after BLINKS blinks (20 by default); Ctrl+C stops it earlier.
local blinks = tonumber((...)) or 20
local LED, BUTTON = pio.PB_8, pio.PG_8
local SLOW, FAST = 500000, 100000    -- half periods, in microseconds

pio.pin.setdir(pio.OUTPUT, LED)
pio.pin.setdir(pio.INPUT, BUTTON)
pio.pin.setpull(pio.PULLUP, BUTTON)

local was_pressed = false
for i = 1, blinks do
  local pressed = pio.pin.getval(BUTTON) == 0
  if pressed ~= was_pressed then
    print(pressed and "button pressed" or "button released")
    was_pressed = pressed
  end
  local half = pressed and FAST or SLOW
  pio.pin.sethigh(LED)
  tmr.delay(0, half)
  pio.pin.setlow(LED)
  tmr.delay(0, half)
end
print("blinked " .. blinks .. " times")
