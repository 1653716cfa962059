-- Code shapes that are easy to get wrong; each line prints what it computed.
-- multiple assignment: all values first, then the stores
local x, y = 1, 2
x, y = y, x
print("swap", x, y)
local a = {}
local i = 3
i, a[i] = i + 1, 20
print("i,a[i]", i, a[3], a[4])
a = {}
i = 3
a[i], i = 30, i + 1
print("a[i],i", i, a[3], a[4])
local t = {}
t, t.x = {}, 5
print("t,t.x", t.x)
local g1, g2, g3 = (function() return 1, 2, 3 end)()
print("open", g1, g2, g3)
local h1, h2 = ((function() return 1, 2 end)())
print("paren", h1, h2)
-- this register only for the outermost operation
local p = {x = 2, y = 3}
p = p.x + p.y
print("outer", p)
local q = 5
q = q * 2 + q
print("q", q)
-- closures in loops: a fresh variable for each iteration, closed on every exit
local fs = {}
for k = 1, 3 do fs[#fs + 1] = function() return k end end
for _, v in ipairs({10, 20}) do fs[#fs + 1] = function() return v end end
local n = 0
while n < 3 do
  n = n + 1
  local m = n * 100
  fs[#fs + 1] = function() return m end
  if n == 2 then break end
end
repeat
  local r = n + 1000
  fs[#fs + 1] = function() return r end
  n = n + 1
until r > 1002
for k = 1, 5 do
  local kk = k
  fs[#fs + 1] = function() return kk end
  if k == 2 then break end
end
local out = {}
for _, f in ipairs(fs) do out[#out + 1] = f() end
print("closures", table.concat(out, " "))
-- the condition of repeat sees the body's locals, also when captured
local cnt = 0
repeat local z = cnt; cnt = cnt + 1; local get = function() return z end until get() >= 2
print("repeat", cnt)
-- LOADNIL at a jump target: each iteration starts with nil locals
local seen = {}
for k = 1, 3 do
  local v
  if k == 1 then v = "set" end
  seen[#seen + 1] = tostring(v)
end
print("nil per iteration", table.concat(seen, " "))
local w = 0
repeat
  local u
  if w == 0 then u = 1 end
  seen[w + 10] = tostring(u)
  w = w + 1
until w == 2
print("repeat nil", seen[10], seen[11])
local function f0() local l1; local l2; return l1, l2 end
print("nils", f0())
-- varargs and open calls
local function va(...) return select("#", ...), ... end
print("va", va())
print("va", va(nil, nil))
print("va", va(1, nil, 3))
local function pass(...) return ... end
print("pass", pass(1, 2, 3), pass(4, 5))
print("table", #{pass(1, 2, 3)}, #{pass(1, 2, 3), 4}, #{(pass(1, 2, 3))})
local function tail(k) if k == 0 then return "done" end return tail(k - 1) end
print("tail", tail(10000))
local function one() return (pass(7, 8, 9)) end
print("return (f())", one())
local function arg_compat(...) return arg and arg.n end
print("arg", arg_compat(1, 2))
local function both(...) local c = select("#", ...) return c, arg end
print("both", both(1, 2))
-- a constructor past the 511th block of 50 items
local big = loadstring and nil
local parts = {}
for k = 1, 26000 do parts[k] = tostring(k) end
print("big", #parts, parts[25551], parts[26000])
-- method calls and chained suffixes
local obj = {v = 1}
function obj.m(self, d) self.v = self.v + d return self end
print("chain", obj:m(1):m(2):m(3).v)
local s = "abc"
print("string method", s:upper(), ("x"):rep(3), #s:rep(2))
-- numeric for edges
local c1, c2 = 0, 0
for k = 10, 1 do c1 = c1 + 1 end
for k = 1, 3, 0 do c2 = c2 + 1 if c2 > 5 then break end end
print("for", c1, c2)
for k = 3, 1, -1 do io.write(k, " ") end print()
-- nested functions and upvalues across levels
local function outer()
  local a1 = 1
  return function()
    local b1 = 2
    return function() a1 = a1 + 1 return a1 + b1 end
  end
end
local inner = outer()()
print("upvalues", inner(), inner())
-- a LOADNIL where a loop's back edge lands must stay on its own
local function rep(n0)
  repeat
    local v
    if v then return "stale" end
    v = 1
    n0 = n0 - 1
  until n0 == 0
  return "fresh"
end
local function rep2(n0)
  local a
  repeat local v; if v then return "stale" end; v = 1; n0 = n0 - 1 until n0 == 0
  return "fresh", a
end
local function rep3(n0)
  local a = 1
  local b
  while n0 > 0 do local v, w; if v or w then return "stale" end; v, w = 1, 2; n0 = n0 - 1 end
  return "fresh", a, b
end
print("loadnil", rep(3), rep2(3), rep3(3))
-- break out of nested blocks with captured locals
local keep = {}
for k = 1, 3 do
  local a1 = k
  do
    local b1 = k * 10
    keep[#keep + 1] = function() return a1 + b1 end
    if k == 2 then break end
  end
end
print("break nested", keep[1](), keep[2](), #keep)
-- self-assignment forms and registers of nested operations
local t2 = {a = {b = {c = 1}}}
t2.a.b.c = t2.a.b.c + t2.a.b.c * 2
local i2 = 1
local arr = {10, 20, 30}
arr[i2], arr[i2 + 1] = arr[i2 + 1], arr[i2]
print("nested", t2.a.b.c, arr[1], arr[2])
local s2 = "a"
s2 = s2 .. s2 .. (s2 .. "b") .. s2
print("concat", s2)
local m1, m2 = 2, 3
m1 = m1 + m2 * m1 - m2 / m1 % m2 ^ m1
print("arith", m1)
