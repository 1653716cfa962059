-- Coroutines: resume, yield, status, wrap and their errors.
require("helpers")

local log = {}
local co = coroutine.create(function(a, b)
  log[#log + 1] = coroutine.status(coroutine.running())
  local c, d = coroutine.yield(a + b, a - b)
  local e = coroutine.yield(c * d)
  return e, "end"
end)
eq(coroutine.status(co), "suspended")
local ok, s, dif = coroutine.resume(co, 5, 3)
assert(ok); eq(s, 8); eq(dif, 2)
eq(log[1], "running")
local ok2, p = coroutine.resume(co, 4, 5)
eq(p, 20)
local ok3, r1, r2 = coroutine.resume(co, "last")
eq(r1, "last"); eq(r2, "end")
eq(coroutine.status(co), "dead")
local okd, msg = coroutine.resume(co)
eq(okd, false); eq(msg, "cannot resume dead coroutine")
eq(coroutine.running(), nil, "main thread")

-- normal status: a coroutine that resumed another
local outer
outer = coroutine.create(function()
  local inner = coroutine.create(function() return coroutine.status(outer) end)
  return select(2, coroutine.resume(inner))
end)
eq(select(2, coroutine.resume(outer)), "normal")

-- wrap: a generator
local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
eq(gen() + gen() + gen(), 6)
gen()
expect_error("cannot resume dead coroutine", gen)

-- errors inside a coroutine end it and come back from resume
local bad = coroutine.create(function() local x = nil; return x.f end)
local okb, eb = coroutine.resume(bad)
eq(okb, false); assert(eb:find(error_text("attempt to index local 'x' (a nil value)"), 1, true), eb)
eq(coroutine.status(bad), "dead")
expect_error("boom", coroutine.wrap(function() error("boom") end))

-- yielding across a native call boundary is refused
local across = coroutine.create(function() pcall(coroutine.yield, 1) end)
local oka, ea = coroutine.resume(across)
eq(oka, true)
local cb = coroutine.create(function()
  table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end)
end)
local okc, ec = coroutine.resume(cb)
eq(okc, false)
assert(ec:find("attempt to yield across metamethod/C-call boundary", 1, true), ec)
expect_error("attempt to yield across metamethod/C-call boundary", coroutine.yield)

-- only Lua functions become coroutines
expect_error("Lua function expected", coroutine.create, print)
expect_error("Lua function expected", coroutine.wrap, string.len)
expect_error("coroutine expected", coroutine.resume, {})

-- a coroutine keeps its locals and upvalues across many yields
local acc = coroutine.wrap(function()
  local total = 0
  while true do total = total + coroutine.yield(total) end
end)
acc()
for i = 1, 1000 do acc(i) end
eq(acc(0), 500500)

-- resumes nest up to the native depth limit
local function nest(n)
  local c = coroutine.create(function() return nest(n + 1) end)
  local okn, v = coroutine.resume(c)
  if not okn then return v end
  return v
end
local nestmsg = nest(1)
assert(tostring(nestmsg):find("C stack overflow", 1, true), tostring(nestmsg))
print("coroutines ok")
