-- Protected calls and Lua metamethods that the execution loop runs as
-- frames of its own: their results, their errors, their count of native
-- levels, and the messages at the native-call limit.
require("helpers")

-- pcall and xpcall give the status and the results the caller asks for
local function three() return 1, 2, 3 end
local function count(...) return select('#', ...) end
eq(count(pcall(three)), 4)
local a, b, c, d, e = pcall(three)
assert(a == true and b == 1 and c == 2 and d == 3 and e == nil)
local ok1 = pcall(three)
eq(ok1, true)
eq(select('#', xpcall(three, print)), 4)
local x1, x2, x3, x4, x5 = xpcall(three, print)
assert(x1 == true and x2 == 1 and x3 == 2 and x4 == 3 and x5 == nil)
local s, m, extra = pcall(error, "plain")          -- a native callee
assert(s == false and m == "plain" and extra == nil)
s, m, extra = pcall(function(p, q) error(p .. q, 0) end, "a", "b")
assert(s == false and m == "ab" and extra == nil)
eq(count(pcall(function() error({}) end)), 2)
s, m = xpcall(function() error("x", 0) end, function(msg) return "handled " .. msg end)
assert(not s and m == "handled x", m)
s, m = xpcall(function() error("x", 0) end, function() error("again") end)
assert(not s and m == "error in error handling", m)

-- the native function the loop stands in for is a level of its own, as it
-- is when it runs natively: in levels, in tracebacks, for error's level
local function where() return debug.getinfo(2, "nS") end
s, m = pcall(where)
assert(s and m.what == "C" and m.name == "pcall", m.name)
s, m = pcall(function() error("two", 2) end)
eq(m, "two")
local trace = select(2, xpcall(function() error("tb") end, debug.traceback))
assert(trace:find("[C]: in function 'xpcall'", 1, true), trace)
local ttb = setmetatable({}, {__tostring = function() return debug.traceback("at") end})
assert(tostring(ttb):find("[C]: in function 'tostring'", 1, true))

-- after an error the caller's frame goes on: its locals, upvalues closed by
-- the unwinding, and a loop of protected calls
local fs = {}
local function keep(i) local v = i * 10 fs[i] = function() return v end error("e" .. i, 0) end
for i = 1, 50 do
  local ok, msg = pcall(keep, i)
  assert(not ok and msg == "e" .. i)
end
eq(fs[7](), 70)
eq(fs[50](), 500)

-- a protected call deep in a Lua recursion (the stack and the call records
-- grow at the boundary), and the record limit reached inside one
local function deep(n) if n == 0 then return pcall(three) end return deep(n - 1) end
eq(select('#', deep(400)), 4)
local function down(n) return 1 + down(n + 1) end
-- (the board's heap ends first; in a coroutine, so that the stack it grew
-- goes with it and the tests below have the heap)
local sok, smsg = coroutine.wrap(function() return pcall(down, 1) end)()
assert(not sok and (smsg:find("stack overflow", 1, true) or smsg:find("not enough memory", 1, true)), smsg)
eq(count(pcall(three)), 4)

-- metamethods: their result lands where the instruction wants it
do
local log = {}
local mt = {}
mt.__index = function(t, k) return k .. "!" end
mt.__newindex = function(t, k, v) log[#log + 1] = k .. "=" .. v end
mt.__add = function(p, q) return "add" end
mt.__unm = function(p) return "unm" end
mt.__concat = function(p, q) return "cat" end
mt.__lt = function(p, q) return rawget(p, 1) < rawget(q, 1) end
mt.__eq = function(p, q) return rawget(p, 1) == rawget(q, 1) end
local o1 = setmetatable({1}, mt)
local o2 = setmetatable({2}, mt)
local o1b = setmetatable({1}, mt)
eq(o1.key, "key!")
o1.field = "v"
eq(log[1], "field=v")
eq(o1 + 1, "add")
eq(-o1, "unm")
eq(o1 .. "s", "cat")
eq("s" .. o1 .. "t", "scat")     -- the pair on the right first, at a native level
eq(o1 < o2, true)
eq(o2 < o1, false)
eq(o1 <= o2, true)               -- no __le: not (o2 < o1)
eq(o2 <= o1, false)
eq(o1 == o1b, true)
eq(o1 ~= o2, true)
local picked = (o1 < o2) and "yes" or "no"
eq(picked, "yes")
-- a metamethod that is a callable table, over a Lua or a native __call
local viacall = setmetatable({}, {__add = setmetatable({}, {__call = function(self, p, q) return 99 end}),
                                  __lt = setmetatable({}, {__call = rawequal})})
eq(viacall + 1, 99)
eq(viacall < viacall, false)
-- a metamethod that errors inside a protected call unwinds to it
mt.__index = function(t, k) error("no " .. k, 0) end
s, m = pcall(function() return o1.gone end)
assert(not s and m == "no gone", m)
end

-- tostring through a Lua __tostring gives exactly its first result
local ts = setmetatable({}, {__tostring = function() return "T", "extra" end})
eq(count(tostring(ts)), 1)
local t1, t2 = tostring(ts)
assert(t1 == "T" and t2 == nil)
eq(tostring(ts) .. "!", "T!")
eq(select('#', tostring(setmetatable({}, {}))), 1)

do
-- coroutines resumed from Lua: values both ways, their status, their end
local seen = {}
local co1 = coroutine.create(function(p, q)
  seen[#seen + 1] = coroutine.status(coroutine.running())
  local r = coroutine.yield(p + q, "y")
  local ok, e = pcall(function() error("inner", 0) end)   -- a boundary inside the coroutine
  seen[#seen + 1] = e
  local s2, v2 = coroutine.resume(coroutine.create(function(z) return z * 2 end), r)
  return v2, "done"
end)
eq(coroutine.status(co1), "suspended")
local r1, r2, r3 = coroutine.resume(co1, 1, 2)
assert(r1 == true and r2 == 3 and r3 == "y")
eq(coroutine.status(co1), "suspended")
r1, r2, r3 = coroutine.resume(co1, 21)
assert(r1 == true and r2 == 42 and r3 == "done", tostring(r2))
eq(coroutine.status(co1), "dead")
assert(seen[1] == "running" and seen[2] == "inner")
r1, r2 = coroutine.resume(co1)
assert(r1 == false and r2 == "cannot resume dead coroutine", r2)
-- an error ends the coroutine and is the resume's value
local co2 = coroutine.create(function() local x = nil; return x.y end)
r1, r2 = coroutine.resume(co2)
assert(r1 == false and r2:find("attempt to index", 1, true), r2)
eq(coroutine.status(co2), "dead")
assert(debug.traceback(co2):find("stack traceback", 1, true))
-- resumed by the loop and by the native resume in turn
local co3 = coroutine.create(function(v) for _ = 1, 4 do v = coroutine.yield(v + 1) end return "end" end)
local v = 0
for j = 1, 4 do
  local okj, w, _
  if j % 2 == 0 then okj, w = coroutine.resume(co3, v) else _, okj, w = pcall(coroutine.resume, co3, v) end
  assert(okj, w)
  v = w
end
eq(v, 4)
r1, r2 = coroutine.resume(co3, v)
assert(r1 == true and r2 == "end")
-- a wrapped coroutine: plain values, and its error raised again in the caller
local gen = coroutine.wrap(function(a) local b = coroutine.yield(a * 2) return b + 1 end)
eq(gen(4), 8)
eq(gen(9), 10)
local w1, w2 = pcall(gen)
assert(not w1 and w2:find("cannot resume dead coroutine", 1, true), w2)
local bad = coroutine.wrap(function() error("wrapped boom") end)
w1, w2 = pcall(function() return bad() end)
assert(not w1 and w2:find("wrapped boom", 1, true), w2)
-- errors along a chain of coroutines: caught inside one, ending another
do
local inner = coroutine.wrap(function() error("deep", 0) end)
local outer = coroutine.create(function()
  local okp, ep = pcall(function() local v = inner() return v end)
  coroutine.yield(okp, ep)
  local okr, er = coroutine.resume(coroutine.create(function()
    return coroutine.resume(coroutine.create(function() error("x", 0) end))
  end))
  return okr, er
end)
local o1, o2, o3 = coroutine.resume(outer)
assert(o1 == true and o2 == false and o3:find("deep$"), tostring(o3))   -- wrap adds the position
o1, o2, o3 = coroutine.resume(outer)
assert(o1 == true and o2 == true and o3 == false, tostring(o3))
eq(coroutine.status(outer), "dead")
end
local tbl = coroutine.wrap(function() error({code = 7}) end)
w1, w2 = pcall(tbl)
assert(not w1 and type(w2) == "table" and w2.code == 7)
end

-- a coroutine cannot yield across a Lua metamethod or a protected call
local ym = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end})
local co = coroutine.create(function() return ym.x end)
s, m = coroutine.resume(co)
assert(not s and m:find("attempt to yield across metamethod/C-call boundary", 1, true), m)
co = coroutine.create(function() return pcall(coroutine.yield, 1) end)
local r1, r2, r3 = coroutine.resume(co)
assert(r1 and r2 == false and r3:find("yield across", 1, true), tostring(r3))

-- gsub and sort hand their calls back to the loop: the results and counts
-- through every kind of callee (a Lua function, a variadic one, one that
-- tail-calls, a native one; with a hook set the calls nest as before), from
-- Lua and from a native caller, and a result long enough to spill the
-- buffer onto the stack between the calls
do
local function twice(c) return c .. c end
local function upper(c) return string.upper(c) end
local long = string.rep("ab", 150)
local cases = {
  -- subject, pattern, replacement, result, count
  {"abc", "%w", twice, "aabbcc", 3},
  {"abc", "%w", function(...) return select('#', ...) end, "111", 3},
  {"a=1, b=2", "(%w+)=(%w+)", function(k, v) return v .. k end, "1a, 2b", 2},
  {"abc", "%w", upper, "ABC", 3},
  {"abc", "%w", string.upper, "ABC", 3},
  {"abc", "", function() return "-" end, "-a-b-c-", 4},
  {"hello", "l", function() return false end, "hello", 2},
  {"abcd", "%w", function(c) if c == "c" then return nil end return 1 end, "11c1", 4},
  {long, "a", function() return "xyz" end, string.rep("xyzb", 150), 150},
  {long, "b", function(c) return (string.gsub(c, ".", twice)) end, string.rep("abb", 150), 150},
  {"ab", ".", function(c) return string.gsub(c, ".", twice) end, "aabb", 2},   -- a tail call of gsub
  {"abcabc", "b", twice, "abbcabc", 1, 1},
}
local function check(how, call)
  for i, c in ipairs(cases) do
    local r, n = call(c[1], c[2], c[3], c[6])
    assert(r == c[4] and n == c[5], how .. " case " .. i .. ": " .. tostring(r) .. " " .. tostring(n))
  end
end
check("from Lua", function(...) local r, n = string.gsub(...) return r, n end)
check("as a tail call", function(...) return string.gsub(...) end)
check("from a native caller", function(...) return select(2, pcall(string.gsub, ...)) end)
debug.sethook(function() end, "", 7)
check("with a hook", function(...) local r, n = string.gsub(...) return r, n end)
debug.sethook()
end
do
-- a comparator sees the same pairs, and leaves the same order of equal
-- keys, from Lua, from a native caller and with a hook set
local function keyed()
  local t, seen = {}, {}
  for i = 1, 60 do t[i] = {k = i % 7, i = i} end
  local function by_key(a, b) seen[#seen + 1] = a.i .. "<" .. b.i return a.k < b.k end
  return t, seen, by_key
end
local function order(t) local o = {} for i = 1, #t do o[i] = t[i].i end return table.concat(o, ",") end
local t1, seen1, cmp1 = keyed()
table.sort(t1, cmp1)
local t2, seen2, cmp2 = keyed()
assert(pcall(table.sort, t2, cmp2))
local t3, seen3, cmp3 = keyed()
debug.sethook(function() end, "", 5)
table.sort(t3, cmp3)
debug.sethook()
eq(order(t1), order(t2))
eq(order(t1), order(t3))
eq(table.concat(seen1, " "), table.concat(seen2, " "))
eq(table.concat(seen1, " "), table.concat(seen3, " "))
for i = 2, #t1 do assert(t1[i - 1].k <= t1[i].k) end
-- a native comparator, and one that sorts again
local nums = {5, 3, 9, 1}
table.sort(nums, rawequal)
local nested = {3, 1, 2}
table.sort(nested, function(a, b) local u = {b, a} table.sort(u) return a < b end)
eq(table.concat(nested, ","), "1,2,3")
end
do
-- an error in a callback unwinds to the protected call and leaves the
-- depth as it was: many of them in a row, then a deep recursion still
-- reaches the limit at the same level
for i = 1, 300 do
  assert(not pcall(string.gsub, "ab", ".", function(c) error(c) end))
  local ok, e = pcall(function() return string.gsub("ab", ".", function(c) error(c, 0) end) end)
  assert(not ok and e == "a", e)
  ok, e = pcall(function() table.sort({2, 1, 3}, function() error("cmp", 0) end) end)
  assert(not ok and e == "cmp", e)
end
-- a callback cannot yield (it counts a native level), but may resume a
-- coroutine of its own, which may run gsub in turn
local co = coroutine.create(function() return string.gsub("ab", ".", coroutine.yield) end)
local yok, yerr = coroutine.resume(co)
assert(not yok and yerr:find("attempt to yield across", 1, true), yerr)
local function twice(c) return c .. c end
local r = string.gsub("ab", ".", function(c)
  return coroutine.wrap(function() coroutine.yield((string.gsub(c, ".", twice))) end)()
end)
eq(r, "aabb")
end

-- a Lua iterator of a generic for runs as a frame of the loop: the loop's
-- variables (missing results nil, extra ones dropped), its errors, the
-- yield it cannot make, and a variadic one (which takes the call)
do
local function squares(n)
  local i = 0
  return function() i = i + 1 if i <= n then return i, i * i, "extra" end end
end
local sum = 0
for a, b in squares(10) do sum = sum + a + b end
eq(sum, 440)
for a, b, c, d in squares(2) do assert(c == "extra" and d == nil) end
local function nothing() end
for x in nothing do error("no turn") end
local ok, e = pcall(function() for x in function() error("iter", 0) end do end end)
assert(not ok and e == "iter", e)
local co = coroutine.create(function() for x in function() coroutine.yield(1) end do end end)
ok, e = coroutine.resume(co)
assert(not ok and e:find("attempt to yield across", 1, true), e)
local turns = 0
for c in function(...) local s, c = ... if (c or 0) >= 5 then return nil end return (c or 0) + 1 end do
  turns = turns + 1
end
eq(turns, 5)
end

-- at the native-call limit: the errors raised inside native functions
-- carry no position, and a resume fails without running its coroutine
-- (global names on purpose: reading one costs no native level)
local msg
local function viapcall() local ok, e = pcall(viapcall) if not ok then msg = msg or e end end
viapcall()
eq(msg, "C stack overflow")
msg = nil
local function viaresume()
  local ok, e = coroutine.resume(coroutine.create(viaresume))
  if not ok then msg = msg or e end
end
viaresume()
eq(msg, "C stack overflow")
local tm = {}
tm.__tostring = function(t) return tostring(setmetatable({}, tm)) end
s, m = pcall(tostring, setmetatable({}, tm))
assert(not s and m == "C stack overflow", m)
-- gsub replacements and sort comparators count one level each, as a call
-- from native code does, on every build
do
local depth = 0
local function viagsub(c) depth = depth + 1 string.gsub(c, ".", viagsub) end
s, m = pcall(viagsub, "a")
assert(not s and m == "C stack overflow" and depth > 190, m)
local sorted = 0
local function viasort(n)
  sorted = n
  table.sort({2, 1}, function(a, b) if a == 1 then viasort(n + 1) end return a < b end)
end
s, m = pcall(viasort, 1)
assert(not s and m == "C stack overflow" and sorted > 190, m)
assert(depth - sorted <= 1 and sorted - depth <= 1, depth .. " " .. sorted)
-- a generic for's Lua iterator counts one too; the error is the loop's own
local iterated = 0
local function viaiter(_, n) if n then return nil end iterated = iterated + 1 for _ in viaiter do end end
s, m = pcall(function() for _ in viaiter do end end)
assert(not s and m:find(":%d+: C stack overflow$") and iterated > 190, m)
end
s, m = pcall(function() return string.rep("ab", 2000000000) end)
assert(not s and m == "string length overflow", m)
print("nesting ok")
