-- stopwatch.lua: a stopwatch on a virtual timer (the tmr and term modules).
--
-- The four virtual timers (tmr.VIRT0 to tmr.VIRT3) count the board's 10 Hz
-- system tick, so they run for a long time without wrapping and need no
-- hardware timer. The stopwatch shows tenths of a second on one line of
-- the console: any key starts and stops it, "r" resets it, "q" quits.
--
-- Run it:
--   simulated board:  make sim, then send it (tools/kivo-send) or
--                     dofile("/semi/examples/stopwatch.lua") with make sim SEMI=.
--   emulated board:   tools/kivo-send /dev/pts/N examples/stopwatch.lua, then
--                     type on the console
--   STM3210E-EVAL:    the same on its serial port
-- With a number as argument it runs that many tenths of a second without
-- waiting for keys, then prints the time shown (a self-test).
local T = tmr.VIRT0
local auto = tonumber((...))

local running, total, since = false, 0, 0

-- Tenths of a second on the running timer since `since`.
local function tenths()
  return tmr.gettimediff(T, tmr.read(T), since) / 100000
end

local function show(t)
  term.print(string.format("\r%3d.%d s %s ", t / 10, t % 10, running and "running" or "stopped"))
end

local function toggle()
  if running then
    total = total + tenths()
  else
    since = tmr.read(T)
  end
  running = not running
end

if auto then
  toggle()
  tmr.delay(1, auto * 100000)        -- not T: a delay restarts its timer
  toggle()
  print(string.format("%d.%d s", total / 10, total % 10))
  return
end

print("stopwatch: any key starts or stops, r resets, q quits")
local last
while true do
  local t = total + (running and tenths() or 0)
  if t ~= last then show(t) last = t end
  local key = term.getchar(term.NOWAIT)
  if key == string.byte("q") then break end
  if key == string.byte("r") then
    total, since, last = 0, tmr.read(T), nil
  elseif key ~= -1 then
    toggle()
    last = nil
  end
  tmr.delay(1, 20000)
end
print()
