-- crc: CRC-16 (poly 0x1021, MSB first) with optional init and final XOR.
local cases = {
  {{""}, 0},
  {{"", 0x1234, 0}, 0x1234},
  {{"", 0x12345, 0}, 0x2345},           -- only the low 16 bits of init count
  {{"", 0, 0x10000}, 0x10000},          -- every bit of xorout counts
  {{"", 0, -1}, -1},
  {{"123456789"}, 0xD64E},              -- CRC-16/GENIBUS check value
  {{"123456789", 0, 0}, 0x31C3},        -- CRC-16/XMODEM parameters
  {{"123456789", 0xFFFF, 0}, 0x29B1},   -- CRC-16/CCITT-FALSE parameters
  {{"\0", 0xFFFF, 0}, 0xE1F0},          -- a zero byte is data
  {{123}, nil},                         -- filled in below: same as "123"
}
cases[#cases][2] = crc.calc("123")
for i, c in ipairs(cases) do
  local got = crc.calc(unpack(c[1]))
  assert(got == c[2], "case " .. i .. ": " .. tostring(got))
end
assert(crc.calc("a\0b") ~= crc.calc("a"))

for i, c in ipairs{
  {function() return crc.calc(nil) end, "expecting string"},
  {function() return crc.calc({}) end, "expecting string"},
  {function() return crc.calc() end, "expecting string"},
  {function() return crc.calc("a", "x") end, "bad argument #2"},
  {function() return crc.calc("a", 1, {}) end, "bad argument #3"},
  {function() return crc.calc(nil, "x") end, "bad argument #2"},   -- options are read first
} do
  local ok, err = pcall(c[1])
  assert(not ok and err:find(c[2], 1, true), "error " .. i .. ": " .. tostring(err))
end
print("ok")
