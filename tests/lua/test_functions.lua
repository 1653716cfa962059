-- Closures and upvalues, varargs, tail calls, recursion limits.
require("helpers")

-- upvalues are shared between closures and closed when the scope ends
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end
local inc, get = counter()
inc(); inc()
eq(get(), 2, "shared upvalue")
local inc2, get2 = counter()
inc2()
eq(get(), 2); eq(get2(), 1)

-- each iteration of a loop gets a fresh local
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
eq(fs[1]() + fs[2]() + fs[3](), 6, "loop closures")
local ws = {}
local j = 0
while j < 3 do
  j = j + 1
  local k = j
  ws[j] = function() k = k + 10; return k end
end
eq(ws[1](), 11); eq(ws[1](), 21); eq(ws[3](), 13)

-- repeat-until sees the body's locals, also when captured
local caps = {}
local m = 0
repeat
  local x = m
  caps[#caps + 1] = function() return x end
  m = m + 1
until x >= 2
eq(#caps, 3); eq(caps[3](), 2)

-- nested upvalues through several levels
local function outer()
  local a = 1
  return function()
    local b = 2
    return function() a = a + b; return a end
  end
end
local deep = outer()()
eq(deep(), 3); eq(deep(), 5)

-- varargs
local function pack(...) return select("#", ...), ... end
eq(pack(), 0); eq(pack(nil, nil), 2); eq(select(3, pack(1, 2)), 2)
local function tail(...) return select(-1, ...) end
eq(tail(1, 2, 3), 3)
expect_error("index out of range", select, 0, 1)
local function oldstyle(...) return arg.n, arg[1] end
local n1, a1 = oldstyle(7, 8)
eq(n1, 2); eq(a1, 7)
local function fixed(a, b, ...) return a, b, select("#", ...) end
local x1, x2, x3 = fixed(1)
eq(x1, 1); eq(x2, nil); eq(x3, 0)
eq(select("#", unpack({1, nil, 3}, 1, 3)), 3)
expect_error("cannot use '...' outside a vararg function", function()
  assert(loadstring("function f() return ... end"))
end)

-- tail calls reuse the frame: a million of them need no stack
local function loop(n) if n == 0 then return "done" end return loop(n - 1) end
eq(loop(1000000), "done")
local info
local function leaf() info = debug.getinfo(2, "S"); return 1 end
local function viaTail() return leaf() end
viaTail()
eq(info.what, "tail", "tail call frame")

-- deep non-tail recursion ends in a stack overflow error
local function rec(n) return 1 + rec(n + 1) end
expect_error("stack overflow", rec, 1)
-- recursion through pcall hits the native call limit
local depth = 0
local function viapcall()
  depth = depth + 1
  local ok, e = pcall(viapcall)
  if not ok then error(e, 0) end
end
local e = expect_error("C stack overflow", viapcall)
assert(depth < 200, "native depth " .. depth)

-- the state is usable after overflows
eq(loop(10), "done")

-- returns find their frame when the execution loop is entered again: from
-- a metamethod, from a native function calling back, after an error has
-- unwound such an entry, and in a coroutine resumed between its returns
local function two(x) return x, x + 1 end
local function nest(n)
  if n == 0 then return two(10) end   -- a tail call: all results
  local a, b = nest(n - 1)
  nest(0)                             -- a call statement: none wanted
  return a + 1, b
end
local lazy = setmetatable({}, {__index = function(_, k) local a, b = nest(k) return a * 100 + b end})
local bad = setmetatable({}, {__index = function(_, k) local a = nest(k); error("no " .. a) end})
for round = 1, 3 do
  eq(lazy[3], 1311, "through __index")
  expect_error("no 12", function() return bad[2] end)
  eq(select("#", pcall(nest, 2)), 3, "through pcall")
  eq(string.gsub("ab", "%w", function(c) return (nest(#c)) end), "1111", "through gsub")
  local co = coroutine.wrap(function(n)
    local function down(d) if d == 0 then return coroutine.yield(n) end return down(d - 1), d end
    return down(3)
  end)
  eq(co(round), round)
  local r, d = co("back")
  eq(r, "back"); eq(d, 3)
end

-- methods and self
local obj = {v = 5}
function obj:get(d) return self.v + (d or 0) end
function obj.static(x) return x end
eq(obj:get(), 5); eq(obj:get(1), 6); eq(obj.static(3), 3)
local a = {b = {c = {}}}
function a.b.c.f() return "abc" end
eq(a.b.c.f(), "abc")

-- multiple assignment evaluates before assigning
local p, q = 1, 2
p, q = q, p
eq(p, 2); eq(q, 1)
local arr = {1, 2}
local i = 1
i, arr[i] = i + 1, 20
eq(i, 2); eq(arr[1], 20)
print("functions ok")
