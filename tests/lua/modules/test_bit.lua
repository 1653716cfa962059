-- bit: 32-bit patterns, variadic folds, and the count-modulo-256 rule.
local MIN = bit.bit(31)   -- the most negative integer
local cases = {
  {"bnot", {0}, -1},
  {"bnot", {-1}, 0},
  {"band", {0xF0, 0x3C}, 0x30},
  {"band", {-1, 0xFF, 0x3C}, 0x3C},
  {"bor", {1}, 1},
  {"bor", {1, 2, 4, 8}, 15},
  {"bxor", {0xFF, 0x0F, 0x01}, 0xF1},
  {"lshift", {1, 31}, MIN},
  {"lshift", {1, 32}, 0},
  {"lshift", {1, 256}, 1},          -- 256 is taken as 0
  {"lshift", {1, 257}, 2},
  {"lshift", {3, -1}, 0},           -- low byte 255: shifts everything out
  {"rshift", {-1, 28}, 15},
  {"rshift", {MIN, 31}, 1},
  {"rshift", {-1, 32}, 0},
  {"arshift", {-16, 2}, -4},
  {"arshift", {MIN, 31}, -1},
  {"arshift", {MIN, 40}, -1},       -- 32..255 act like 31
  {"arshift", {0x40000000, 100}, 0},
  {"arshift", {16, 2}, 4},
  {"bit", {0}, 1},
  {"bit", {31}, MIN},
  {"bit", {32}, 0},
  {"bit", {256}, 1},
  {"set", {0, 0, 3}, 9},
  {"set", {5}, 5},
  {"set", {0, 31, 32}, MIN},
  {"clear", {15, 0, 1}, 12},
  {"clear", {-1, 31}, 0x7FFFFFFF},
  {"clear", {7, 40}, 7},
  {"isset", {4, 2}, true},
  {"isset", {4, 1}, false},
  {"isset", {-1, 32}, false},
  {"isset", {-1, 287}, true},       -- 287 % 256 = 31
  {"isclear", {4, 2}, false},
  {"isclear", {4, 33}, true},
}
for i, c in ipairs(cases) do
  local got = bit[c[1]](unpack(c[2]))
  assert(got == c[3], "case " .. i .. " bit." .. c[1] .. ": got " .. tostring(got))
end

-- every argument is an integer, the first one is required
for _, call in ipairs{
  function() return bit.band() end,
  function() return bit.bor(1, "x") end,
  function() return bit.lshift(1) end,
  function() return bit.set(0, {}) end,
  function() return bit.isset(1) end,
} do
  local ok, err = pcall(call)
  assert(not ok and err:find("bad argument #%d to '%a+' %(number expected"), err)
end
print("ok")
