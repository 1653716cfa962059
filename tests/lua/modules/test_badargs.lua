-- Every module function that cannot wait long, called with every mix of
-- awkward arguments: each call either works or raises an error; none may
-- crash, hang or corrupt the state (the sanitizer build runs this too).
local values = {nil, 0, 1, -1, 2, 15, 16, 255, 256, 65535, 65536, 2147483647, -2147483647 - 1,
                "", "x", "12", "*l", {}, {1, 2}, true, print}
local nvalues = 21
local funcs = {
  pio.pin.setdir, pio.pin.setpull, pio.pin.setval, pio.pin.sethigh, pio.pin.setlow, pio.pin.getval,
  pio.port.setdir, pio.port.setpull, pio.port.setval, pio.port.sethigh, pio.port.setlow,
  pio.port.getval, pio.decode,
  tmr.read, tmr.start, tmr.gettimediff, tmr.getmindelay, tmr.getmaxdelay, tmr.getclock,
  pwm.setup, pwm.start, pwm.stop, pwm.setclock, pwm.getclock,
  can.setup, can.send, can.recv,
  spi.setup, spi.sson, spi.ssoff, spi.write, spi.readwrite,
  adc.maxval, adc.isdone, adc.setsmoothing, adc.setblocking, adc.setclock, adc.getsample,
  led.led,
}
local calls, errors = 0, 0
for _, f in ipairs(funcs) do
  for i = 1, nvalues do
    for j = 1, nvalues do
      for k = 1, nvalues, 4 do
        local ok = pcall(f, values[i], values[j], values[k], values[j])
        calls = calls + 1
        if not ok then errors = errors + 1 end
      end
    end
  end
end
-- The library is still sound afterwards.
adc.setclock(0, 0)
assert(pio.PA_1 == 1 and tmr.VIRT0 == 32 and pwm.setup(0, 10000, 50) == 10000)
print("badargs ok", calls, errors)
