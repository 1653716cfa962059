-- kivo: collector mode and limit, version, history saving.
assert(kivo.EGC_NOT_ACTIVE == 0 and kivo.EGC_ON_ALLOC_FAILURE == 1)
assert(kivo.EGC_ON_MEM_LIMIT == 2 and kivo.EGC_ALWAYS == 4)
-- the runner may have chosen a collector mode: it is put back at the end
local mode0, limit0 = kivo.egc_mode(), kivo.egc_limit()
assert(kivo.version() == "trunk pos0.7")

-- {arguments, mode, limit}; the limits stay well above the heap in use
-- (whole kilobytes, so collectgarbage's figure below is exact)
local room = (collectgarbage("count") / 1024 + 64) * 1024
for i, c in ipairs{
  {{kivo.EGC_ON_MEM_LIMIT, room}, 2, room},
  {{0}, 0, 0},                     -- no second argument: no limit
  {{7, room * 2}, 7, room * 2},    -- mode bits are stored as given
  {{3, room + 4096}, 3, room + 4096},
} do
  kivo.egc_setup(unpack(c[1]))
  assert(kivo.egc_mode() == c[2] and kivo.egc_limit() == c[3], "setup " .. i)
end
-- the limit is the one collectgarbage sees (in kilobytes there)
assert(collectgarbage("getmemlimit") == room / 1024 + 4)

-- under a limit, garbage is collected and live data beyond it is refused
collectgarbage()
kivo.egc_setup(kivo.EGC_ON_MEM_LIMIT, collectgarbage("count") + 16384)
local t = {}
for i = 1, 200 do t[i % 5] = string.rep("x", 1000) .. i end
local ok, err = pcall(function()
  local keep = {}
  for i = 1, 100 do keep[i] = string.rep("y", 1000) .. i end
end)
assert(not ok and err:find("not enough memory", 1, true), tostring(err))
t = nil

-- every allocation preceded by a full collection still works
kivo.egc_setup(kivo.EGC_ALWAYS)
local s = {}
for i = 1, 20 do s[i] = tostring(i) end
assert(table.concat(s) == "1234567891011121314151617181920")
kivo.egc_setup(mode0, limit0)
assert(kivo.egc_mode() == mode0 and kivo.egc_limit() == limit0)

for _, call in ipairs{
  function() kivo.egc_setup() end,
  function() kivo.egc_setup("x") end,
  function() kivo.egc_setup(1, "x") end,
  function() kivo.save_history() end,
  function() kivo.save_history({}) end,
} do
  assert(not pcall(call))
end

-- nothing has been typed at the prompt: nothing is saved, no file appears
local name = "/semi/kivo_history_test.txt"
assert(select("#", kivo.save_history(name)) == 0)
assert(io.open(name, "r") == nil)
print("ok")
