-- rpc: argument checks and messages, and what needs no peer (the bytes on
-- the wire are the unit tests'; two boards talking are the end-to-end test's).
local function fails(msg, f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error: " .. msg)
  assert(err == msg or string.find(err, msg, 1, true), "got '" .. tostring(err) .. "', expected '" .. msg .. "'")
end

for _, c in ipairs{
  {"must have 3 args", rpc.connect, 2, 1},
  {"must have 3 args", rpc.listen},
  {"must have 3 args", rpc.server, 2, 1, 0, 0},
  {"must have 1 arg", rpc.close},
  {"must have 1 arg", rpc.peek, 1, 2},
  {"must have 1 arg", rpc.on_error},
  {"1st arg must be uart num", rpc.connect, "2", 1, 0},
  {"2nd arg must be timer num", rpc.connect, 2, nil, 0},
  {"uart 7 does not exist", rpc.connect, 7, 1, 0},
  {"timer 9 does not exist", rpc.connect, 2, 9, 0},
  {"invalid uart id", rpc.listen, 7, 1, 0},
  {"invalid timer id", rpc.listen, 2, 9, 0},
  {"invalid uart id", rpc.server, -1, 1, 0},
  {"1st arg must be uart num", rpc.listen, {}, 1, 0},
  {"arg must be handle", rpc.close, 5},
  {"arg must be handle", rpc.close, io.stdout},
  {"arg must be server handle", rpc.peek, 5},
  {"arg must be server handle", rpc.dispatch, {}},
  {"bad args", rpc.on_error, 5},
} do
  fails(c[1], c[2], select(3, unpack(c)))
end

-- The metatables are rotables registered under their names.
assert(type(debug.getregistry()["rpc.helper"]) == "romtable")
assert(type(debug.getregistry()["rpc.handle"]) == "romtable")

-- Names are made without a byte sent; a server handle peeks without a link.
local sh = rpc.listen(2, 1, 0)
assert(rpc.peek(sh) == 1)
rpc.close(sh)
assert(rpc.peek(sh) == 0)
fails("arg must be handle", rpc.close, rpc)

-- A handle with no peer: nothing answers the handshake (10 s), so it is not
-- made here; its metatable's naming rules are checked on a closed one in
-- the unit tests. on_error takes functions, light functions and nil.
rpc.on_error(print)
rpc.on_error(function() end)
rpc.on_error(nil)
print("rpc ok")
