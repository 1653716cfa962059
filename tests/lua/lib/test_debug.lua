-- The debug library with rotables and light functions: entries in order,
-- light functions described as native ones, the stricter setmetatable.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local names = {}
for k in pairs(debug) do names[#names + 1] = k end
assert(table.concat(names, " ") == "debug getfenv gethook getinfo getlocal getregistry getmetatable " ..
  "getupvalue setfenv sethook setlocal setmetatable setupvalue traceback", table.concat(names, " "))

-- a light function is a native function without upvalues or environment to change
local info = debug.getinfo(string.rep, "Snu")
assert(info.what == "C" and info.short_src == "[C]" and info.nups == 0 and info.currentline == nil)
assert(debug.getinfo(string.rep, "f").func == string.rep)
assert(debug.getupvalue(string.rep, 1) == nil)
-- a running light function reached by level is a native function too
local seen
table.foreachi({1}, function() seen = debug.getinfo(2, "Sf") end)
assert(seen.what == "C" and seen.func == table.foreachi)
local bad = {
  {"function or level expected", debug.getinfo, string},
  {"invalid option", debug.getinfo, print, "X"},
  {"level out of range", debug.getlocal, 100, 1},
  {"level out of range", debug.setlocal, 100, 1, 1},
  {"function or lightfunction expected, got romtable", debug.getupvalue, string, 1},
  {"function or lightfunction expected, got number", debug.sethook, 1, "c"},
  {"'setfenv' cannot change environment of given object", debug.setfenv, print, {}},
  {"nil or table expected", debug.setmetatable, {}, string},
}
for _, c in ipairs(bad) do expect_error(c[1], unpack(c, 2, #c)) end

-- a light function as the hook
debug.sethook(rawequal, "c")
local hook, mask = debug.gethook()
debug.sethook()
assert(hook == rawequal and mask == "c")
assert(debug.gethook() == nil)

-- argument errors name a light function from the calling instruction, as
-- they name a Lua function: global, field, method, local, upvalue
g_sethigh, g_rep = pio.pin.sethigh, string.rep
local l_sethigh, l_rep = pio.pin.sethigh, string.rep
local u_band = bit.band
local function call_upvalue() return u_band({}) end
local via_index = setmetatable({}, {__index = string})
local named = {
  {function() g_sethigh(nil) end, "bad argument #1 to 'g_sethigh' (number expected, got nil)"},
  {function() g_rep() end, "bad argument #1 to 'g_rep' (string expected, got no value)"},
  {function() pio.pin.sethigh(nil) end, "bad argument #1 to 'sethigh' (number expected, got nil)"},
  {function() return tmr.delay() end, "bad argument #1 to 'delay' (number expected, got no value)"},
  {function() string.rep() end, "bad argument #1 to 'rep' (string expected, got no value)"},
  {function() via_index.format() end, "bad argument #1 to 'format' (string expected, got no value)"},
  {function() pio.pin:sethigh() end, "calling 'sethigh' on bad self (number expected, got romtable)"},
  {function() pio.pin:sethigh(nil) end, "calling 'sethigh' on bad self (number expected, got romtable)"},
  {function() ("x"):rep() end, "bad argument #1 to 'rep' (number expected, got no value)"},
  {function() ("x"):sub({}) end, "bad argument #1 to 'sub' (number expected, got table)"},
  {function() l_sethigh(nil) end, "bad argument #1 to 'l_sethigh' (number expected, got nil)"},
  {function() local f = string.upper f() end, "bad argument #1 to 'f' (string expected, got no value)"},
  {call_upvalue, "bad argument #1 to 'u_band' (number expected, got table)"},
  {function() return l_rep() end, "bad argument #1 to 'l_rep' (string expected, got no value)"},
  {coroutine.wrap(function() pio.pin.setlow(false) end),
   "bad argument #1 to 'setlow' (number expected, got boolean)"},
}
for i, c in ipairs(named) do
  local ok, err = pcall(c[1])
  assert(not ok and err:find(c[2], 1, true), i .. ": " .. tostring(err))
end
-- the same names through debug.getinfo, from a call hook
local seen = {}
debug.sethook(function()
  local info = debug.getinfo(2, "nS")
  if info.what == "C" and info.name then seen[#seen + 1] = info.namewhat .. " " .. info.name end
end, "c")
g_rep("a", 1); pio.pin.sethigh(); ("b"):rep(1); l_rep("c", 1); call_upvalue = function() return u_band(1) end
call_upvalue()
debug.sethook()
eq(table.concat(seen, ", "), "global g_rep, field sethigh, method rep, local l_rep, upvalue u_band, field sethook")
g_sethigh, g_rep = nil, nil

-- metatables: debug.getmetatable gives the raw rotable; debug.setmetatable
-- takes nil or a table only
local t = setmetatable({}, string)
assert(debug.getmetatable(t) == string and debug.getmetatable("x") == string)
assert(debug.setmetatable(t, nil) == true and getmetatable(t) == nil)

-- traceback: a message that is not a string is returned as it is
assert(debug.traceback(nil) == nil)
assert(debug.traceback("m", 1):find("^m\nstack traceback:\n"))
local co = coroutine.create(function() end)
assert(debug.traceback(co, "x") == "x\nstack traceback:")
print("ok")
