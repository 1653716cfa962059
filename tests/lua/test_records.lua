-- Records: tables made by a constructor of a few constant string keys
-- behave as every other table, through lookups, stores, traversal,
-- metatables, new keys and the collector.
require("helpers")

local function keys_of(t)
  local ks = {}
  for k, v in pairs(t) do ks[#ks + 1] = tostring(k) .. "=" .. tostring(v) end
  table.sort(ks)
  return table.concat(ks, " ")
end

-- reads, misses, length, traversal
local r = {x = 1, y = "two", z = false}
eq(r.x, 1); eq(r.y, "two"); eq(r.z, false); eq(r.w, nil)
eq(r[1], nil); eq(r[0], nil); eq(r[true], nil); eq(#r, 0)
eq(keys_of(r), "x=1 y=two z=false")
eq(rawget(r, "y"), "two")
expect_error("invalid key to 'next'", next, r, "w")
expect_error("invalid key to 'next'", next, r, 1)
eq(next({a = nil, b = nil}), nil, "a record of nil fields is empty")

-- constructors that are not records of their keys still build the table
local k1, k2 = "p", "q"
local cases = {
  {{[k1] = 1, [k2] = 2}, "p=1 q=2"},
  {{x = 1, x = 2}, "x=2"},
  {{x = 1, [1] = 2}, "1=2 x=1"},
  {({x = 1, y = {a = 1, b = 2}, z = 3}).y, "a=1 b=2"},
  {{a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7}, "a=1 b=2 c=3 d=4 e=5 f=6 g=7"},
  {{a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8}, "a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8"},
  {{x = 1, y = 2, 10, 20}, "1=10 2=20 x=1 y=2"},
}
for i, c in ipairs(cases) do eq(keys_of(c[1]), c[2], "case " .. i) end

-- stores: existing fields, cleared fields, new keys of every kind
local function make(i) return {x = i, y = i + 1, z = i + 2} end
local a = make(1)
a.x = 10; a.y = nil
eq(keys_of(a), "x=10 z=3")
a.y = 20
eq(keys_of(a), "x=10 y=20 z=3")
local grow = {
  {"w", 4}, {1, "one"}, {true, "t"}, {0, "zero"}, {print, "f"},
}
for _, g in ipairs(grow) do
  local b = make(1)
  b.y = nil
  b[g[1]] = g[2]
  eq(b[g[1]], g[2]); eq(b.x, 1); eq(b.y, nil); eq(b.z, 3)
  local n = 0
  for _ in pairs(b) do n = n + 1 end
  eq(n, 3, "fields after a new key")
end
local arr = make(0)
table.insert(arr, "a"); table.insert(arr, "b")
eq(#arr, 2); eq(arr[2], "b"); eq(arr.z, 2)
rawset(arr, "q", 1); eq(arr.q, 1)

-- clearing and reassigning fields during a traversal, also across a
-- change of metatable
local t = {a = 1, b = 2, c = 3, d = 4}
local seen = 0
for k, v in pairs(t) do
  seen = seen + 1
  t[k] = nil
  if seen == 2 then setmetatable(t, {}) end
end
eq(seen, 4); eq(next(t), nil)
local u = {a = 1, b = 2, c = 3}
for k, v in pairs(u) do u[k] = v * 10 end
eq(keys_of(u), "a=10 b=20 c=30")

-- metatables: records of one constructor with one class, another class,
-- none again; __index, __newindex on a field whose value is nil, __eq
local Point = {}
Point.__index = Point
function Point.len2(p) return p.x * p.x + p.y * p.y end
Point.__eq = function(p, q) return p.x == q.x and p.y == q.y end
local Other = {__index = function(_, k) return "other " .. k end}
local function point(x, y) return setmetatable({x = x, y = y}, Point) end
local p, q = point(3, 4), point(3, 4)
eq(p:len2(), 25); assert(p == q); eq(getmetatable(p), Point)
local o = setmetatable({x = 1, y = 2}, Other)
eq(o.name, "other name"); eq(p.name, nil)
setmetatable(p, Other); eq(p.len2, "other len2"); eq(q:len2(), 25)
setmetatable(p, nil); eq(p.len2, nil); eq(getmetatable(p), nil); eq(p.x, 3)
local defaults = {colour = "red", size = 2}
local styled = setmetatable({x = 1, y = 2}, {__index = defaults, __mode = nil})
for _ = 1, 3 do eq(styled.colour, "red"); eq(styled.size, 2); eq(styled.weight, nil) end
defaults.size = 3; eq(styled.size, 3)
local log = {}
local guarded = setmetatable({x = nil, y = 1},
  {__newindex = function(t, k, v) log[#log + 1] = k; rawset(t, k, v) end})
guarded.y = 2; guarded.x = 5; guarded.x = 6
eq(table.concat(log, ","), "x"); eq(guarded.x, 6)

-- records of one constructor spread over many metatables keep each its
-- own, and a metatable dies with its records
local classes = {}
for i = 1, 20 do classes[i] = {__index = {id = i}} end
local spread = {}
for i = 1, 200 do spread[i] = setmetatable({x = i, y = i}, classes[i % 20 + 1]) end
collectgarbage()
for i = 1, 200 do eq(spread[i].id, i % 20 + 1); eq(getmetatable(spread[i]), classes[i % 20 + 1]) end
local dead = setmetatable({}, {__mode = "k"})
for i = 1, 10 do
  local m = {}
  dead[m] = true
  spread[i] = setmetatable({x = i, y = i}, m)
end
spread = nil
collectgarbage(); collectgarbage()
eq(next(dead), nil, "metatables of dead records")

-- a record as a metatable: its fields found, cached absences dropped when
-- a field (empty or new) is set
local base = {hello = "hi"}
local mt = {__index = base, __eq = nil}
local m1, m2 = setmetatable({}, mt), setmetatable({}, mt)
eq(m1.hello, "hi"); assert(m1 ~= m2)
mt.__eq = function() return true end
assert(m1 == m2, "__eq set into the record's empty field")
mt.__index = {hello = "hey", n = 1}
eq(m1.hello, "hey")
mt.__len = 0   -- a new key: the metatable becomes a general table
mt.__index = {hello = "yo", n = 2}
eq(m2.hello, "yo"); assert(m1 == m2)

-- weak values in a record
local weak = setmetatable({a = {}, b = "kept", c = {}}, {__mode = "v"})
local hold = weak.c
collectgarbage(); collectgarbage()
eq(weak.a, nil); eq(weak.b, "kept"); eq(weak.c, hold)

-- many records reaching each other survive collections (a deep chain and
-- a shared class); records of a constructor that is reused after its
-- function dies keep their keys
local head
for i = 1, 3000 do head = {value = i, next = head} end
collectgarbage()
local n, sum = 0, 0
while head do n = n + 1; sum = sum + head.value; head = head.next end
eq(n, 3000); eq(sum, 3000 * 3001 / 2)
local objs = {}
for i = 1, 500 do objs[i] = point(i, -i) end
collectgarbage()
for i = 1, 500 do eq(objs[i]:len2(), 2 * i * i) end
for round = 1, 3 do
  local f = loadstring("local i = ... return {first = i, second = i .. ''}")
  local made = {}
  for i = 1, 50 do made[i] = f(i) end
  f = nil
  collectgarbage()
  for i = 1, 50 do eq(made[i].first, i); eq(made[i].second, tostring(i)) end
end

-- the same constructor from a dumped function
local g = loadstring(string.dump(function(v) return {left = v, right = -v} end))
eq(keys_of(g(5)), "left=5 right=-5")
