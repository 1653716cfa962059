-- logger.lua: a data logger. Samples ADC channels 0 and 1 with a moving
-- average, and appends one CSV line per reading to /mmc/log.csv on the SD
-- card, flushing after each line so that a reset loses at most the line
-- being written.
--
-- Each reading is the mean of the last 8 conversions of a channel (the
-- adc module's smoothing); the line holds the reading's number, the time
-- in milliseconds since the start, and both values (0 to 4095).
--
-- Run it:
--   simulated board:  build/host/kivo --sd build/card.img --lua examples/logger.lua [READINGS]
--                     (make sim creates build/card.img), then
--                     mtype -i build/card.img ::log.csv
--   emulated board:   make run CONSOLE=pty, then
--                     tools/kivo-send /dev/pts/N examples/logger.lua
--   STM3210E-EVAL:    the inputs are ADC1_IN0 and ADC1_IN1 (PA0 and PA1)
-- It takes READINGS readings (10 by default), one every 100 ms.
local readings = tonumber((...)) or 10
local CHANNELS = {0, 1}
local PERIOD = 100000              -- microseconds between readings
local FILE = "/mmc/log.csv"

for _, ch in ipairs(CHANNELS) do adc.setsmoothing(ch, 8) end

local f = assert(io.open(FILE, "a"))
if f:seek("end") == 0 then f:write("n,ms,adc0,adc1\n") end

-- A hardware timer's counter wraps after about a second: the time is the
-- sum of the gaps between successive readings, each shorter than that.
local elapsed, last = 0, tmr.start(1)
for n = 1, readings do
  -- One request for both channels; each waits until its smoothed value is there.
  adc.sample(CHANNELS, 1)
  local a, b = adc.getsample(0), adc.getsample(1)
  local now = tmr.read(1)
  elapsed, last = elapsed + tmr.gettimediff(1, now, last), now
  assert(f:write(string.format("%d,%d,%d,%d\n", n, elapsed / 1000, a, b)))
  assert(f:flush())
  tmr.delay(0, PERIOD)
end
f:close()
print("logged " .. readings .. " readings to " .. FILE)
