-- A client whose first answer breaks off and then comes late: that call
-- fails, the rest of its answer is dropped, the next calls are in step.
uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)
local h = assert(rpc.connect(2, 1, 0))
print("first: " .. select(2, pcall(h.f)))
for i = 1, 3 do
  local ok, r = pcall(h.f)
  print("call " .. i .. ": " .. tostring(ok) .. " " .. tostring(r))
end
print("late done")
