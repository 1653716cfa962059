-- pack: byte layouts of every letter, byte order, short data, bad codes.
local function bytes(...) return string.char(...) end

-- pack.pack(format, values...) -> expected bytes
local packs = {
  {{"<h", -2}, bytes(0xFE, 0xFF)},
  {{">H", 0x1234}, bytes(0x12, 0x34)},
  {{"b", 300}, bytes(0x2C)},
  {{"c", -1}, bytes(0xFF)},
  {{"i", 1}, bytes(1, 0, 0, 0)},
  {{">I", 0x01020304}, bytes(1, 2, 3, 4)},
  {{"<l>L=n", 1, 1, 1}, bytes(1,0,0,0, 0,0,0,1, 1,0,0,0)},
  {{"z", "ab"}, "ab\0"},
  {{"p", "ab"}, bytes(2) .. "ab"},
  {{">P", "ab"}, bytes(0, 2) .. "ab"},
  {{"a", "ab"}, bytes(2, 0, 0, 0) .. "ab"},
  {{">a", ""}, bytes(0, 0, 0, 0)},
  {{"A2", "ab", "cd"}, "abcd"},         -- the count repeats A
  {{"A", 12}, "12"},                    -- a number is accepted as a string
  {{"b3", 1, 2, 3}, bytes(1, 2, 3)},
  {{" ,5 <b", 7}, bytes(7)},            -- spaces and commas write nothing
  {{"f", 1}, bytes(0, 0, 0x80, 0x3F)},
  {{">d", -2}, bytes(0xC0, 0, 0, 0, 0, 0, 0, 0)},
  {{""}, ""},
}
for i, c in ipairs(packs) do
  local got = pack.pack(unpack(c[1]))
  assert(got == c[2], "pack case " .. i .. " (" .. c[1][1] .. "): " .. table.concat({got:byte(1, -1)}, " "))
end

-- pack.unpack(data, format [, init]) -> expected results (position first)
local unpacks = {
  {{bytes(1, 2), "<H"}, {3, 513}},
  {{bytes(1, 2), ">H"}, {3, 258}},
  {{bytes(1, 2), "I"}, {1}},                       -- two bytes are not enough
  {{bytes(0xFE, 0xFF), "h"}, {3, -2}},
  {{bytes(0xFE, 0xFF), "H"}, {3, 0xFFFE}},
  {{bytes(0xFF), "b"}, {2, 255}},
  {{bytes(0, 0, 0, 0x80), "L"}, {5, bit.bit(31)}},
  {{"abc", "A2"}, {3, "ab"}},
  {{"abc", "A0"}, {1, ""}},
  {{"abc", "A4"}, {1}},
  {{"abc", "c3"}, {4, 97, 98, 99}},
  {{"abc", "b", 2}, {3, 98}},
  {{"abc", "b2", 3}, {4, 99}},                     -- stops at the end of the data
  {{"abc", "b", 0}, {0}},                          -- init below 1 reads nothing
  {{"abc", "b", 9}, {9}},                          -- init beyond the end
  {{"abc", "A0", 4}, {4, ""}},
  {{"ab", "z"}, {4, "ab"}},                        -- no zero byte: runs to the end
  {{"ab\0cd\0", "zz"}, {7, "ab", "cd"}},
  {{"ab", "zz"}, {4, "ab"}},
  {{"\0", "z"}, {2, ""}},
  {{bytes(2) .. "abc", "p"}, {4, "ab"}},
  {{bytes(5) .. "abc", "p"}, {1}},                 -- announced length too long
  {{bytes(0, 3) .. "abc", ">P"}, {6, "abc"}},
  {{bytes(255, 255, 255, 255) .. "x", "a"}, {1}},  -- huge length, no overflow
  {{bytes(1, 0, 0, 0) .. "x", "a b"}, {6, "x"}},
}
for i, c in ipairs(unpacks) do
  local got = {pack.unpack(unpack(c[1]))}
  local want = c[2]
  assert(#got == #want, "unpack case " .. i .. ": " .. #got .. " results")
  for k = 1, #want do
    assert(got[k] == want[k], "unpack case " .. i .. " result " .. k .. ": " .. tostring(got[k]))
  end
end

-- round trips through both byte orders
for _, f in ipairs{"<", ">"} do
  local fmt = f .. "bhHiIzpPaA"   -- unpack reads A's length from its count
  local s = pack.pack(fmt, 200, -300, 60000, -70000, 123456789, "zz", "pp", "PPP", "aaaa", "xyz")
  local r = {pack.unpack(s, fmt .. "3")}
  assert(r[1] == #s + 1)
  local want = {200, -300, 60000, -70000, 123456789, "zz", "pp", "PPP", "aaaa", "xyz"}
  for k = 1, #want do assert(r[k + 1] == want[k], f .. " round trip " .. k) end
end

-- floats read back truncated toward zero, out-of-range ones saturate
assert(select(2, pack.unpack(pack.pack("d", 7), "d")) == 7)
assert(select(1, pack.unpack(pack.pack("d", 7), "d")) == 9)
assert(select(2, pack.unpack(bytes(0, 0, 0, 0, 0, 0, 6, 0x40), "d")) == 2)     -- 2.75
assert(select(2, pack.unpack(bytes(0, 0, 0, 0, 0, 0, 6, 0xC0), "d")) == -2)    -- -2.75
assert(select(2, pack.unpack(bytes(0, 0, 0x30, 0xC0), "f")) == -2)            -- -2.75f
assert(select(2, pack.unpack(bytes(0, 0, 0, 0, 0, 0, 0xF0, 0x7F), "d")) == 0x7FFFFFFF)  -- +inf
assert(select(2, pack.unpack(bytes(0, 0, 0x80, 0xFF), "f")) == bit.bit(31))             -- -inf
assert(select(2, pack.unpack(bytes(0, 0, 0xC0, 0x7F), "f")) == 0)                       -- NaN

-- many results grow the stack instead of overrunning it
local many = string.rep("\1", 300)
local r = {pack.unpack(many, "b300")}
assert(#r == 301 and r[1] == 301 and r[301] == 1)

-- unknown letters name argument 1 in both directions
for _, call in ipairs{
  function() return pack.pack("x") end,
  function() return pack.unpack("", "x") end,
  function() return pack.unpack("abc", "bQ") end,
  function() return pack.pack("b!", 1) end,
} do
  local ok, err = pcall(call)
  assert(not ok and err:find("bad argument #1 to '%a+' %(bad code `[xQ!]'%)"), err)
end
-- short data stops reading before an unknown letter is reached
assert(select("#", pack.unpack("", "bx")) == 1)

-- missing or mistyped values name their own argument
local bad = {
  {function() return pack.pack("bb", 1) end, "#3", "number expected"},
  {function() return pack.pack("z", {}) end, "#2", "string expected"},
  {function() return pack.pack("A2", "a") end, "#3", "string expected, got no value"},
  -- past the buffer's first store its pieces are on the stack: still no value
  {function() return pack.pack("A2", string.rep("x", 2000)) end, "#3", "string expected, got no value"},
  {function() return pack.pack("A5", string.rep("x", 2000), "a", "b") end, "#5", "string expected, got no value"},
  {function() return pack.pack("Ab", string.rep("x", 5000)) end, "#3", "number expected, got no value"},
  {function() return pack.unpack(1) end, "#2", "string expected"},
  {function() return pack.pack("p", string.rep("x", 256)) end, "#2", "too long"},
  {function() return pack.pack("P", string.rep("x", 65536)) end, "#2", "too long"},
}
for i, c in ipairs(bad) do
  local ok, err = pcall(c[1])
  assert(not ok and err:find("bad argument " .. c[2], 1, true) and err:find(c[3], 1, true), "bad " .. i .. ": " .. tostring(err))
end
assert(#pack.pack("p", string.rep("x", 255)) == 256)
assert(#pack.pack("P", string.rep("x", 65535)) == 65537)
print("ok")
