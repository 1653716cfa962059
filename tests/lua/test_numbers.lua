-- Integer number model: arithmetic, conversions, loops, formatting.
require("helpers")
local MIN = -2147483647 - 1
local MAX = 2147483647

-- {a, b, a/b, a%b}: floor division and modulo with every sign combination
local divmod = {
  {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
  {6, -3, -2, 0}, {-6, 3, -2, 0}, {0, 5, 0, 0}, {MIN, -1, MIN, 0},
  {MIN, 2, -1073741824, 0}, {MAX, -2, -1073741824, -1},
}
for _, c in ipairs(divmod) do
  local a, b = c[1], c[2]
  eq(a / b, c[3], a .. "/" .. b)
  eq(a % b, c[4], a .. "%" .. b)
end

-- integer power
local pow = {{2, 10, 1024}, {2, 31, MIN}, {2, 32, 0}, {3, 0, 1}, {0, 0, 1},
             {2, -1, 0}, {1, -1, 0}, {-1, -1, 0}, {-2, 3, -8}, {-3, 2, 9}, {7, 1, 7}}
for _, c in ipairs(pow) do eq(c[1] ^ c[2], c[3], c[1] .. "^" .. c[2]) end

-- wrap-around in every operation
eq(MAX + 1, MIN, "MAX+1")
eq(MIN - 1, MAX, "MIN-1")
eq(-MIN, MIN, "-MIN")
eq(65536 * 65536, 0, "2^32 by multiplication")
eq(MAX * 2, -2, "MAX*2")

-- constant folding gives the same results as run time arithmetic
for _, op in ipairs({"+", "-", "*", "/", "%", "^"}) do
  for _, c in ipairs({{7, 2}, {-7, 2}, {MAX, 3}, {MIN, -1}, {12345, -77}, {2, 31}}) do
    local src = ("local a, b = ... return (0x%x) %s (0x%x), a %s b"):format(c[1], op, c[2], op)
    local folded, run = loadstring(src)(c[1], c[2])
    eq(folded, run, src)
  end
end

-- a zero divisor is never folded: it compiles and fails when run
local f = assert(loadstring("return 1 / 0"))
expect_error("divide by zero", f)
expect_error("modulo by zero", function() local x = 5; return x % 0 end)
expect_error("divide by zero", function() return "10" / "0" end)
local msg = expect_error("modulo by zero", loadstring("local x = 3\nreturn x % 0", "=chunk"))
eq(msg, "chunk:2: modulo by zero", "runtime error position")

-- strings in arithmetic convert by the integer rules
eq("10" + 5, 15); eq("0x10" * 1, 16); eq(" 8 " - 1, 7); eq("-0x10" + 0, -16)
eq("0xFFFFFFFF" + 0, -1)
expect_error("attempt to perform arithmetic on a string value", function() return "1.5" + 0 end)
expect_error("attempt to perform arithmetic on a string value", function() return "12abc" + 0 end)

-- tonumber
local tn = {
  {"12", nil, 12}, {"+7", nil, 7}, {"0x1F", nil, 31}, {"0XfF", nil, 255}, {"  12  ", nil, 12},
  {"1.5", nil, nil}, {"1e3", nil, nil}, {"12abc", nil, nil}, {"0x", nil, nil}, {"", nil, nil},
  {"99999999999", nil, MAX}, {"-99999999999", nil, MIN},
  {"ff", 16, 255}, {"ffffffff", 16, -1}, {"z", 36, 35}, {"8", 8, nil}, {"777", 8, 511},
  {"  101  ", 2, 5}, {"10x", 16, nil}, {"", 16, nil},
}
for _, c in ipairs(tn) do eq(tonumber(c[1], c[2]), c[3], "tonumber('" .. c[1] .. "', " .. tostring(c[2]) .. ")") end
eq(tonumber(42), 42); eq(tonumber({}), nil); eq(tonumber(10, 16), 16)
expect_error("base out of range", tonumber, "10", 1)
expect_error("base out of range", tonumber, "10", 37)

-- numerals in source text
eq(loadstring("return 0x10")(), 16)
eq(loadstring("return 0xffffffff")(), -1)
for _, src in ipairs({"x = 3.14", "x = 1e3", "x = 3.", "x = 12abc", "x = 0x1p4"}) do
  local m = expect_syntax_error("malformed number", src)
  local text = src:match("= (.*)$")
  assert(m:find("near '" .. text .. "'", 1, true), m)
end

-- number to string
eq(tostring(-5), "-5"); eq(10 .. "", "10"); eq(MIN .. "", "-2147483648")
-- every digit count, on both sides of each power of ten; the conversions of
-- tostring, of `..` (either side, in a longer chain) and of table.concat agree
local edges = {0, MAX, MIN, MIN + 1}
local p = 1
for _ = 1, 9 do
  p = p * 10
  for _, n in ipairs({p - 1, p, p + 1, -(p - 1), -p}) do edges[#edges + 1] = n end
end
for _, n in ipairs(edges) do
  local text = string.format("%d", n)
  eq(tostring(n), text, "tostring(" .. text .. ")")
  eq(n .. "", text, text .. " .. ''")
  eq("<" .. n, "<" .. text, "'<' .. " .. text)
  eq(n .. ">", text .. ">", text .. " .. '>'")
  eq("[" .. n .. "|" .. n .. "]", "[" .. text .. "|" .. text .. "]", "a chain with " .. text)
  eq(table.concat({n, "|", n}), text .. "|" .. text, "table.concat with " .. text)
end
-- a metatable for numbers still reaches tostring through __tostring
debug.setmetatable(0, {__tostring = function(n) return "n" .. n + 1 end})
eq(tostring(41), "n42")
debug.setmetatable(0, nil)
eq(tostring(41), "41")
eq(string.format("%x", -1), "ffffffff"); eq(string.format("%5d", 42), "   42")
eq(string.format("%-4d|%04d|%+d|%o|%X|%u", 7, 7, 7, 8, 255, -1), "7   |0007|+7|10|FF|4294967295")
eq(string.format("%c%c", 72, 105), "Hi")
eq(string.format("%d", "12"), "12")
expect_error("invalid option '%f' to 'format'", string.format, "%f", 1)
expect_error("invalid option '%e' to 'format'", string.format, "%e", 1)
expect_error("invalid format (repeated flags)", string.format, "%------d", 1)
expect_error("invalid format (width or precision too long)", string.format, "%123d", 1)

-- numeric for: integer loops, zero step counts downward
local function count(a, b, s)
  local n, last = 0, nil
  if s then for i = a, b, s do n = n + 1; last = i end
  else for i = a, b do n = n + 1; last = i end end
  return n, last
end
local loops = {{1, 3, nil, 3, 3}, {10, 1, nil, 0, nil}, {1, 3, 0, 0, nil},
               {10, 1, -3, 4, 1}, {1, 10, 4, 3, 9}, {"1", "3", "1", 3, 3}}
for _, c in ipairs(loops) do
  local n, last = count(c[1], c[2], c[3])
  eq(n, c[4], "iterations of " .. c[1] .. "," .. c[2])
  eq(last, c[5], "last index")
end
expect_error("'for' initial value must be a number", function() for i = "x", 2 do end end)
expect_error("'for' limit must be a number", function() for i = 1, {} do end end)
expect_error("'for' step must be a number", function() for i = 1, 2, nil do end end)

-- number keys are integer keys
local t = {}
t[1] = "a"; t["1"] = "s"; t[2^3] = "eight"
eq(t[1], "a"); eq(t["1"], "s"); eq(t[8], "eight"); eq(t[16 / 2], "eight")

-- comparisons
assert(MIN < MAX and -1 < 0 and not (1 < 1) and 1 <= 1)
assert("a" < "b" and "a" < "ab" and "" < "a" and not ("b" < "a"))
print("numbers ok")
