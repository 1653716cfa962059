-- rpc_host.lua: the computer's side of remote procedure calls: drives a
-- board that runs rpc_board.lua, over the host build's UART 2.
--
-- It calls the board's functions, reads and assigns its globals, and ends
-- the board's serving loop. The same program runs on a board, to drive
-- another board.
--
-- Run it (the board must be serving first; see rpc_board.lua):
--   build/host/kivo --uart 2=/tmp/rpc.sock --lua examples/rpc_host.lua
--   build/host/kivo --uart 2=/dev/ttyUSB0 --lua examples/rpc_host.lua
uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)
local board = assert(rpc.connect(2, 1, 0))

print("host: the board's platform is " .. board.pd.board())
print("host: LED level after 3 toggles: " .. board.blink(3))
print("host: blink calls so far: " .. board.readings.count:get())
board.readings.last = "set by the host"        -- an assignment on the board
print("host: readings.last = " .. board.readings.last:get())
print("host: " .. board.stop())
