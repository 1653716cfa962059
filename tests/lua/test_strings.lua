-- String library, patterns and concatenation.
require("helpers")

-- basic functions: {expression text, expected}
local cases = {
  {"('hello'):sub(2, 4)", "ell"}, {"('hello'):sub(-3)", "llo"}, {"('hello'):sub(0)", "hello"},
  {"('hello'):sub(4, 2)", ""}, {"('abc'):rep(3)", "abcabcabc"}, {"('x'):rep(0)", ""},
  {"('AbC'):lower() .. ('AbC'):upper()", "abcABC"}, {"('abc'):reverse()", "cba"},
  {"('abc'):len()", 3}, {"#'a\\0b'", 3}, {"string.char(72, 105)", "Hi"},
  {"select('#', ('abc'):byte(1, -1))", 3}, {"('A'):byte()", 65}, {"('abc'):byte(10)", nil},
  {"string.format('%q', 'a\\n\"b\\0')", '"a\\\n\\"b\\000"'},
  {"string.format('%s|%5s|%-3s|%.2s', 'x', 'ab', 'c', 'xyz')", "x|   ab|c  |xy"},
  {"string.format('%%')", "%"}, {"tostring(1) .. 2", "12"},
}
for _, c in ipairs(cases) do eq(loadstring("return " .. c[1])(), c[2], c[1]) end
expect_error("invalid value", string.char, 256)
expect_error("invalid value", string.char, -1)
eq(string.gfind, string.gmatch, "gfind is gmatch")

-- patterns: {subject, pattern, expected results of string.find}
local finds = {
  {"hello world", "o w", {5, 7}}, {"hello", "l+", {3, 4}}, {"hello", "^h", {1, 1}},
  {"hello", "^e", {}}, {"hello", "o$", {5, 5}}, {"a.b", ".", {1, 1}}, {"a.b", "%.", {2, 2}},
  {"key = value", "(%w+)%s*=%s*(%w+)", {1, 11, "key", "value"}},
  {"  x", "%S", {3, 3}}, {"abc123", "%d+", {4, 6}}, {"f(a(b)c)", "%b()", {2, 8}},
  {"THE (quick) fox", "%f[%a]%a+", {1, 3}}, {"aaa", "a-", {1, 0}}, {"aaab", "a-b", {1, 4}},
  {"x = 12", "()=()", {3, 3, 3, 4}}, {"abab", "(ab)%1", {1, 4, "ab"}},
  {"[x]", "[%[%]]", {1, 1}}, {"hello", "[^aeiou]+", {1, 1}}, {"a+b", "a+b", {}},
  {"a+b", "a+b", {1, 3}, true},
}
for _, c in ipairs(finds) do
  local r = {string.find(c[1], c[2], 1, c[4])}
  eq(#r, #c[3], "results of find(" .. c[1] .. ", " .. c[2] .. ")")
  for i = 1, #r do eq(r[i], c[3][i], "find(" .. c[1] .. ", " .. c[2] .. ")[" .. i .. "]") end
end
eq(string.match("2024-01-15", "(%d+)-(%d+)-(%d+)"), "2024")
eq(select(3, string.match("2024-01-15", "(%d+)-(%d+)-(%d+)")), "15")
local words = {}
for w in string.gmatch("one two  three", "%a+") do words[#words + 1] = w end
eq(table.concat(words, ","), "one,two,three")
local kv = {}
for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do kv[k] = v end
eq(kv.a .. kv.b, "12")

-- gsub with every kind of replacement
local subs = {
  {{"hello world", "o", "0"}, "hell0 w0rld", 2},
  {{"hello", "l", "L", 1}, "heLlo", 1},
  {{"abc", "%w", "%0%0"}, "aabbcc", 3},
  {{"hello world", "(%w+) (%w+)", "%2 %1"}, "world hello", 1},
  {{"$name is $age", "%$(%w+)", {name = "Bob", age = 3}}, "Bob is 3", 2},
  {{"1 2 3", "%d", function(d) return d * 2 end}, "2 4 6", 3},
  {{"abc", "b", function() return nil end}, "abc", 1},
  {{"abc", "", "-"}, "-a-b-c-", 4},
  {{"x", "x", 5}, "5", 1},
  {{"a b", " ", tostring}, "a b", 1},
}
for _, c in ipairs(subs) do
  local s, n = string.gsub(unpack(c[1]))
  eq(s, c[2], "gsub result")
  eq(n, c[3], "gsub count")
end
expect_error("string/function/table/lightfunction expected", string.gsub, "x", "x", true)
expect_error("string/function/table/lightfunction expected", string.gsub, "x", "x", string)
expect_error("invalid replacement value (a table)", string.gsub, "x", "x", function() return {} end)

-- pattern errors
expect_error("malformed pattern (ends with '%')", string.find, "a", "%")
expect_error("malformed pattern (missing ']')", string.find, "a", "[a")
expect_error("invalid capture index", string.find, "a", "%1")
expect_error("invalid pattern capture", string.match, "a", "a)")
expect_error("unfinished capture", string.match, "a", "(a")
expect_error("unbalanced pattern", string.find, "a", "%b")
expect_error("missing '[' after '%f' in pattern", string.find, "a", "%fa")

-- concatenation
eq(1 .. 2, "12"); eq("a" .. 1 .. "b", "a1b"); eq(-1 .. "", "-1")
expect_error("attempt to concatenate a nil value", function() return "a" .. nil end)
expect_error(error_text("attempt to concatenate local 't' (a table value)"), function() local t = {} return "a" .. t end)
expect_error("attempt to concatenate a boolean value", function() return true .. "a" end)
local long = {}
for i = 1, 300 do long[i] = "x" end
eq(#table.concat(long), 300)
local s = ""
for i = 1, 100 do s = s .. i end
eq(#s, 192)

-- lengths around the header's short length: the same text is one string,
-- its length and bytes survive collections, and a long string can be freed
for _, n in ipairs({65534, 65535, 65536, 65537}) do
  local a = string.rep("ab", n / 2) .. (n % 2 == 1 and "c" or "")
  local b = string.rep("ab", n / 2 - 1) .. "ab" .. (n % 2 == 1 and "c" or "")
  collectgarbage()
  eq(#a, n, "length " .. n)
  eq(a == b, true, "one string of " .. n)
  eq(a:sub(-2), n % 2 == 1 and "bc" or "ab", "last bytes of " .. n)
  local t = {[a] = n}
  eq(t[b], n, "key of " .. n)
  -- the board's heap holds one round of these at a time
  a, b, t = nil, nil, nil
  collectgarbage()
end

-- method calls on strings go through the string rotable
eq(("%d-%d"):format(1, 2), "1-2")
local str = "abc"
eq(str:upper(), "ABC")

-- the string table grows past a peak of strings and shrinks after it: a
-- string kept across both is still the one a new text of its characters
-- finds (table keys compare as the same string)
local keep = {}
for i = 1, 300 do keep["k" .. i] = i end
do
  local peak = {}
  for i = 1, 4000 do peak[i] = "p" .. i end
end
collectgarbage()
collectgarbage()
for i = 1, 300 do eq(keep["k" .. i], i, "kept string k" .. i) end
print("strings ok")
