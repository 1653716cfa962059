-- Every function that takes or returns one value per argument or result,
-- with 250 of them: each result comes back whole, nothing overruns the Lua
-- stack (the sanitizer build runs this too).
local N = 250

local function rep(v, n)
  local t = {}
  for i = 1, n do t[i] = v end
  return t
end

local function all_equal(want, n, ...)
  assert(select("#", ...) == n, "got " .. select("#", ...) .. " values, expected " .. n)
  for i = 1, n do assert(select(i, ...) == want, "value " .. i) end
end

-- pio: 250 pins and ports in, 250 levels out
local pins, ports = rep(pio.PA_1, N), rep(pio.PB, N)
pio.pin.setdir(pio.OUTPUT, unpack(pins))
pio.pin.sethigh(unpack(pins))
all_equal(1, N, pio.pin.getval(unpack(pins)))
pio.pin.setval(0, unpack(pins))
all_equal(0, N, pio.pin.getval(unpack(pins)))
pio.pin.setpull(pio.NOPULL, unpack(pins))
pio.port.setdir(pio.OUTPUT, unpack(ports))
pio.port.setval(0x1234, unpack(ports))
all_equal(0x1234, N, pio.port.getval(unpack(ports)))
pio.port.sethigh(unpack(ports))
pio.port.setlow(unpack(ports))
pio.port.setpull(pio.NOPULL, unpack(ports))
all_equal(0, N, pio.port.getval(unpack(ports)))

-- bit: 250 operands
assert(bit.bor(unpack(rep(6, N))) == 6 and bit.band(unpack(rep(6, N))) == 6 and bit.bxor(unpack(rep(1, N))) == 0)
assert(bit.set(0, unpack(rep(3, N))) == 8 and bit.clear(15, unpack(rep(3, N))) == 7)

-- pack: 250 items each way
local packed = pack.pack("b" .. N, unpack(rep(7, N)))
assert(#packed == N)
local res = {pack.unpack(packed, "b" .. N)}
assert(#res == N + 1 and res[1] == N + 1 and res[N + 1] == 7)
all_equal("xy", N, select(2, pack.unpack(string.rep("xy", N), "A2" .. string.rep("A2", N - 1))))

-- output functions: 250 pieces
uart.write(0, unpack(rep("", N)))
term.print(unpack(rep("", N)))
spi.setup(1, spi.MASTER, 1000000, 0, 0, 8)
spi.write(1, unpack(rep(0, N)))
assert(#spi.readwrite(1, unpack(rep(0, N))) == N)

-- the engine's own libraries
all_equal(7, N, unpack(rep(7, N)))
all_equal(7, N, select(1, unpack(rep(7, N))))
all_equal(97, N, string.byte(string.rep("a", N), 1, -1))
assert(#string.char(unpack(rep(97, N))) == N)
local co = coroutine.create(function(...) return coroutine.yield(...) end)
all_equal(true, N + 1, coroutine.resume(co, unpack(rep(true, N))))
all_equal(true, N + 1, coroutine.resume(co, unpack(rep(true, N))))
local wrapped = coroutine.wrap(function(...) return ... end)
all_equal(5, N, wrapped(unpack(rep(5, N))))
all_equal(true, N + 1, pcall(unpack, rep(true, N)))
print("many values ok")
