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

-- without a comparator, arrays of numbers alone or strings alone are sorted
-- apart from the stack: the same array as a sort through `<`, for sizes on
-- both sides of the block kept in the C frame
local function sorted_alike(t)
  local u = {}
  for i = 1, #t do u[i] = t[i] end
  table.sort(t)
  table.sort(u, function(a, b) return a < b end)
  for i = 1, #u do if t[i] ~= u[i] then return false end end
  return #t == #u
end
local texts = {"", "a", "a\0", "a\0b", "a\0a", "ab", "B", "\255", "ba", "a\0\0"}
local numbers = {0, -1, 1, 2147483647, -2147483648, 65535, -65536, 7}
for _, n in ipairs{2, 3, 9, 21, 22, 64, 65, 1000} do
  local nt, st = {}, {}
  for i = 1, n do
    local r = (i * 7919) % 65521
    nt[i] = i % 5 == 0 and numbers[r % #numbers + 1] or r - 30000
    st[i] = texts[r % #texts + 1] .. (i % 3 == 0 and r or "")
  end
  assert(sorted_alike(nt), "numbers, n=" .. n)
  assert(sorted_alike(st), "strings, n=" .. n)
end

-- values of more than one kind take the general path: its error, and every
-- value still in the array
for _, t in ipairs{{"b", "a", 1, "c"}, {5, 4, 3, 2, 1, 0, "x"}, {2, 1, {}}} do
  local n = #t
  local before = census(t, n)
  expect_error("attempt to compare", table.sort, t)
  assert(census(t, n) == before, "a mixed array lost a value")
end

-- with no room for the block under a memory limit, the sort still runs
local big = {}
for i = 1, 6000 do big[i] = (i * 7919) % 6007 end
collectgarbage()
local mode, limit = kivo.egc_mode(), kivo.egc_limit()
kivo.egc_setup(kivo.EGC_ON_MEM_LIMIT, collectgarbage("count") + 16384)
local ok, msg = pcall(table.sort, big)
kivo.egc_setup(mode, limit)
assert(ok, msg)
for i = 2, #big do assert(big[i - 1] <= big[i], "unsorted under a memory limit") end
print("ok")
