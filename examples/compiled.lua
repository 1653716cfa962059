-- compiled.lua: a program to precompile with kivoc (a chunk loads faster
-- and needs no compiler memory on the board).
--
-- It builds a table of CRC-16 check values of a few strings with the crc
-- module and prints them; the chunk behaves exactly as the source does.
--
-- Run it:
--   build/host/kivoc -o build/compiled.lc examples/compiled.lua
--   simulated board:  build/host/kivo --lua build/compiled.lc
--   emulated board:   tools/kivo-send /dev/pts/N build/compiled.lc
--   keep it on the card: tools/kivo-send --save /mmc/compiled.lc /dev/pts/N build/compiled.lc
--   (then at the prompt: dofile("/mmc/compiled.lc"), or require("compiled"))
local words = {"", "123456789", "Kivo", string.rep("x", 100)}
local sums = {}
for i, w in ipairs(words) do
  sums[i] = crc.calc(w)
  local shown = #w > 10 and w:sub(1, 8) .. "..." or w
  print(string.format("crc of %-14s 0x%04X", "\"" .. shown .. "\"", sums[i]))
end
assert(sums[2] == 0xD64E, "the check value of 123456789")
return sums
