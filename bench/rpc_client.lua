-- Calling end of the RPC benchmark: arg[1] "paced" or "raw", arg[2] the
-- work: "calls N" (h.add(i, 1) N times) or "string N" (N sends of a 64 KB
-- string to h.sink). Prints the heap in use at the end (bytes).
if arg[1] == "paced" then uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1) end
local h = assert(rpc.connect(2, 1, 0))
local what, n = arg[2], tonumber(arg[3])
if what == "calls" then
  local add = h.add
  for i = 1, n do assert(add(i, 1) == i + 1) end
elseif what == "string" then
  local s = string.rep("0123456789abcdef", 4096)
  local sink = h.sink
  for _ = 1, n do assert(sink(s) == 65536) end
end
h.done = true
print("heap " .. collectgarbage("count") .. " bytes")
