-- cpu: interrupt switches, clock, and raw memory access.
assert(cpu.clock() == 72000000)

-- Interrupts can be switched globally; a source argument is refused.
cpu.cli(); cpu.sei(); cpu.hw_cli(); cpu.hw_sei()
for _, name in ipairs{"cli", "sei", "hw_cli", "hw_sei"} do
  local ok, err = pcall(cpu[name], 1)
  assert(not ok and err:find("Lua interrupt support not available.", 1, true), name)
end

for _, call in ipairs{
  function() return cpu.r8() end,
  function() return cpu.r32("x") end,
  function() return cpu.w16(0) end,
} do
  local ok, err = pcall(call)
  assert(not ok and err:find("number expected", 1, true), err)
end

-- Memory access needs an address the integer type can hold: on a 32-bit
-- board whose memory is real (the chip, the emulated board: address 0 reads)
-- a live table's own block serves. The simulator maps only a model of the
-- board's SRAMs, whatever the host's pointer width. Every word changed is
-- restored in the next statement, and nothing allocates in between (calls of
-- the same shape run first, so the stack needs no growth there either).
local hex = tostring({}):match("0x(%x+)")
if hex and #hex <= 8 and pcall(cpu.r32, 0) then
  local t = {}
  local a = tonumber(tostring(t):match("0x(%x+)"), 16)
  local old = cpu.r32(a)
  cpu.w32(a, old)
  assert(cpu.r32(a) == old)
  -- little-endian widths, unsigned below 32 bits
  assert(cpu.r8(a) == bit.band(old, 0xFF))
  assert(cpu.r8(a + 3) == bit.rshift(old, 24))
  assert(cpu.r16(a) == bit.band(old, 0xFFFF))
  assert(cpu.r16(a + 2) == bit.rshift(old, 16))
  cpu.w8(a, 0x1FF); local v8 = cpu.r32(a); cpu.w32(a, old)
  cpu.w16(a, 0x1ABCD); local v16 = cpu.r32(a); cpu.w32(a, old)
  cpu.w32(a, -1); local r8, r16, r32 = cpu.r8(a), cpu.r16(a), cpu.r32(a); cpu.w32(a, old)
  assert(v8 == bit.bor(bit.band(old, bit.bnot(0xFF)), 0xFF))      -- only the low byte, low 8 bits
  assert(v16 == bit.bor(bit.band(old, bit.bnot(0xFFFF)), 0xABCD))
  assert(r8 == 255 and r16 == 65535 and r32 == -1)
else
  -- The simulator maps a model of the board's two SRAMs; any other address,
  -- or an access running past their ends, is an error, not a crash.
  for _, a in ipairs{0x20000000, 0x2000FFFC, 0x68000000, 0x6807FFFC} do
    cpu.w32(a, 0x12345678)
    assert(cpu.r32(a) == 0x12345678 and cpu.r8(a + 3) == 0x12 and cpu.r16(a + 1) == 0x3456)
    cpu.w8(a, 0x1FF); cpu.w16(a + 2, -1)
    assert(cpu.r32(a) == -0xA901)  -- FFFF56FF
  end
  for _, c in ipairs{
    {"00000000", cpu.r32, 0}, {"08000000", cpu.r8, 0x08000000}, {"40010C0C", cpu.w32, 0x40010C0C, 1},
    {"2000FFFF", cpu.r16, 0x2000FFFF}, {"2000FFFD", cpu.r32, 0x2000FFFD}, {"20010000", cpu.w8, 0x20010000, 0},
    {"6807FFFE", cpu.r32, 0x6807FFFE}, {"FFFFFFFF", cpu.r8, -1},
  } do
    local ok, err = pcall(c[2], c[3], c[4])
    assert(not ok and err:find("no memory at address 0x" .. c[1] .. " on this board", 1, true), err)
  end
end
print("ok")
