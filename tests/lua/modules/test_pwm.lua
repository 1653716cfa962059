-- pwm: identifiers, frequency arithmetic of the shared timer, duty limits.
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

for _, c in ipairs{
  {"pwm 4 does not exist", pwm.setup, 4, 1000, 50},
  {"pwm -1 does not exist", pwm.start, -1},
  {"pwm 4 does not exist", pwm.getclock, 4},
  {"frequency must be positive", pwm.setup, 0, 0, 50},
  {"frequency must be positive", pwm.setclock, 0, -3},
  {"number expected", pwm.setup, 0, 1000},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
end

-- {asked, obtained}: 72 MHz / counts, the 16-bit period clamped
for _, c in ipairs{{10000, 10000}, {1099, 1099}, {1000, 1098}, {1, 1098}, {7000, 7000},
                   {36000000, 36000000}, {72000000, 36000000}, {50000000, 36000000}} do
  assert(pwm.setup(0, c[1], 50) == c[2], c[1] .. " gave " .. pwm.setup(0, c[1], 50))
  assert(pwm.getclock(0) == c[2] and pwm.getclock(3) == c[2])  -- one timer for all
  assert(pwm.setclock(1, c[1]) == c[2])
end
pwm.setup(0, 10000, 150) pwm.setup(0, 10000, -5)
pwm.start(0) pwm.stop(0)
print("pwm ok")
