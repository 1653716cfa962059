-- pio: name lookup, pin and port operations read back through the pins,
-- and every message of the argument checks.
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

-- names: {key, code or false for nil}
for _, c in ipairs{
  {"PA_0", 0}, {"PG_15", 207}, {"PB_7", 39}, {"PB_07", 39}, {"PA", 16384}, {"PG", 16576},
  {"PA_+4", 4}, {"PA_ 4", 4}, {"PA_-0", 0},
  {"PH", false}, {"PH_1", false}, {"PA_16", false}, {"PA5", false}, {"pa_1", false}, {"P", false},
  {"PORT", false}, {"PA_", false}, {"PA_1x", false}, {"PA_-1", false},
  {"PA_99999999999999999999", false}, {"PA_00000000000000000004", 4}, {"PZ", false}, {"P_1", false},
} do
  local want = c[2] or nil
  assert(pio[c[1]] == want, c[1] .. ": " .. tostring(pio[c[1]]))
end
assert(pio[5] == nil)
expect_error("string expected", function() return pio[{}] end)
assert(getmetatable(pio) == pio)
assert(pio.INPUT == 1 and pio.OUTPUT == 0 and pio.PULLUP == 5 and pio.PULLDOWN == 6 and pio.NOPULL == 7)

local a, b = pio.decode(pio.PC_3) assert(a == 2 and b == 3)
a, b = pio.decode(pio.PC) assert(a == 2 and b == 0)
a, b = pio.decode(-1) assert(a == 15 and b == 31)  -- no validation

-- no arguments: nothing happens, nothing comes back
assert(select('#', pio.pin.sethigh()) == 0 and select('#', pio.pin.getval()) == 0)
assert(select('#', pio.port.getval()) == 0)

-- outputs read back their latch; a pin named twice is set once
pio.pin.setdir(pio.OUTPUT, pio.PA_1, pio.PA_4, pio.PB_0)
pio.pin.sethigh(pio.PA_1, pio.PA_4, pio.PB_0, pio.PA_1)
local x, y, z = pio.pin.getval(pio.PA_1, pio.PA_4, pio.PB_0)
assert(x == 1 and y == 1 and z == 1)
pio.pin.setval(0, pio.PA_4)
assert(pio.pin.getval(pio.PA_4) == 0 and pio.pin.getval(pio.PA_1) == 1)
pio.pin.setlow(pio.PA_1, pio.PB_0)
assert(pio.pin.getval(pio.PA_1) == 0 and pio.pin.getval(pio.PB_0) == 0)

-- ports: the value written is read back from the latch, in argument order
pio.port.setdir(pio.OUTPUT, pio.PC, pio.PB)
pio.port.setval(0x1234, pio.PC)
pio.port.setval(0xA5, pio.PB)
local c, d = pio.port.getval(pio.PC, pio.PB)
assert(c == 0x1234 and d == 0xA5, c .. " " .. d)
pio.port.sethigh(pio.PC) assert(pio.port.getval(pio.PC) == 0xFFFF)
pio.port.setlow(pio.PC) assert(pio.port.getval(pio.PC) == 0)
assert(pio.pin.getval(pio.PC_3) == 0)

-- an input with a pull reads its pull (nothing drives it)
pio.pin.setdir(pio.INPUT, pio.PE_4)
pio.pin.setpull(pio.PULLUP, pio.PE_4) assert(pio.pin.getval(pio.PE_4) == 1)
pio.pin.setpull(pio.PULLDOWN, pio.PE_4) assert(pio.pin.getval(pio.PE_4) == 0)
pio.port.setpull(pio.PULLUP, pio.PF) assert(pio.pin.getval(pio.PF_11) == 1)

-- the board keeps the external memory bus (ports D to G) and the console
-- (PA2, PA3) for itself, on every port alike: no names, no pin operations,
-- and whole-port operations leave them as they were
for _, name in ipairs{"PA_2", "PA_3", "PD_0", "PD_15", "PE_7", "PF_0", "PF_12", "PG_10"} do
  assert(pio[name] == nil, name)
end
assert(pio.PD_2 == 98 and pio.PE_6 == 134 and pio.PF_11 == 171 and pio.PG_15 == 207 and pio.PA_4 == 4)
expect_error("invalid pin", pio.pin.sethigh, 3 * 32 + 14)
expect_error("invalid pin", pio.pin.getval, 2)
pio.port.setdir(pio.OUTPUT, pio.PD, pio.PG)
pio.port.setval(0xFFFF, pio.PD) assert(pio.port.getval(pio.PD) == 0x00CC)
pio.port.sethigh(pio.PG) assert(pio.port.getval(pio.PG) == 0xFBC0)
pio.port.setval(0x0101, pio.PG) assert(pio.port.getval(pio.PG) == 0x0100)

-- checks come before any change: {message, function, args...}
pio.pin.setlow(pio.PA_1)
for i, c in ipairs{
  {"invalid pin", pio.pin.sethigh, pio.PA_1, pio.PA},
  {"invalid pin", pio.pin.sethigh, pio.PA_1, 208},
  {"invalid pin", pio.pin.sethigh, pio.PA_1, 16},         -- PA_16
  {"invalid pin", pio.pin.sethigh, pio.PA_1, -1},
  {"invalid pin", pio.pin.sethigh, pio.PA_1, 0x10001},    -- bits outside a code
  {"invalid pin", pio.pin.getval, pio.PA},
  {"invalid port", pio.port.setval, 5, pio.PA_1},
  {"invalid port", pio.port.getval, pio.PA, 0x4000 + 7 * 32},
  {"invalid port", pio.port.sethigh, 0x4001},
  {"invalid pin value", pio.pin.setval, 2, pio.PA_1},
  {"invalid pin value", pio.pin.setval, -1, pio.PA_1},
  {"invalid direction", pio.pin.setdir, 3, pio.PA_1},
  {"invalid direction", pio.port.setdir, -1, pio.PA},
  {"invalid pull type", pio.pin.setpull, 4, pio.PA_1},
  {"invalid pull type", pio.port.setpull, 8, pio.PA},
  {"number expected", pio.pin.sethigh, pio.PA_1, "x"},
  {"number expected", pio.pin.setval, nil, pio.PA_1},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
  assert(pio.pin.getval(pio.PA_1) == 0, "case " .. i .. " changed a pin")
end
print("pio ok")
