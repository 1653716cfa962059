-- spi: set-up checks in their order, the clock the prescaler gives, and
-- word exchanges on SPI 1, which loops back with no device selected.
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

assert(spi.MASTER == 1 and spi.SLAVE == 0)
for _, c in ipairs{
  {"spi 2 does not exist", spi.setup, 2},
  {"spi -1 does not exist", spi.write, -1, 1},
  {"spi 2 does not exist", spi.sson, 2},
  {"invalid type (only spi.MASTER is supported)", spi.setup, 0, spi.SLAVE},
  {"invalid type (only spi.MASTER is supported)", spi.setup, 0, 2, "not read"},
  {"clock must be positive", spi.setup, 0, spi.MASTER, 0, 0, 0, 8},
  {"invalid clock polarity.", spi.setup, 0, spi.MASTER, 1000000, 2, 0, 8},
  {"invalid clock phase.", spi.setup, 0, spi.MASTER, 1000000, 0, -1, 8},
  {"bad argument #6", spi.setup, 0, spi.MASTER, 1000000, 0, 0},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
end

-- {id, asked, obtained}: the bus clock (72 MHz for 0, 36 for 1) / 2 .. 256,
-- at most the chip's 18 MHz
for _, c in ipairs{{0, 1000000, 562500}, {1, 1000000, 562500}, {0, 100, 281250},
                   {0, 36000000, 18000000}, {0, 100000000, 18000000}, {0, 0x7fffffff, 18000000},
                   {1, 0x7fffffff, 18000000}, {1, 18000000, 9000000}} do
  assert(spi.setup(c[1], spi.MASTER, c[2], 0, 0, 8) == c[3], c[1] .. ":" .. c[2])
end

spi.setup(1, spi.MASTER, 1000000, 0, 0, 8)
spi.sson(1) spi.ssoff(1)
local t = spi.readwrite(1, 0x55, "AB", 7, "12")
assert(#t == 5 and t[1] == 0x55 and t[2] == 65 and t[3] == 66 and t[4] == 7 and t[5] == 12)
assert(#spi.readwrite(1) == 0)
assert(select('#', spi.write(1, "a", 1, 2, nil, {}, true)) == 0)
t = spi.readwrite(1, 0x1234)                 -- 8-bit words: the low byte
assert(t[1] == 0x34)
spi.setup(1, spi.MASTER, 1000000, 1, 1, 16)
assert(spi.readwrite(1, 0x1234)[1] == 0x1234)
print("spi ok")
