-- The serving end of the end-to-end test: globals for the client to call,
-- fetch and assign, served one step at a time until the client sets done.
-- arg[1]: "paced" sets UART 2 up at 115200 baud (the default), "raw"
-- leaves the host line unpaced.
if not (arg and arg[1] == "raw") then uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1) end
x = 5
t = {a = {b = 1}, list = {10, 20, 30}}
function add(a, b) return a + b end
function echo(...) return ... end
function fail(m) error(m, 0) end
function apply(f, ...) return f(...) end
function count() calls = (calls or 0) + 1 return calls end
local sh = rpc.listen(2, 1, 0)
print("serving")
while not done do rpc.dispatch(sh) end
print("served " .. tostring(calls or 0) .. " counted calls")
