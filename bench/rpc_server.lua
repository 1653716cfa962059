-- Serving end of the RPC benchmark: serves until the client sets done.
if arg[1] == "paced" then uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1) end
function add(a, b) return a + b end
function sink(s) return #s end
local sh = rpc.listen(2, 1, 0)
print("serving")
while not done do rpc.dispatch(sh) end
