-- adc: argument checks and messages, caps, and requests on inputs that
-- read 0 (the host test drives the inputs through the model).
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

for _, c in ipairs{
  {"count must be power of 2 and > 0", adc.sample, 0, 3},
  {"count must be power of 2 and > 0", adc.sample, 0, 0},
  {"count must be power of 2 and > 0", adc.sample, 0, -4},
  {"count must be at most 32768", adc.sample, 0, 65536},
  {"invalid channel selection", adc.sample, "x", 4},
  {"invalid channel selection", adc.sample, {0, "x"}, 4},
  {"adc 16 does not exist", adc.sample, 16, 1},
  {"adc 16 does not exist", adc.sample, {1, 16}, 1},
  {"adc -1 does not exist", adc.maxval, -1},
  {"adc 16 does not exist", adc.getsample, 16},
  {"length must be power of 2", adc.setsmoothing, 0, 3},
  {"length must be power of 2", adc.setsmoothing, 0, -1},
  {"length must be at most 32768", adc.setsmoothing, 0, 65536},
  {"length must be at most 32768", adc.setsmoothing, 0, -2147483647 - 1},
  {"bad argument #3", adc.setclock, 0, 1000},
  {"timer 5 does not exist", adc.setclock, 0, 1000, 5},
  {"timer 1 not valid with adc 0", adc.setclock, 0, 1000, 1},
  {"timer 32 not valid with adc 3", adc.setclock, 3, 1000, 32},
  {"frequency must not be negative", adc.setclock, 0, -1, 2},
  {"frequency must not be negative", adc.setclock, 0, -2147483647 - 1, 2},
  {"table expected", adc.insertsamples, 0, nil, 1, 1},
  {"idx must be > 0", adc.insertsamples, 0, {}, 0, 1},
  {"count must be > 0", adc.insertsamples, 0, {}, 1, 0},
  {"count must be > 0", adc.insertsamples, 0, {}, 1, 65536},  -- 16 bits
  {"idx too large", adc.insertsamples, 0, {}, 2147483647, 2},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
end
-- the failed list armed nothing: channel 1 has no request in progress
assert(adc.isdone(1) == 1)

assert(adc.maxval(0) == 4095)
assert(adc.getsample(2) == nil)                 -- never sampled: no wait
assert(#adc.getsamples(2) == 0)
adc.setsmoothing(0, 0) adc.setsmoothing(0, 1)  -- both turn smoothing off

adc.sample(0, 1)
assert(adc.getsample(0) == 0)
adc.sample(0, 4)
local t = adc.getsamples(0, 4)
assert(#t == 4 and adc.isdone(0) == 1)
adc.sample({0, 1, 5}, 8)
t = {}
adc.insertsamples(5, t, 3, 8)
assert(t[3] == 0 and t[10] == 0 and t[2] == nil)
assert(#adc.getsamples(1) == 8 and #adc.getsamples(0) == 8)
adc.sample({}, 2)                              -- arms nothing

-- a clocked converter: the pacing timer's rate, and the timer held
assert(adc.setclock(0, 1000, 2) == 1000 and adc.setclock(0, 7, 2) == 7)
-- at most what the converter reaches: 9 MHz over 14 cycles a conversion
assert(adc.setclock(0, 100000000, 2) == 642857 and adc.setclock(0, 642857, 2) == 642857)
local ok, err = pcall(tmr.delay, 2, 10)
assert(not ok and err:find("timer 2 is in use by the ADC", 1, true))
adc.setblocking(0, 0)
adc.sample(0, 2)
assert(#adc.getsamples(0, 2) <= 2)
adc.setblocking(0, 1)
assert(adc.setclock(0, 0) == 0)
tmr.delay(2, 10)
print("adc ok")
