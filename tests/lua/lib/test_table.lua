-- The table library: entries in rotable order, tables only (never a
-- rotable), light-function callbacks and comparators, integer positions.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local names = {}
for k, v in pairs(table) do
  assert(type(v) == "lightfunction", k)
  names[#names + 1] = k
end
assert(table.concat(names, " ") == "concat foreach foreachi getn maxn insert remove setn sort",
       table.concat(names, " "))

-- every function refuses a rotable as its table
for _, f in ipairs{"concat", "foreach", "foreachi", "getn", "maxn", "insert", "remove", "setn", "sort"} do
  expect_error("table expected, got romtable", table[f], string, "")
end

-- callbacks and comparators may be light functions; other values are refused
local seen = {}
table.foreachi({"b", "a"}, function(i, v) seen[i] = v end)
assert(table.foreach({x = 1}, rawequal) == false)
assert(table.foreachi({5}, rawequal) == false)
local t = {"b", "c", "a"}
table.sort(t)
assert(table.concat(t) == "abc")
for _, f in ipairs{"foreach", "foreachi"} do
  expect_error("function or lightfunction expected, got romtable", table[f], {}, string)
end
expect_error("function or lightfunction expected, got number", table.sort, {2, 1}, 1)

-- positions: {operation, expected table contents afterwards, returned value}
local function show(x)
  local out = {}
  for i = 0, 5 do out[#out + 1] = tostring(x[i]) end
  return table.concat(out, ",")
end
local cases = {
  {function(x) table.insert(x, 5, "x") end, "nil,1,2,3,nil,x"},
  {function(x) return table.remove(x, 5) end, "nil,1,2,3,nil,nil", nil},
  {function(x) return table.remove(x, 0) end, "nil,1,2,3,nil,nil", nil},
  {function(x) return table.remove(x, 1) end, "nil,2,3,nil,nil,nil", 1},
  {function(x) return table.remove(x) end, "nil,1,2,nil,nil,nil", 3},
  {function(x) table.insert(x, 2, "y") end, "nil,1,y,2,3,nil"},
}
for i, c in ipairs(cases) do
  local x = {1, 2, 3}
  local r = c[1](x)
  assert(show(x) == c[2], "position case " .. i .. ": " .. show(x))
  assert(r == c[3], "position case " .. i .. " result")
end
expect_error("number expected, got string", table.insert, {}, "a", 1)

-- concat with numbers, reversed and extreme ranges
assert(table.concat({1, -2, "a"}, 0) == "10-20a")
-- numbers are written as "%ld" and stay numbers in the table
do
  local t = {0, -2147483647 - 1, 2147483647, 10, -9, "x"}
  eq(table.concat(t, ","), "0,-2147483648,2147483647,10,-9,x")
  for i = 1, 5 do eq(type(t[i]), "number") end
end
assert(table.concat({1, 2, 3}, "-", 3, 2) == "")
expect_error("invalid value (at index 2147483647) in table for 'concat'", table.concat, {}, "", 2147483647, 2147483647)

-- short items and long ones, with and without a separator; many short
-- items (they once piled up one stack slot each until the stack
-- overflowed); a long buffer built from many small values (gsub through a
-- function)
do
  local parts, long = {}, string.rep("x", 300)
  for i = 1, 3000 do parts[i] = i % 7 == 0 and long or tostring(i) end
  for _, sep in ipairs({"", ",", string.rep("-", 200)}) do
    local s, at = table.concat(parts, sep), 1
    for i = 1, #parts do
      local p = parts[i]
      if s:sub(at, at + #p - 1) ~= p then error("item " .. i .. " with separator '" .. sep:sub(1, 1) .. "'") end
      at = at + #p
      if i < #parts then
        if s:sub(at, at + #sep - 1) ~= sep then error("separator after item " .. i) end
        at = at + #sep
      end
    end
    eq(at, #s + 1, "nothing after the last item")
  end
  local same = {}
  for i = 1, 80000 do same[i] = "abcdefg" end
  local s = table.concat(same)
  eq(#s, 560000); eq(s:sub(-8), "gabcdefg"); eq(s:find("abcdefgabcdefh", 1, true), nil)
  local text = string.rep("ab", 100000)
  local out, k = text:gsub("a", function() return "c" end)
  eq(k, 100000); eq(out, string.rep("cb", 100000))
end

-- maxn looks at number keys only, negative ones included
assert(table.maxn({[-5] = 1, [3] = 1, x = 9}) == 3 and table.maxn({[-5] = 1}) == 0)

-- sort: many equal keys, and a comparator that is not a strict order
local same = {}
for i = 1, 60 do same[i] = i % 2 end
table.sort(same)
assert(same[30] == 0 and same[31] == 1)
local le = {}
for i = 1, 50 do le[i] = i % 3 end
expect_error("invalid order function for sorting", table.sort, le, function(a, b) return a <= b end)
print("ok")
