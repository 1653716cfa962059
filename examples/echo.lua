-- echo.lua: an echo server on UART 1 with time-outs (the uart and tmr
-- modules).
--
-- UART 1 is the console, so the program answers what you type: each line
-- comes back in capitals. A line that stops half way is answered after two
-- seconds without a new character (the time-out counts per character);
-- after ten seconds with no input at all, or the line "bye", the program
-- ends. Nothing is echoed as you type (the program reads the port itself,
-- not through the line editor). To serve another port, set ID (UART 0 is
-- USART1 on PA9 and PA10; set it up with uart.setup first).
--
-- Run it:
--   simulated board:  make sim, then at the prompt: dofile("/semi/examples/echo.lua")
--                     (make sim SEMI=. maps the source tree to /semi)
--   emulated board:   tools/kivo-send /dev/pts/N examples/echo.lua, then type
--                     on the console (picocom /dev/pts/N)
--   STM3210E-EVAL:    the same on its serial port
local ID = 1
local TIMER = 1                  -- measures the time-outs
local CHAR_WAIT = 2000000        -- 2 s between the characters of a line
local IDLE_WAIT = 10000000       -- 10 s for the first character

-- One line: characters up to CR or LF, each within `wait` microseconds of
-- the one before; nil when nothing came at all.
local function read_line(wait)
  local chars = {}
  while true do
    local c = uart.getchar(ID, wait, TIMER)
    if c == "" then break end                  -- timed out
    if c == "\r" or c == "\n" then
      if #chars > 0 then break end             -- a line end (CR LF counts once)
    else
      chars[#chars + 1] = c
      wait = CHAR_WAIT                         -- the line has begun
    end
  end
  if #chars == 0 then return nil end
  return table.concat(chars)
end

print("echo: type a line (\"bye\" ends)")
while true do
  local line = read_line(IDLE_WAIT)
  if not line then
    print("echo: nothing for 10 s, bye")
    break
  end
  if line == "bye" then
    print("echo: bye")
    break
  end
  uart.write(ID, "echo: ", line:upper(), "\r\n")
end
