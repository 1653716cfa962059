-- Run-time limits at their values.
require("helpers")

-- ten captures are allowed, the eleventh is refused
eq(select("#", string.find("abcdefghijk", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)")), 12)
expect_error("too many captures", string.find, "abcdefghijk", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)")

-- unpack: 7000 results fit, 8000 exceed the stack request limit
local t = {}
for i = 1, 8000 do t[i] = i end
eq(select("#", unpack(t, 1, 7000)), 7000)
expect_error("too many results to unpack", unpack, t)
expect_error("too many results to unpack", unpack, {}, 1, 2147483647)
eq(select("#", unpack({}, 5, 4)), 0)

-- string.byte of a long slice
local s = string.rep("a", 9000)
expect_error("string slice too long", string.byte, s, 1, -1)
eq(select("#", string.byte(s, 1, 100)), 100)

-- chained __index values stop after 100
local function chain(n)
  local first = {}
  local cur = first
  for i = 1, n do
    local nxt = {}
    setmetatable(cur, {__index = nxt})
    cur = nxt
  end
  cur.found = true
  return first
end
eq(chain(90).found, true)
expect_error("loop in gettable", function() return chain(150).found end)

-- many call records: deep recursion fails cleanly, and the state goes on
local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end
eq(depth(5000), 5000)
expect_error("stack overflow", depth, 30000)
eq(depth(100), 100)

-- a table with many hash keys and a long string
local h = {}
for i = 1, 5000 do h["key" .. i] = i end
eq(h.key4999, 4999)
eq(#string.rep("ab", 50000), 100000)
print("limits ok")
