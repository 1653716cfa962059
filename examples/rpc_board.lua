-- rpc_board.lua: the board's side of remote procedure calls (the rpc
-- module). Serves the host program rpc_host.lua over UART 2.
--
-- It offers a few globals to the peer: `readings` (a table the host reads
-- and changes), `blink(n)` that toggles the LED pin PB_8 n times and
-- returns its last level, and `stop()` that ends the serving loop. UART 2
-- is USART3 on PB10 (TX) and PB11 (RX) on the board.
--
-- Run it:
--   emulated board:   start QEMU with UART 2 on a socket (its third serial
--                     port: make run CONSOLE=pty adds none, so run
--                       qemu-system-arm -M mps2-an385 -nographic -kernel build/qemu/kivo.elf
--                         -monitor none -serial null -serial pty
--                         -serial unix:/tmp/rpc.sock,server=on,wait=off),
--                     send this program with tools/kivo-send, then run
--                       build/host/kivo --uart 2=/tmp/rpc.sock --lua examples/rpc_host.lua
--   STM3210E-EVAL:    send this program, wire USART3 to the computer through
--                     an RS-232 adapter, stty -F /dev/ttyUSB0 115200, then
--                       build/host/kivo --uart 2=/dev/ttyUSB0 --lua examples/rpc_host.lua
uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)

readings = {count = 0, last = nil}
local LED = pio.PB_8
pio.pin.setdir(pio.OUTPUT, LED)

function blink(n)
  for _ = 1, n do
    pio.pin.setval(1 - pio.pin.getval(LED), LED)
    tmr.delay(0, 50000)
  end
  readings.count = readings.count + 1
  return pio.pin.getval(LED)
end

local serving = true
function stop() serving = false return "stopping" end

local sh = rpc.listen(2, 1, 0)
print("board: serving on UART 2")
while serving do rpc.dispatch(sh) end
print("board: done after " .. readings.count .. " blink calls")
