-- tmr: names of the virtual timers, identifiers, delays, clocks and time
-- differences across a counter wrap.
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

for _, c in ipairs{{"VIRT0", 32}, {"VIRT3", 35}, {"VIRT03", 35}, {"VIRT4"}, {"VIRT"}, {"VIRT123"},
                   {"virt0"}, {"VIRTx"}, {"VIRT-1"}, {"XIRT0"}} do
  assert(tmr[c[1]] == c[2], c[1])
end
assert(getmetatable(tmr) == tmr)

for _, id in ipairs{5, 31, 36, -1} do
  expect_error("timer " .. id .. " does not exist", tmr.read, id)
end
expect_error("timer 9 does not exist", tmr.delay, 9)  -- checked before the delay is read
expect_error("number expected", tmr.read, "zero")
expect_error("clock must be positive", tmr.setclock, 1, 0)
expect_error("delay must not be negative", tmr.delay, 1, -1)

-- hardware timers start at 50 kHz; the virtual ones run at 10 Hz
assert(tmr.getclock(1) == 50000 and tmr.getmindelay(1) == 20 and tmr.getmaxdelay(1) == 1310700)
assert(tmr.getclock(tmr.VIRT0) == 10 and tmr.getmindelay(tmr.VIRT0) == 100000)
-- a virtual counter's span (13 years) is beyond the integer range: the
-- largest integer, never a negative one
assert(tmr.getmaxdelay(tmr.VIRT0) == 2147483647)
assert(tmr.setclock(tmr.VIRT1, 1000) == 10)

-- setclock gives the nearest rate the 16-bit prescaler reaches
assert(tmr.setclock(3, 1000000) == 1000000)
assert(tmr.setclock(3, 1000) == 1098)   -- slowest rate, not a wrapped prescaler
assert(tmr.setclock(3, 50000) == 50000)

-- differences: later value first; a wrapped 16-bit counter counts forward
assert(tmr.gettimediff(1, 100, 50) == 1000)
assert(tmr.gettimediff(1, 10, 65530) == 320)     -- 16 ticks across the wrap
assert(tmr.gettimediff(tmr.VIRT0, 3, 1) == 200000)
for _, c in ipairs{
  {0, 10, 2147483647},            -- a wrapped 32-bit counter counts forward: 2^32 - 10 ticks
  {21474, 0, 2147400000}, {21475, 0, 2147483647}, {5, -1, 600000}, {-1, 0, 2147483647},
} do
  local got = tmr.gettimediff(tmr.VIRT2, c[1], c[2])
  assert(got == c[3], c[1] .. " " .. c[2] .. ": " .. got)
end

-- a delay lasts at least as long as asked, measured on another timer
assert(tmr.start(2) == 0)
local t0 = tmr.read(2)
tmr.delay(1, 20000)
local dt = tmr.gettimediff(2, tmr.read(2), t0)
assert(dt >= 20000 and dt < 1000000, dt)
tmr.delay(1, 0)
print("tmr ok")
