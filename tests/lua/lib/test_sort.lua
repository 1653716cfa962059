-- table.sort against comparators that are not strict orders and inputs
-- built to defeat quicksort: an error or a sorted result, never a value
-- lost, invented or read from outside the array, and never quadratic work.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

-- the values of t[0..n+1] in a canonical order, to compare multisets (t[0]
-- is outside the array; t[n+1] must stay nil)
local function census(t, n)
  local c = {}
  for i = 0, n + 1 do c[#c + 1] = tostring(t[i]) end
  table.sort(c)
  return table.concat(c, ",")
end

-- {name, comparator}: each breaks the strict-order contract differently
local flips = 0
local bad = {
  {"always true", function() return true end},
  {"less or equal", function(a, b) return a <= b end},
  {"alternating", function(a, b) flips = flips + 1 return flips % 3 ~= 0 end},
  {"reversed halfway", function(a, b) flips = flips + 1 if flips > 40 then return a > b end return a < b end},
}
for _, n in ipairs{2, 5, 9, 12, 50, 300} do
  for _, c in ipairs(bad) do
    local t = {[0] = "below"}
    for i = 1, n do t[i] = (i * 37) % 11 end
    local before = census(t, n)
    flips = 0
    local ok, msg = pcall(table.sort, t, c[2])
    assert(ok or msg:find("invalid order function for sorting", 1, true), c[1] .. ": " .. tostring(msg))
    assert(census(t, n) == before and t[0] == "below" and t[n + 1] == nil, c[1] .. " moved values, n=" .. n)
  end
end
-- a comparator that is its own kind of broken on a pivot: caught at once
expect_error("invalid order function for sorting", table.sort, {3, 1, 2, 5, 4, 9, 8, 7, 6, 10}, function(a, b) return a <= b end)

-- errors of the comparison itself pass through unchanged
expect_error("attempt to compare", table.sort, {3, 1, 8, 2, 9, 7, false, 4, 6, 5, 0, 11})
local boom = {}
local ok, e = pcall(table.sort, {2, 1, 3}, function() error(boom) end)
assert(not ok and e == boom)

-- McIlroy's adversary decides each value only when it is compared, so as
-- to make any quicksort quadratic; the sort must stay near n log n.
local function adversary_count(n)
  local val, solid, candidate, count = {}, 0, nil, 0
  local gas = n + 1   -- larger than every decided value
  local function cmp(x, y)
    count = count + 1
    if not val[x] and not val[y] then
      solid = solid + 1
      if x == candidate then val[x] = solid else val[y] = solid end
    end
    if not val[x] then candidate = x elseif not val[y] then candidate = y end
    return (val[x] or gas) < (val[y] or gas)
  end
  local t = {}
  for i = 1, n do t[i] = i end
  table.sort(t, cmp)
  for i = 2, n do assert((val[t[i - 1]] or gas) <= (val[t[i]] or gas), "adversary input left unsorted") end
  return count
end
for _, n in ipairs{1000, 4000} do
  local log2 = 0
  while 2 ^ log2 < n do log2 = log2 + 1 end
  local count = adversary_count(n)
  assert(count < 6 * n * log2, "quadratic sort: " .. count .. " comparisons for " .. n)
end

-- inputs that are easy to get wrong: equal keys, runs, organ pipes, big
local patterns = {
  function(i, n) return 7 end,
  function(i, n) return i end,
  function(i, n) return n - i end,
  function(i, n) return i <= n / 2 and i or n - i end,
  function(i, n) return i % 4 end,
}
for _, p in ipairs(patterns) do
  local t = {}
  for i = 1, 2000 do t[i] = p(i, 2000) end
  table.sort(t)
  for i = 2, #t do assert(t[i - 1] <= t[i]) end
end
print("ok")
