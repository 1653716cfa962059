-- The coroutine library: entries in order; only Lua functions become
-- coroutines; values and errors pass through resume and wrap unchanged.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local names = {}
for k in pairs(coroutine) do names[#names + 1] = k end
assert(table.concat(names, " ") == "create resume running status wrap yield", table.concat(names, " "))

-- light functions, native closures and other values are refused
local native = coroutine.wrap(function() end)
for _, f in ipairs{print, string.rep, native, 1, {}} do
  expect_error("Lua function expected", coroutine.create, f)
  expect_error("Lua function expected", coroutine.wrap, f)
end
for _, f in ipairs{coroutine.resume, coroutine.status} do
  expect_error("coroutine expected", f, 1)
  expect_error("coroutine expected", f)
end

-- a coroutine resuming itself, nils and counts through wrap, error values
local self_co
self_co = coroutine.create(function() return coroutine.resume(self_co) end)
local r = {coroutine.resume(self_co)}
assert(r[1] == true and r[2] == false and r[3] == "cannot resume running coroutine")
local count = coroutine.wrap(function(...) local a, b = coroutine.yield(select("#", ...)) return a, b end)
assert(count(1, nil, nil) == 3)
local a, b = count(nil, 5)
assert(a == nil and b == 5)
local e = {code = 1}
local ok, got = pcall(coroutine.wrap(function() error(e) end))
assert(not ok and got == e)
ok, got = pcall(coroutine.wrap(function() error("plain", 0) end))
assert(not ok and got == "plain")
-- yielding from inside a light function callback is refused
local inner = coroutine.create(function() table.foreachi({1}, coroutine.yield) end)
local okc, msg = coroutine.resume(inner)
assert(not okc and msg:find("attempt to yield across metamethod/C-call boundary", 1, true), msg)
assert(coroutine.status(inner) == "dead")
print("ok")
