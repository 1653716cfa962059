-- The calling end of the end-to-end test: every request, every value type,
-- nested tables, functions that run on the other side, remote errors.
if not (arg and arg[1] == "raw") then uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1) end
local h = assert(rpc.connect(2, 1, 0))
local function same(a, b, path)
  path = path or "value"
  assert(type(a) == type(b), path .. ": " .. type(a) .. " vs " .. type(b))
  if type(a) ~= "table" then assert(a == b, path .. ": " .. tostring(a) .. " vs " .. tostring(b)) return end
  for k, v in pairs(a) do same(v, b[k], path .. "." .. tostring(k)) end
  for k in pairs(b) do assert(a[k] ~= nil, path .. ": extra key " .. tostring(k)) end
end

assert(h.add(2, 3) == 5)
assert(h.x:get() == 5)
assert(h.t.a.b:get() == 1)
same(h.t:get(), {a = {b = 1}, list = {10, 20, 30}})
assert(h.nothing:get() == nil)

-- every value type, both ways
local nested = {name = "n", deep = {deeper = {deepest = {1, 2, {3}}}}, [7] = false, flag = true}
local r = {h.echo(nil, true, false, 0, -1, 2147483647, -2147483647 - 1, "", "a\0b", nested)}
same(r, {nil, true, false, 0, -1, 2147483647, -2147483647 - 1, "", "a\0b", nested})
assert(select("#", h.echo(nil, nil)) == 2)
local big = string.rep("0123456789abcdef", 512)
assert(h.echo(big) == big)

-- functions run on the other side, and come back
assert(h.apply(function(p, q) return p * q + 1 end, 6, 7) == 43)
local back = h.echo(function(v) return v .. "!" end)
assert(back("hi") == "hi!")

-- remote errors arrive as Lua errors
local ok, err = pcall(function() return h.fail("remote boom") end)
assert(not ok and err == "remote boom", tostring(err))
ok, err = pcall(function() return h.nofunc(1) end)
assert(not ok and err == "undefined function: nofunc", tostring(err))
ok, err = pcall(function() return h.t.a(1) end)
assert(not ok and err == "undefined function: t.a", tostring(err))

-- assignments, of globals and of fields
h.y = 42
assert(h.y:get() == 42)
h.t.k = "v"
assert(h.t.k:get() == "v")

-- the board's platform data, and a helper naming the peer's own x
assert(h.pd.board() == "STM3210E-EVAL")
assert(h.echo(h.x) == 5)

-- an error handler instead of Lua errors
local seen
rpc.on_error(function(m) seen = m end)
assert(select("#", h.fail("handled")) == 0 and seen == "handled")
rpc.on_error(nil)

for _ = 1, 20 do h.count() end
assert(h.count() == 21)
h.done = true
print("client ok")
