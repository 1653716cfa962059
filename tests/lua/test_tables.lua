-- Tables: array and hash parts, length, traversal, the table library.
require("helpers")

-- growth through many insertions keeps every entry
local t = {}
for i = 1, 1000 do t[i] = i end
for i = 1, 1000 do t["k" .. i] = i end
for i = -50, 0 do t[i] = i end
local sum, n = 0, 0
for k, v in pairs(t) do sum = sum + v; n = n + 1 end
eq(n, 2051, "entries"); eq(#t, 1000, "border")
for i = 1, 1000 do eq(t[i], i); eq(t["k" .. i], i) end
-- removing during traversal (assigning nil to existing fields) is allowed
for k in pairs(t) do t[k] = nil end
eq(next(t), nil, "emptied")

-- length borders
eq(#{}, 0); eq(#{1, 2, 3}, 3); eq(#{n = 1}, 0); eq(#{1, 2, nil}, 2)
local holes = {1, 2, 3}
holes[5] = 5
assert(#holes == 3 or #holes == 5)

-- a constructor with 120 positional values (three set-list blocks)
local src = "return {" .. string.rep("1,", 119) .. "1}"
local big = loadstring(src)()
eq(#big, 120)
local ref = {}
for i = 1, 120 do ref[i] = 1 end
for i = 1, 120 do eq(big[i], ref[i]) end
local function va(...) return {...} end
eq(#va(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 10)
eq(#{va(1, 2, 3)}, 1)
eq(#{unpack({1, 2, 3})}, 3)
local mixed = {1, 2, x = "a", [10] = 10, "three"}
eq(mixed[3], "three"); eq(mixed.x, "a"); eq(mixed[10], 10)

-- keys of every type
local f, co, ud = print, coroutine.create(function() end), newproxy()
local keys = {true, false, 1, -1, 0, "s", f, co, ud, string, {}}
local kt = {}
for i, k in ipairs(keys) do kt[k] = i end
for i, k in ipairs(keys) do eq(kt[k], i, "key " .. tostring(k)) end
expect_error("table index is nil", function() local x = {} x[nil] = 1 end)

-- next with a key that is not in the table
expect_error("invalid key to 'next'", next, {a = 1}, "zzz")

-- table library
local l = {1, 2, 3}
table.insert(l, 4); table.insert(l, 1, 0)
eq(table.concat(l, ","), "0,1,2,3,4")
eq(table.remove(l), 4); eq(table.remove(l, 1), 0); eq(table.concat(l, ","), "1,2,3")
eq(table.remove({}), nil)
eq(table.concat({1, 2, 3}, ", ", 2, 3), "2, 3"); eq(table.concat({}, "x"), "")
expect_error("invalid value (at index 1) in table for 'concat'", table.concat, {{}})
eq(table.maxn({1, 2, [10] = 1}), 10); eq(table.getn({1, 2}), 2)
expect_error("'setn' is obsolete", table.setn, {}, 1)
expect_error("wrong number of arguments to 'insert'", table.insert, {}, 1, 2, 3)
expect_error("table expected, got romtable", table.insert, string, 1)
local seen = 0
table.foreachi({5, 6}, function(i, v) seen = seen + v end)
eq(seen, 11)
eq(table.foreach({a = 7}, function(k, v) return v end), 7)
expect_error("function or lightfunction expected, got nil", table.foreach, {}, nil)

-- sort: numbers, strings, a comparator, already sorted and reversed input
local function sorted(a, cmp)
  table.sort(a, cmp)
  for i = 2, #a do
    if cmp then assert(not cmp(a[i], a[i - 1])) else assert(not (a[i] < a[i - 1])) end
  end
  return a
end
local r = {}
for i = 1, 200 do r[i] = (i * 7919) % 211 end
sorted(r)
local asc, desc = {}, {}
for i = 1, 100 do asc[i] = i; desc[i] = 101 - i end
sorted(asc); sorted(desc)
eq(desc[1], 1)
sorted({"pear", "apple", "fig", "banana"})
eq(sorted({3, 1, 2}, function(a, b) return a > b end)[1], 3)
expect_error("attempt to compare", table.sort, {1, "x", 2})
expect_error("invalid order function for sorting", table.sort, {5, 4, 3, 2, 1, 6, 7, 8, 9, 10, 11, 12},
             function() return true end)
print("tables ok")
