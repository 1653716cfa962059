-- Driven by test_periph.py over a pty on UART 2: each step announces itself
-- on the console, the test then writes that step's bytes, and the result
-- comes back as "R <step> <value>".
local id, t = 2, 1   -- timer 1 times the waits (50 kHz)
uart.setup(id, 115200, 8, uart.PAR_NONE, uart.STOP_1)
local function step(n, f)
  print("STEP " .. n)
  local v = f()
  print("R " .. n .. " " .. string.format("%q", tostring(v)))
end
local function elapsed_ms(f)
  tmr.start(3)
  local t0 = tmr.read(3)
  local v = f()
  return v, tmr.gettimediff(3, tmr.read(3), t0) / 1000
end
step(1, function() return uart.read(id, 0, 100000, t) end)              -- a, b, c with gaps
step(2, function() return uart.read(id, "*l") end)                      -- ab CR LF
step(3, function() return uart.read(id, "*n") .. "|" .. uart.getchar(id, 0) end)  -- -12x
step(4, function() return uart.read(id, "*n") end)                      -- x
step(5, function() return uart.read(id, "*n") .. "|" .. uart.read(id, 1) end)     -- 1-2
step(6, function() return uart.read(id, "*s") .. "|" .. uart.read(id, 3, 50000, t) end)  -- "  ab"
step(7, function() return uart.read(id, 3) .. "|" .. uart.getchar(id) end)         -- wxyz
step(8, function() tmr.delay(t, 300000) return uart.read(id, "*l", 0) end)  -- "partial", already there
step(9, function()
  local a, ms0 = elapsed_ms(function() return uart.getchar(id, 0) end)
  local b, ms1 = elapsed_ms(function() return uart.getchar(id, 200000, t) end)
  return a .. "|" .. b .. "|" .. ms0 .. "|" .. ms1
end)
step(10, function() return uart.getchar(id, uart.INF_TIMEOUT) end)      -- Q after a pause
step(11, function() return uart.read(id, 0, 100000, t) end)             -- 10 bytes, 50 ms apart
step(12, function() uart.write(id, "hello", 10) return "sent" end)
print("DONE")
