-- uart: argument checks and messages (reading real bytes is the end-to-end
-- test's: a pty on UART 2).
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

assert(uart.PAR_EVEN == 0 and uart.PAR_ODD == 1 and uart.PAR_NONE == 2)
assert(uart.STOP_1 == 0 and uart.STOP_1_5 == 1 and uart.STOP_2 == 2)
assert(uart.NO_TIMEOUT == 0 and uart.INF_TIMEOUT == -1)

for _, c in ipairs{
  {"uart 5 does not exist", uart.setup, 5, 9600, 8, uart.PAR_NONE, uart.STOP_1},
  {"uart -1 does not exist", uart.write, -1, "x"},
  {"uart 7 does not exist", uart.read, 7},            -- before the format is read
  {"uart 9 does not exist", uart.getchar, 9},
  {"baud rate must be positive", uart.setup, 0, 0, 8, uart.PAR_NONE, uart.STOP_1},
  {"number expected", uart.setup, 0, 9600},
  {"invalid max size", uart.read, 0, -1},
  {"invalid format", uart.read, 0, "*x"},
  {"invalid format", uart.read, 0, "*l2"},
  {"invalid format", uart.read, 0, ""},
  {"string expected", uart.read, 0, {}},
  {"invalid timeout value", uart.read, 0, "*l", -2},
  {"invalid timeout value", uart.getchar, 0, -5},
  {"number expected", uart.read, 0, "*l", 1000},      -- a timed read needs its timer
  {"timer 7 does not exist", uart.read, 0, "*l", 1000, 7},
  {"timer 36 does not exist", uart.getchar, 0, 10, 36},
  {"string expected", uart.write, 0, {}},
  {"invalid number", uart.write, 0, 256},
  {"invalid number", uart.write, 0, -1},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
end

assert(uart.setup(0, 115200, 8, uart.PAR_NONE, uart.STOP_1) == 1)
-- nothing attached to UART 0: a read that does not wait gets nothing at once
assert(uart.getchar(0, 0) == "")
assert(uart.getchar(0, 100, 1) == "")
assert(uart.read(0, "*l", 0) == "" and uart.read(0, "*n", 0) == 0 and uart.read(0, 5, 0) == "")
assert(uart.read(0, "*s", 1000, tmr.VIRT0) == "")
uart.write(0, 65, "BC", "", "\0")
print("uart ok")
