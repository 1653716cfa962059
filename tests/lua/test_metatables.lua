-- Metamethods on tables and userdata.
require("helpers")

local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__sub = function(a, b) return setmetatable({x = a.x - b.x}, V) end
V.__mul = function(a, b) return type(b) == "number" and setmetatable({x = a.x * b}, V) or a.x * b.x end
V.__div = function(a, b) return "div" end
V.__mod = function(a, b) return "mod" end
V.__pow = function(a, b) return "pow" end
V.__unm = function(a) return setmetatable({x = -a.x}, V) end
V.__concat = function(a, b)
  local ax = type(a) == "table" and a.x or a
  local bx = type(b) == "table" and b.x or b
  return ax .. "&" .. bx
end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__call = function(self, y) return self.x + y end
V.__tostring = function(self) return "V(" .. self.x .. ")" end
function V.new(x) return setmetatable({x = x}, V) end
function V:get() return self.x end

local a, b = V.new(3), V.new(4)
eq((a + b).x, 7); eq((a - b).x, -1); eq((a * 2).x, 6); eq(a * b, 12)
eq(a / b, "div"); eq(a % b, "mod"); eq(a ^ b, "pow"); eq((-a).x, -3)
eq(a .. b, "3&4"); eq(a .. "s", "3&s"); eq("s" .. a, "s&3"); eq(1 .. a .. 2, "13&2")
assert(a == V.new(3) and a ~= b and a < b and a <= b and not (b < a) and b > a and b >= a)
eq(a(10), 13); eq(tostring(a), "V(3)"); eq(a:get(), 3)
-- __eq is consulted only for two tables with the same metamethod
local other = setmetatable({x = 3}, {__eq = function() return true end})
assert(a ~= other, "different __eq")
assert(a ~= 3)

-- __le falls back to the negated __lt of the swapped operands
local L = {__lt = function(x, y) return x.v < y.v end}
local l1, l2 = setmetatable({v = 1}, L), setmetatable({v = 2}, L)
assert(l1 <= l2 and not (l2 <= l1))

-- __index and __newindex: functions and tables, chained
local base = {inherited = "yes"}
local mid = setmetatable({}, {__index = base})
local top = setmetatable({}, {__index = mid})
eq(top.inherited, "yes"); eq(top.missing, nil)
local store = {}
local proxy = setmetatable({}, {__newindex = store})
proxy.k = 1
eq(rawget(proxy, "k"), nil); eq(store.k, 1)
local logged = {}
local watched = setmetatable({}, {__newindex = function(t, k, v) logged[#logged + 1] = k; rawset(t, k, v) end})
watched.a = 1; watched.a = 2; watched.b = 3
eq(#logged, 2); eq(watched.a, 2)
-- chains that loop
local loopy = {}
setmetatable(loopy, {__index = loopy})
expect_error("loop in gettable", function() return loopy.x end)
local loops = {}
setmetatable(loops, {__newindex = loops})
expect_error("loop in settable", function() loops.x = 1 end)
-- global reads through an environment's __index: a function, and a chain
-- of tables counted from the environment itself (99 links read, 100 loop)
local function env_chain(n)
  local t = {found = "deep"}
  for _ = 2, n do t = setmetatable({}, {__index = t}) end
  return setmetatable({}, {__index = t})
end
local function read_found(env) return setfenv(function() return found end, env)() end
eq(read_found(env_chain(1)), "deep"); eq(read_found(env_chain(99)), "deep")
expect_error("loop in gettable", function() return read_found(env_chain(100)) end)
eq(setfenv(function() return missing end, setmetatable({}, {__index = function(_, k) return k .. "!" end}))(), "missing!")

-- __index on a metatable set after the first miss (absence cache refreshed)
local mt = {}
local obj = setmetatable({}, mt)
eq(obj.z, nil)
mt.__index = {z = "late"}
eq(obj.z, "late")

-- A class's __index table is remembered between lookups: every way the
-- field can change is seen by the next lookup, for field reads, method calls
-- and integer keys alike.
do
  local A, B = {v = "a", m = function() return "ma" end, [1] = "a1"}, {v = "b", m = function() return "mb" end, [1] = "b1"}
  local mt = {__index = A}
  local o = setmetatable({}, mt)
  local function probe() return o.v, o:m(), o[1] end
  eq(table.concat({probe()}, " "), "a ma a1")
  mt.__index = B                        -- store into the existing field
  eq(table.concat({probe()}, " "), "b mb b1")
  rawset(mt, "__index", A)              -- through the API
  eq(table.concat({probe()}, " "), "a ma a1")
  mt.__index = nil; eq(o.v, nil)
  mt.__index = B; eq(o.v, "b")
  mt.extra = 1; mt.extra = nil          -- other string keys, a rehash
  for i = 1, 20 do mt["k" .. i] = i end
  eq(o.v, "b")
  -- Many classes at once (more than the remembered ones), made, used and
  -- dropped again and again: a new metatable at a freed one's address
  -- must not see the old class.
  for round = 1, 30 do
    local classes, objs = {}, {}
    for c = 1, 12 do classes[c] = {id = round * 100 + c} end
    -- Each round pairs the metatables with the classes the other way round.
    local function class_of(c) return round % 2 == 0 and c or 13 - c end
    for c = 1, 12 do objs[c] = setmetatable({}, {__index = classes[class_of(c)]}) end
    for pass = 1, 2 do
      for c = 12, 1, -1 do eq(objs[c].id, round * 100 + class_of(c)) end
    end
    classes, objs = nil, nil
    collectgarbage()
  end
  -- A metatable with weak values loses its __index table to the collector:
  -- the next lookup finds no field.
  local wmt = setmetatable({}, {__mode = "v"})
  local class = {w = 1}
  wmt.__index = class
  local wo = setmetatable({}, wmt)
  eq(wo.w, 1)
  class = nil
  collectgarbage(); collectgarbage()
  eq(rawget(wmt, "__index"), nil)
  eq(wo.w, nil)
end

-- protected metatables
local prot = setmetatable({}, {__metatable = "locked"})
eq(getmetatable(prot), "locked")
expect_error("cannot change a protected metatable", setmetatable, prot, {})

-- userdata with metatables, __len and __gc, equality through __eq
local u = newproxy(true)
local umt = getmetatable(u)
umt.__len = function() return 42 end
umt.__index = function(_, k) return k .. "!" end
umt.__call = function(_, x) return x * 2 end
eq(#u, 42); eq(u.hi, "hi!"); eq(u(21), 42)
local u2 = newproxy(u)
eq(getmetatable(u2), umt)
expect_error("boolean or proxy expected", newproxy, {})

-- rawequal, rawget, rawset ignore metamethods
assert(not rawequal(a, V.new(3)))
local r = setmetatable({}, {__index = function() return "meta" end, __newindex = function() error("no") end})
eq(rawget(r, "x"), nil); rawset(r, "x", 1); eq(r.x, 1)
print("metatables ok")
