-- fade.lua: fades an LED in and out with the pwm module.
--
-- PWM channel 0 drives PC6 (channels 1 to 3 are PC7 to PC9). The duty
-- cycle steps from 0 to 100 % and back in 5 % steps, 20 ms apart, at
-- 10 kHz: an LED on PC6 (through a resistor) brightens and dims in 0.8 s. The four channels share one timer, so they share one frequency.
--
-- Run it:
--   simulated board:  build/host/kivo --lua examples/fade.lua [FADES]
--   emulated board:   tools/kivo-send /dev/pts/N examples/fade.lua
--   STM3210E-EVAL:    the same on its serial port; LED and resistor on PC6
-- It fades FADES times (5 by default), then switches the output off.
local fades = tonumber((...)) or 5
local CH, FREQ, STEP, WAIT = 0, 10000, 5, 20000

local got = pwm.setup(CH, FREQ, 0)
print("pwm " .. CH .. " at " .. got .. " Hz")
pwm.start(CH)
for _ = 1, fades do
  for duty = 0, 100 - STEP, STEP do
    pwm.setup(CH, FREQ, duty)
    tmr.delay(0, WAIT)
  end
  for duty = 100, STEP, -STEP do
    pwm.setup(CH, FREQ, duty)
    tmr.delay(0, WAIT)
  end
end
pwm.stop(CH)
print("faded " .. fades .. " times")
