-- The collector as the language controls it: options, weak tables,
-- finalizers and the string-length bound.
require("helpers")

local c = collectgarbage("count")
eq(math.floor, nil)
assert(c > 0 and c % 1 == 0, "count is an integer number of bytes")
eq(type(gcinfo()), "number")

-- garbage is reclaimed
collectgarbage()
local before = collectgarbage("count")
for i = 1, 2000 do local t = {i, tostring(i)} end
collectgarbage()
assert(collectgarbage("count") < before + 4096, "garbage reclaimed")

-- stop / collect / step / restart
collectgarbage("stop")
local junk = {}
for i = 1, 200 do junk[i] = {} end
junk = nil
local stopped = collectgarbage("count")
collectgarbage("collect")
assert(collectgarbage("count") >= stopped, "collect does nothing while stopped")
eq(collectgarbage("step"), true, "step while stopped")
collectgarbage("restart")
collectgarbage("collect")
assert(collectgarbage("count") < stopped, "collect works again")
eq(type(collectgarbage("step", 0)), "boolean")
-- an error ends a stop requested by the program
collectgarbage("stop")
pcall(error, "x")
local more = {}
for i = 1, 100 do more[i] = {} end
more = nil
local c1 = collectgarbage("count")
collectgarbage()
assert(collectgarbage("count") < c1, "collector running again after an error")
eq(collectgarbage("setpause", 110), 110)
eq(collectgarbage("setpause", 110), 110)
local oldmul = collectgarbage("setstepmul", 200)
eq(collectgarbage("setstepmul", oldmul), 200)

-- weak tables
local wk = setmetatable({}, {__mode = "k"})
local wv = setmetatable({}, {__mode = "v"})
local keep = {}
wk[keep] = 1; wk[{}] = 2
wv[1] = keep; wv[2] = {}; wv[3] = "strings stay"
collectgarbage()
local nk = 0
for k in pairs(wk) do nk = nk + 1 end
eq(nk, 1, "weak keys"); eq(wk[keep], 1)
eq(wv[1], keep); eq(wv[2], nil); eq(wv[3], "strings stay")

-- finalizers of userdata run once, after the object is unreachable
local finalized = {}
local function make(i)
  local u = newproxy(true)
  getmetatable(u).__gc = function() finalized[#finalized + 1] = i end
end
for i = 1, 3 do make(i) end
-- overwrite the dead registers the calls used: stack slots are marked
-- conservatively up to the frame's top
for i = 1, 1 do local a, b, c, d, e, f, g, h = 0, 0, 0, 0, 0, 0, 0, 0 end
collectgarbage()
collectgarbage()
eq(#finalized, 3, "finalizers ran")
-- an error inside a finalizer is contained
do
  local u = newproxy(true)
  getmetatable(u).__gc = function() error("in gc") end
end
collectgarbage()
eq(1 + 1, 2)

-- memory limit: set and query in kilobytes; the concatenation bound
eq(collectgarbage("getmemlimit"), 0)
local lim = collectgarbage("setmemlimit", 1)
assert(lim * 1024 > collectgarbage("count"), "limit raised above what is in use")
eq(collectgarbage("getmemlimit"), lim)
eq(collectgarbage("setmemlimit", 0), 0)
local big = string.rep("x", 40000)
local limkb = collectgarbage("setmemlimit", 1)   -- just above what is in use
assert(limkb * 1024 < 80000, "limit below twice the string")
-- raised by Lua code it names its line, inside a native function nothing
assert(expect_error("string length overflow", function() return big .. big end):find("^[^:]+:%d+: "))
expect_error("string length overflow", function() return "a" .. big .. big end)
eq(expect_error("string length overflow", table.concat, {big, big}), "string length overflow")
eq(expect_error("string length overflow", string.gsub, big, "x", "xx"), "string length overflow")   -- through the string buffer
local ok = pcall(function() return big .. "y" end)
assert(ok, "40001 bytes stay below the limit")
collectgarbage("setmemlimit", 0)
eq(#(big .. big), 80000)
-- a number's digits (and sign) count toward the bound
big = nil
collectgarbage()
local bound = collectgarbage("setmemlimit", 1) * 1024
local near = string.rep("x", bound - 4)
eq(#(near .. 123), bound - 1)
expect_error("string length overflow", function() return near .. 1234 end)
expect_error("string length overflow", function() return -123 .. near end)
collectgarbage("setmemlimit", 0)
near = nil

-- userdata that die together are finalized newest first, those made while
-- others wait for their finalizers too, and each finalizer runs once
local order = {}
local function proxy(i)
  local u = newproxy(true)
  getmetatable(u).__gc = function() order[#order + 1] = i end
  return u
end
local keep = {}
for i = 1, 4 do keep[i] = proxy(i) end
keep = nil
for i = 1, 1 do local a, b, c, d, e, f, g, h = 0, 0, 0, 0, 0, 0, 0, 0 end
collectgarbage()
local co = coroutine.wrap(function() local p = {proxy(5), proxy(6)} end)
co()
collectgarbage()
collectgarbage()
eq(table.concat(order, ","), "4,3,2,1,6,5", "finalizer order")

-- garbage made next to a large live table stays bounded: the collector
-- keeps pace however large one traversal is
do
  local live = {}
  for i = 1, 3000 do live[i] = "live" .. i end
  collectgarbage()
  local base = collectgarbage("count")
  local high = base
  for i = 1, 30000 do
    local t = {i, i}
    if i % 500 == 0 and collectgarbage("count") > high then high = collectgarbage("count") end
  end
  assert(high < 3 * base, "heap grew from " .. base .. " to " .. high)
  eq(#live, 3000)
end

-- the stack and call records of a deep recursion go back once it has
-- ended, whatever ended it, and what lives on the stack survives the move
do
  local function down(n) return 1 + down(n + 1) end
  local function sum(n) if n == 0 then return 0 end return n + sum(n - 1) end
  local function held() collectgarbage(); collectgarbage(); return collectgarbage("count") end
  local base = held()
  local function check(what) local now = held(); assert(now < base + 16384, what .. ": " .. now - base .. " bytes kept") end
  -- a local of this frame with an open upvalue on it, and values below
  local x, below = 1, {"a", "b"}
  local function get() return x end
  eq(sum(2000), 2001000)
  check("after a deep return")
  x = 2
  eq(get(), 2, "upvalue after the move")
  eq(below[2], "b")
  -- a coroutine suspended after its recursion keeps its frames and upvalues
  local co = coroutine.create(function(a)
    local y = a
    local function gy() return y end
    sum(2000)
    local b = coroutine.yield(gy())
    y = y + b
    return gy(), sum(10)
  end)
  eq(select(2, coroutine.resume(co, 5)), 5)
  check("suspended coroutine")
  local ok, r1, r2 = coroutine.resume(co, 3)
  eq(ok, true); eq(r1, 8); eq(r2, 55)
  -- the resumer shrinks while it waits for the coroutine, in the loop's
  -- resume and in the library's
  eq(sum(2000), 2001000)
  eq(coroutine.wrap(function() collectgarbage(); collectgarbage(); return 7 end)(), 7)
  check("resumer shrunk while waiting")
  eq(sum(2000), 2001000)
  eq(select(3, pcall(coroutine.resume, coroutine.create(function() collectgarbage(); return 9 end))), 9)
  check("native resumer shrunk while waiting")
  -- last, as it may run the board's heap out: an overflow (on the board the
  -- heap runs out before the records do)
  eq(pcall(down, 1), false)
  check("after a stack overflow")
  eq(get(), 2)
end

-- a program that keeps allocating garbage runs on
for i = 1, 20000 do local s = "garbage" .. i end
print("gc ok")
