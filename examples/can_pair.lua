-- can_pair.lua: two boards exchange CAN frames (the can module).
--
-- Start it on two boards on one bus, one as "ping" and one as "pong".
-- The ping board sends a frame with identifier 0x100 and a counter; the
-- pong board answers each one with identifier 0x101 and the counter
-- doubled. Both print what they receive; ping checks every answer.
--
-- Run it:
--   simulated boards: two processes that share a bus directory:
--       build/host/kivo --can /tmp/bus --lua examples/can_pair.lua pong &
--       build/host/kivo --can /tmp/bus --lua examples/can_pair.lua ping
--   STM3210E-EVAL:    CAN on PB8 (RX) and PB9 (TX) through the board's
--                     transceiver; set ROLE below and send it with
--                     tools/kivo-send to each board.
-- Ping sends ROUNDS frames (5 by default) and stops; pong stops after
-- answering them, or after 10 s without a frame.
local ROLE = (...) or "ping"
local ROUNDS = tonumber((select(2, ...))) or 5
local RATE = 250000
local PING, PONG = 0x100, 0x101

print("can at " .. can.setup(0, RATE) .. " bit/s as " .. ROLE)

-- The counter in a frame's data (a 4-byte little-endian integer).
local function counter(data) return select(2, pack.unpack(data, "<i")) end

-- Waits up to `ms` milliseconds for a frame with identifier `want`.
local function receive(want, ms)
  for _ = 1, ms do
    local id, _, data = can.recv(0)
    if id == want then return counter(data) end
    tmr.delay(0, 1000)
  end
end

if ROLE == "pong" then
  -- Answers every frame (ping repeats one that got no answer in time).
  repeat
    local n = receive(PING, 10000)
    if not n then break end
    print("pong got " .. n)
    can.send(0, PONG, can.ID_STD, pack.pack("<i", n * 2))
  until n == ROUNDS
else
  for n = 1, ROUNDS do
    -- The other board may still be starting: send until it answers.
    local back
    for _ = 1, 50 do
      can.send(0, PING, can.ID_STD, pack.pack("<i", n))
      repeat back = receive(PONG, 200) until back == nil or back == 2 * n
      if back then break end
    end
    print("ping " .. n .. " -> " .. assert(back, "no answer"))
  end
end
print(ROLE .. " done")
