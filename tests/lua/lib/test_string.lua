-- The string library as this system changes it: integer-only format,
-- at most 10 captures, light-function replacements, length bounds of rep,
-- and the chunk header written by dump.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

-- The rotable's entries in their order; gfind is gmatch.
local names = {}
for k in pairs(string) do names[#names + 1] = k end
assert(table.concat(names, " ") ==
  "byte char dump find format gfind gmatch gsub len lower match rep reverse sub upper __index",
  table.concat(names, " "))

-- format: {format, arguments, expected text}
local formats = {
  {"%c", {0}, "\0"}, {"a%cb", {0}, "a\0b"}, {"%3c|", {65}, "  A|"},
  {"%i|%u", {-5, -5}, "-5|4294967291"}, {"%d", {2147483647}, "2147483647"},
  {"%d", {-2147483647 - 1}, "-2147483648"}, {"%#x|%#o|%X", {255, 8, -1}, "0xff|010|FFFFFFFF"},
  {"%.3d|% d|%05d", {5, 3, -3}, "005| 3|-0003"}, {"%5.1s|", {"abc"}, "    a|"},
  {"%99d", {1}, string.rep(" ", 98) .. "1"}, {"%.99s", {string.rep("y", 200)}, string.rep("y", 99)},
  {"%s", {string.rep("z", 300)}, string.rep("z", 300)}, {"%q", {"\r\0"}, '"\\r\\000"'},
  {"%s=%d", {"n", "12"}, "n=12"},
}
for _, c in ipairs(formats) do
  local got = string.format(c[1], unpack(c[2]))
  assert(got == c[3], "format " .. c[1] .. " gave " .. string.format("%q", got))
end
-- {expected error, format, arguments...}; n counts the arguments given
local bad_formats = {
  {"invalid option '%g' to 'format'", "%g", 1}, {"invalid option '%E' to 'format'", "%E", 1},
  {"invalid option '%z' to 'format'", "%z", 1}, {"invalid option '%' to 'format'", "%", 1},
  {"invalid option '%' to 'format'", "x%-5", 1}, {"bad argument #2 to '?' (no value)", "%d"},
  {"bad argument #3 to '?' (no value)", "%s %s", 1},
  {"(number expected, got string)", "%d", "x"},
  {"(string expected, got nil)", "%s", nil, n = 3},
  {"invalid format (width or precision too long)", "%.100d", 1},
}
for _, c in ipairs(bad_formats) do expect_error(c[1], string.format, unpack(c, 2, c.n or #c)) end

-- rep: results that cannot exist are refused at once, not built
assert(string.rep("x", -1) == "" and string.rep("", 2147483647) == "")
expect_error("string length overflow", string.rep, "ab", 2000000000)
expect_error("string length overflow", string.rep, string.rep("x", 1000), 2147483647)
local limit = collectgarbage("getmemlimit")
collectgarbage("setmemlimit", 200)
expect_error("string length overflow", string.rep, "x", 300 * 1024)
assert(#string.rep("x", 5000) == 5000, "a result below the limit is built")
collectgarbage("setmemlimit", limit)

-- positions at the ends of the integer range
local positions = {
  {string.sub, {"abc", -2147483647 - 1, 2147483647}, "abc"}, {string.sub, {"abc", 2147483647}, ""},
  {string.find, {"abc", "b", -2147483647 - 1}, 2}, {string.find, {"abc", "b", 2147483647}, nil},
  {string.find, {"abc", "", 10}, 4}, {string.byte, {"abc", -100, 1}, 97}, {string.byte, {"", 1}, nil},
}
for i, c in ipairs(positions) do assert(c[1](unpack(c[2])) == c[3], "position case " .. i) end
assert(select("#", string.byte("abc", 0, 100)) == 3)

-- captures: ten work, the eleventh is refused
local ten = {string.match(string.rep("a", 10), string.rep("(a)", 10))}
assert(#ten == 10 and ten[10] == "a")
assert(select("#", string.find("ab", string.rep("()", 10))) == 12)
expect_error("too many captures", string.match, string.rep("a", 11), string.rep("(a)", 11))
expect_error("too many captures", string.gsub, "x", string.rep("()", 11), "")
expect_error("invalid capture index", string.gsub, "abc", "%w", "%2")

-- gsub replacements: light functions, tables with false, numbers
local subs = {
  {{"abc", "%w", string.upper}, "ABC", 3}, {{"a-b", "%a", string.byte}, "97-98", 2},
  {{"abc", ".", {b = false, c = 7}}, "ab7", 3}, {{"abc", "b", 12}, "a12c", 1},
  {{"abc", "(%w)", "%1%1", -1}, "abc", 0}, {{"hello world", "%w+", "<%0>", 1}, "<hello> world", 1},
}
for i, c in ipairs(subs) do
  local s, n = string.gsub(unpack(c[1]))
  assert(s == c[2] and n == c[3], "gsub case " .. i .. " gave " .. s .. " " .. n)
end
for _, r in ipairs{true, string, newproxy()} do
  expect_error("string/function/table/lightfunction expected", string.gsub, "x", "x", r)
end
expect_error("invalid replacement value (a boolean)", string.gsub, "abc", ".", {b = true})

-- dump: this system's header; only Lua functions can be dumped
local header = {string.byte(string.dump(function() end), 1, 12)}
assert(table.concat(header, " ") == "27 76 117 97 81 0 1 4 4 4 4 1", table.concat(header, " "))
expect_error("function expected, got lightfunction", string.dump, string.gsub)
expect_error("unable to dump given function", string.dump, coroutine.wrap(function() end))
local function scale(a, b) local k = {2147483647, -2147483647 - 1, "s"} return a * b, k[1], k[2], k[3] end
local back = assert(loadstring(string.dump(scale)))
local p, hi, lo, s = back(6, 7)
assert(p == 42 and hi == 2147483647 and lo == -2147483647 - 1 and s == "s")
-- a debug-level name survives the dump (lines and locals are kept)
local info = debug.getinfo(back, "S")
assert(info.linedefined > 0, "line information kept")

-- damaged chunks from a string are named "binary string"
local d = string.dump(scale)
local chunks = {
  {d:sub(1, 11) .. "\0" .. d:sub(13), nil, "binary string: bad header in precompiled chunk"},
  {d:sub(1, 20), nil, "binary string: unexpected end in precompiled chunk"},
  {d:sub(1, 20), "=mine", "mine: unexpected end in precompiled chunk"},
  {d:sub(1, 5) .. "\1" .. d:sub(7), "@x.lc", "x.lc: bad header in precompiled chunk"},
}
for _, c in ipairs(chunks) do
  local f, msg = loadstring(c[1], c[2])
  assert(f == nil and msg == c[3], tostring(msg))
end
-- A failed match that begins with a greedy run lets the search skip the rest
-- of that run: find, gmatch and gsub must give what an anchored match tried
-- at every start gives.
local function all_matches(subject, pat)
  local out, i = {}, 1
  while i <= #subject + 1 do
    local r = {string.find(subject, "^" .. pat, i)}
    if r[1] then
      out[#out + 1] = table.concat(r, ",")
      i = r[2] >= r[1] and r[2] + 1 or i + 1
    else
      i = i + 1
    end
  end
  return table.concat(out, ";")
end
local function via_gmatch(subject, pat)
  local out, at = {}, 1
  for _ in string.gmatch(subject, pat) do
    local r = {string.find(subject, pat, at)}
    out[#out + 1] = table.concat(r, ",")
    at = r[2] >= r[1] and r[2] + 1 or r[1] + 1
  end
  return table.concat(out, ";")
end
local subjects = {"word3  key12=5 abc=def aaa=1 =3 b", "aaaa", "", "xyz=", "ab ab abx", "1.2.3 10.20",
  "aaab aab ab b", "key=1key=2", "  \t x  ", "xaa", "Abc=d"}
local patterns = {"(%a+%d*)=(%d+)", "%a+x", "%a*x", "a*b", "(%d+)%.(%d+)", "[%w_]+=", "%s*$", "x*",
  "()%a+()=", "(%a+)%1", "%f[%a]%a+=", "%f[%l]%a+=", "(a*(b))", "[^=]+=%d", "%s+x", ".-b", "a-b"}
for _, s in ipairs(subjects) do
  for _, p in ipairs(patterns) do
    local want = all_matches(s, p)
    local got = via_gmatch(s, p)
    assert(got == want, ("gmatch %q on %q: %s, not %s"):format(p, s, got, want))
    local n = select(2, s:gsub(p, "<%0>"))
    local _, count = want:gsub("[^;]+", "")
    assert(n == count, ("gsub %q on %q: %d, not %d"):format(p, s, n, count))
  end
end
assert(("word3  key12=5 aaa=1"):gsub("(%a+%d*)=(%d+)", "%2:%1") == "word3  5:key12 1:aaa")

print("ok")
