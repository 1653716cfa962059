-- can: identifiers, frame checks, a board alone on the bus (no node
-- acknowledges, so three frames fill the mailboxes), and nothing to receive.
dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error

assert(can.ID_STD == 0 and can.ID_EXT == 1)
for _, c in ipairs{
  {"can 1 does not exist", can.setup, 1, 125000},
  {"can -1 does not exist", can.recv, -1},
  {"can 1 does not exist", can.send, 1},
  {"message exceeds max length", can.send, 0, 0x123, can.ID_STD, "123456789"},
  {"invalid identifier type", can.send, 0, 0x123, 2, ""},
  {"invalid identifier", can.send, 0, 0x800, can.ID_STD, ""},
  {"invalid identifier", can.send, 0, 0x20000000, can.ID_EXT, ""},
  {"invalid identifier", can.send, 0, -1, can.ID_EXT, ""},
  {"string expected", can.send, 0, 0x123, can.ID_STD},
} do
  expect_error(c[1], c[2], select(3, unpack(c)))
end

-- {asked, obtained}
for _, c in ipairs{{125000, 125000}, {300000, 250000}, {50000, 100000}, {0, 100000},
                   {2000000, 1000000}, {500000, 500000}, {999999, 500000}} do
  assert(can.setup(0, c[1]) == c[2], c[1])
end

assert(select('#', can.recv(0)) == 0)
assert(can.send(0, 0x123, can.ID_STD, "") == true)
assert(can.send(0, 0x1FFFFFFF, can.ID_EXT, "12345678") == true)
assert(can.send(0, 0x7FF, can.ID_STD, "x") == true)
local ok, msg = can.send(0, 1, can.ID_STD, "lost")
assert(ok == nil and msg == "no free transmit mailbox")
can.setup(0, 125000)  -- resetting the controller empties the mailboxes
assert(can.send(0, 1, can.ID_STD, "again") == true)
print("can ok")
