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
