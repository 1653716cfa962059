-- Patterns and formats from outside: every malformed one is refused with its
-- message whatever the subject, hostile ones end in an error or a result
-- without exhausting the C stack, and backtracking keeps Lua 5.1's results.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

-- {pattern, expected error}: refused even where no match could be tried
local bad = {
  {"%", "malformed pattern (ends with '%')"}, {"x%", "malformed pattern (ends with '%')"},
  {"x[", "malformed pattern (missing ']')"}, {"[^", "malformed pattern (missing ']')"},
  {"[a%]", "malformed pattern (missing ']')"}, {"x%f", "missing '[' after '%f' in pattern"},
  {"%fa", "missing '[' after '%f' in pattern"}, {"x%b", "unbalanced pattern"}, {"%ba", "unbalanced pattern"},
  {"%a)", "invalid pattern capture"}, {"(x))", "invalid pattern capture"}, {"x(", "unfinished capture"},
  {"((x)", "unfinished capture"}, {"x%1", "invalid capture index"}, {"(x%1)", "invalid capture index"},
  {"(x)%2", "invalid capture index"}, {"(x)%0", "invalid capture index"},
  {string.rep("()", 11), "too many captures"}, {string.rep("(x", 11) .. string.rep(")", 11), "too many captures"},
  {"." .. string.rep("x", 70000), "pattern too complex"},
}
for _, c in ipairs(bad) do
  expect_error(c[2], string.find, "", c[1])
  expect_error(c[2], string.match, "", c[1])
  expect_error(c[2], string.gsub, "", c[1], "")
  expect_error(c[2], string.gmatch("", c[1]))
end

-- hostile but valid: long chains of quantified items, deep backtracking
local a3000 = string.rep("a", 3000)
eq(select(2, string.find(a3000, string.rep("a?", 3000))), 3000, "3000 optional items")
eq(select(2, string.find(a3000 .. "b", string.rep("a-", 2000) .. "b")), 3001, "2000 lazy items")
eq(#string.match(a3000, string.rep("a*", 5000) .. "$"), 3000, "5000 greedy items")
eq(string.gsub(a3000, string.rep("%w?", 300), "x"), "xxxxxxxxxxx", "gsub over optional items")
local n = 0
for w in string.gmatch(string.rep("ab ", 1000), string.rep("%a?", 100) .. "%s") do n = n + 1 end
eq(n, 1000, "gmatch over optional items")
-- exponential backtracking stops with an error instead of running for hours
expect_error("pattern too complex", string.find, string.rep("a", 40), string.rep("a?", 40) .. string.rep("a", 40))
expect_error("pattern too complex", string.match, string.rep("a", 30) .. "b", string.rep("(.-)", 8) .. "c")
-- quadratic work on a long subject still finishes
local big = string.rep("word ", 4000)
eq(string.find(big, "(.*)x"), nil, "(.*)x over 20 KB")
eq(string.find(big, "(.-)x"), nil, "(.-)x over 20 KB")

-- results that need backtracking through captures: {subject, pattern, expected captures}
local matches = {
  {"key = val  ", "^(%w+)%s*=%s*(.-)%s*$", {"key", "val"}}, {"abcabc", "(.+)%1", {"abc"}},
  {"a.b.c", "(.*)%.(.*)", {"a.b", "c"}}, {"[==[x]==]", "%[(=*)%[(.-)%]%1%]", {"==", "x"}},
  {"aaab", "(a*)(a)b", {"aa", "a"}}, {"f(a(b)c) d", "%b()", {"(a(b)c)"}}, {"THE (quick) fox", "%f[%a]%a+$", {"fox"}},
  {"xyz", "()y()", {2, 3}}, {"a\0b", "(.)%z(.)", {"a", "b"}}, {"a\0b", "a\0(b)", {"b"}},
}
for _, c in ipairs(matches) do
  local got = {string.match(c[1], c[2])}
  eq(#got, #c[3], "captures of " .. c[2])
  for i = 1, #got do eq(got[i], c[3][i], c[2] .. " capture " .. i) end
end
local parts = {}
for w in string.gmatch("a,b,,c", "([^,]*)") do parts[#parts + 1] = "<" .. w .. ">" end
eq(table.concat(parts), "<a><><b><><><c><>", "gmatch with empty matches")
eq(string.gsub("abc", "%w*", "x"), "xx", "gsub with an empty match at the end")
eq(string.gsub("^a^", "^^", "x"), "xa^", "only the first ^ anchors")

-- formats: strings keep their zero bytes; bad specifications are refused
eq(string.format("%s|%5s|%.2s", "a\0b", "a\0b", "a\0b"), "a\0b|  a\0b|a\0", "zero bytes kept")
local bad_formats = {
  {"%100d", "invalid format (width or precision too long)"}, {"%5.123d", "invalid format (width or precision too long)"},
  {"%------d", "invalid format (repeated flags)"}, {"%l", "invalid option '%l' to 'format'"},
  {"%-05f", "invalid option '%f' to 'format'"}, {"%5", "invalid option '%' to 'format'"},
}
for _, c in ipairs(bad_formats) do expect_error(c[2], string.format, c[1], 1) end
eq(string.format("%-+5d|%+05d|%#.0o|%.0d|%#8.3x", 3, 3, 0, 0, 255), "+3   |+0003|0||   0x0ff", "flag combinations")
print("ok")
