-- The debug interface: stack information, locals, upvalues and hooks.
require("helpers")

local function where() return debug.getinfo(2, "Sl") end
local info = where()
assert(info.short_src:find("test_debug.lua$"), info.short_src); eq(info.currentline, 5); eq(info.what, "main")
local function named() return debug.getinfo(1, "n") end
eq(named().name, "named"); eq(named().namewhat, "local")
local fi = debug.getinfo(where, "S")
eq(fi.what, "Lua"); eq(fi.linedefined, 4); eq(fi.lastlinedefined, 4)
eq(debug.getinfo(100), nil)
expect_error("function or level expected", debug.getinfo, {})

-- locals by level, and changing them
local function locals()
  local a, b = 10, "x"
  local n1, v1 = debug.getlocal(1, 1)
  local n2, v2 = debug.getlocal(1, 2)
  debug.setlocal(1, 1, 99)
  return n1, v1, n2, v2, a
end
local n1, v1, n2, v2, a = locals()
eq(n1, "a"); eq(v1, 10); eq(n2, "b"); eq(v2, "x"); eq(a, 99)
-- numbers that name no local, down to the extremes, find nothing
local function no_such_local()
  local a = 1
  for _, n in ipairs{0, -1, -2147483647 - 1, 2147483647, 100} do
    eq(debug.getlocal(1, n), nil, "getlocal " .. n)
    eq(debug.setlocal(1, n, 5), nil, "setlocal " .. n)
  end
  return a
end
eq(no_such_local(), 1)

-- upvalues by index
local up1, up2 = 1, 2
local function useup() return up1 + up2 end
eq(debug.getupvalue(useup, 1), "up1")
eq(select(2, debug.getupvalue(useup, 2)), 2)
debug.setupvalue(useup, 1, 40)
eq(useup(), 42)
eq(debug.getupvalue(print, 1), nil)

-- hooks: line events, call events, and a count hook that stops a loop
local lines = {}
debug.sethook(function(ev, line) lines[#lines + 1] = line end, "l")
local x = 1
x = x + 1
debug.sethook()
assert(#lines >= 2, "line hook")
local mask, count = select(2, debug.gethook())
eq(mask, ""); eq(count, 0)
local calls = 0
debug.sethook(function(ev) if ev == "call" then calls = calls + 1 end end, "c")
useup(); useup()
debug.sethook()
assert(calls >= 2, "call hook")
local ok, e = pcall(function()
  debug.sethook(function() error("budget") end, "", 1000)
  while true do end
end)
debug.sethook()
eq(ok, false); assert(e:find("budget", 1, true), e)

-- hooks across Lua-to-Lua calls and returns: the exact events, a count
-- hook that sees every instruction of caller and callee, and a hook set
-- inside a callee that counts in its caller once it returns
local here = debug.getinfo(1, "l").currentline
local function callee(a)
  local b = a + 1
  return b
end
local seen = {}
debug.sethook(function(ev, line) seen[#seen + 1] = ev:sub(1, 1) .. (line and line - here or "") end, "lcr")
local r = callee(1)
r = r + callee(r)
debug.sethook()
eq(table.concat(seen, " "), "r l7 c l2 l3 r l8 c l2 l3 r l9 c r c")
-- the line of every level of a chain of Lua calls, asked for by a native
-- function right after a return between Lua frames
local function leaf() return 1 end
local function inner()
  local a = leaf()
  return debug.getinfo(1, "l").currentline, debug.getinfo(2, "l").currentline
end
local function outer()
  local x, y = inner()
  return x, y, debug.getinfo(1, "l").currentline
end
local l1, l2, l3 = outer()
eq(l1 - here, 16); eq(l2 - here, 19); eq(l3 - here, 20)
local steps = 0
debug.sethook(function() steps = steps + 1 end, "", 1)
for i = 1, 10 do r = r + callee(i) end
debug.sethook()
eq(steps, 78)
local armed = 0
local function arm() debug.sethook(function() armed = armed + 1 end, "", 1) end
arm()
for i = 1, 5 do r = r + i end
debug.sethook()
eq(armed, 19)

-- the registry and metatables through debug
eq(type(debug.getregistry()), "table")
eq(debug.getmetatable("").__index, string)
local t = {}
debug.setmetatable(t, {__index = {k = 1}})
eq(t.k, 1)

-- tracebacks
local tb = debug.traceback("msg")
assert(tb:find("^msg\nstack traceback:\n"), tb)
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
assert(debug.traceback(co):find("stack traceback:", 1, true))
local obj = {}
eq(debug.traceback(obj), obj, "a message that is no string comes back as it is")

-- lines far apart and going back (a loop's end returns to its head): the
-- positions of errors, current lines, active lines and line hooks agree
-- with the source, compiled and after a dump and a reload
;(function()
local far_src = "local t = {}\n" .. ("\n"):rep(300) .. "t[1] = 1\n" .. ("\n"):rep(70000) ..
  "for i = 1, 2 do\n  t[#t + 1] = debug.getinfo(1, 'l').currentline\nend\n" ..
  "return t, debug.getinfo(1, 'L').activelines, function() error('far') end"
local compiled = assert(loadstring(far_src, "=far"))
local reloaded = assert(loadstring(string.dump(compiled), "=far"))
for _, f in ipairs{compiled, reloaded} do
  local seen = {}
  debug.sethook(function(_, l) if debug.getinfo(2, "S").source == "=far" then seen[#seen + 1] = l end end, "l")
  local t, active, fail = f()
  debug.sethook()
  eq(t[1], 1); eq(t[2], 70304); eq(t[3], 70304)
  local lines = {}
  for l in pairs(active) do lines[#lines + 1] = l end
  table.sort(lines)
  eq(table.concat(lines, " "), "1 302 70303 70304 70306")
  eq(table.concat(seen, " "), "1 302 70303 70304 70303 70304 70303 70306")
  local _, msg = pcall(fail)
  eq(msg, "far:70306: far")
end
end)()

-- a long function finds its lines through checks along its code: each
-- line of a 700-line chunk reports itself, to the hook too, compiled and
-- reloaded
;(function()
local src = {}
for i = 1, 700 do src[i] = "L[#L + 1] = debug.getinfo(1, 'l').currentline" end
src[701] = "error('end')"
src = table.concat(src, "\n")
local compiled = assert(loadstring(src, "=long"))
local reloaded = assert(loadstring(string.dump(compiled), "=long"))
for _, f in ipairs{compiled, reloaded} do
  L = {}
  local seen = {}
  debug.sethook(function(_, l) if debug.getinfo(2, "S").source == "=long" then seen[#seen + 1] = l end end, "l")
  local _, msg = pcall(f)
  debug.sethook()
  eq(msg, "long:701: end")
  eq(#L, 700); eq(#seen, 701)
  for i = 1, 700 do
    if L[i] ~= i or seen[i] ~= i then error(("line %d: reported %s, hooked %s"):format(i, tostring(L[i]), tostring(seen[i]))) end
  end
end
L = nil
end)()

-- a line of more than 32 instructions, a gap of 60 lines and a loop end
-- that goes back over it, in a short function and in a long one: each
-- statement reports its own line, compiled and reloaded
;(function()
for _, pad in ipairs{0, 100} do
  local src, want = {"local z, L = 0, {}", "for i = 1, 2 do"}, {}
  local function report(extra)
    src[#src + 1] = "L[#L + 1] = debug.getinfo(1, 'l').currentline" .. extra
    return #src
  end
  local long_line = report(" + z" .. ("*z"):rep(40))
  for _ = 1, 60 do src[#src + 1] = "" end
  local after_gap = report("")
  src[#src + 1] = "end"
  want = {long_line, after_gap, long_line, after_gap}
  for _ = 1, pad do want[#want + 1] = report("") end
  src[#src + 1] = "return L"
  local compiled = assert(loadstring(table.concat(src, "\n"), "=runs"))
  for _, f in ipairs{compiled, assert(loadstring(string.dump(compiled), "=runs"))} do
    eq(table.concat(f(), " "), table.concat(want, " "))
  end
end
end)()
print("debug ok")
