-- Rotables and light functions as the language sees them.
require("helpers")

eq(type(string), "romtable"); eq(type(print), "lightfunction"); eq(type(pairs), "function")
eq(type(newproxy(false)), "userdata")
assert(tostring(string):match("^romtable: "), tostring(string))
assert(tostring(print):match("^lightfunction: "), tostring(print))

-- writes to a rotable are ignored
string.x = 1
eq(string.x, nil)
local ok = pcall(function() table.y = function() end end)
assert(ok); eq(table.y, nil)

-- length and iteration
eq(#math, 0); eq(next(math), nil); eq(math.floor, nil)
expect_error("attempt to call field 'floor' (a nil value)", function() return math.floor(1) end)
local keys = {}
for k, v in pairs(string) do keys[#keys + 1] = k end
eq(#keys, 16); eq(keys[1], "byte"); eq(keys[16], "__index")
eq(string.__index, string)
local n = 0
for k, v in pairs(coroutine) do n = n + 1; eq(type(v), "lightfunction") end
eq(n, 6)
eq(next(string, "__index"), nil)
expect_error("invalid key to 'next'", next, string, "nosuchkey")
eq(rawget(string, "len"), string.len)

-- string methods through the rotable metatable
eq(getmetatable("").__index, string)
eq(getmetatable(string), nil)
eq(("x"):rep(3), "xxx")

-- globals: base functions and libraries are not fields of _G
eq(rawget(_G, "print"), nil); eq(rawget(_G, "string"), nil)
assert(rawget(_G, "_G") == _G and rawget(_G, "pairs") and rawget(_G, "ipairs") and rawget(_G, "newproxy"))
eq(_VERSION, "Lua 5.1"); eq(rawget(_G, "_VERSION"), nil)
for k in pairs(_G) do assert(k ~= "print" and k ~= "string", k) end
local saved = print
print = nil
eq(print, saved, "built-in shows through a nil field")
print = 1
eq(print, 1)
print = nil
eq(print, saved)
eq(os, nil)
expect_error("bad argument #2 to '?' (string expected, got table)", function() return _G[{}] end)
eq(_G[string.rep("x", 40)], nil, "long global names are never looked up")

-- equality of rotables and light functions is identity
assert(rawequal(string, string)); assert(string == string); assert(string ~= table)
assert(print == print and print ~= type)
assert({} ~= string)

-- a table with a rotable metatable reads through the rotable's __index
local t = setmetatable({}, string)
eq(t.len, string.len)
eq(getmetatable(t), string)
expect_error("nil or table expected", debug.setmetatable, {}, string)

-- light functions in the library behave like native functions
local info = debug.getinfo(print)
eq(info.what, "C"); eq(info.source, "=[C]"); eq(info.nups, 0)
eq(debug.getinfo(print, "f").func, print)
expect_error("Lua function expected", coroutine.create, print)
expect_error("function expected, got lightfunction", string.dump, print)
expect_error("number expected, got lightfunction", getfenv, print)
eq(getfenv(0), _G)
eq(select(2, pcall(tostring, 1)), "1")
eq(select("#", xpcall(error, tostring)), 2)
local okr, vr = pcall(type, 1)
eq(vr, "number")
-- light functions as metamethods and callbacks
local cm = setmetatable({}, {__index = rawget})
eq(select("#", pcall(function() return cm.zz end)), 2)
eq(string.gsub("abc", "%w", string.upper), "ABC")
-- string keys in rotables and the globals' hook: a key is the whole text,
-- found the same way the first time and every time after
for _ = 1, 3 do
  eq(string["len\0"], nil); eq(string["le"], nil); eq(string["lenx"], nil)
  eq(string.len, rawget(string, "len")); eq(string[("l"):rep(40)], nil)
  eq(_G["print\0x"], nil); eq(_G["prin"], nil); eq(_G["print"], print)
  eq(_G["math\0"], nil); eq(type(_G[("ma") .. "th"]), "romtable")
  local name = "fl" .. "oor"   -- a fresh string each time round
  eq(math[name], nil); eq(type(string["f" .. "ind"]), "lightfunction")
end
-- the globals' hook gives the same answers wherever it is met: through an
-- __index chain, as another table's __index, replaced by another function,
-- and while a debug hook watches it being called
local hook = rawget(_G, "__index")
local via = setmetatable({}, {__index = _G})
eq(via.print, print); eq(type(via.pio), "romtable"); eq(via.nosuch, nil); eq(via._VERSION, "Lua 5.1")
local other = setmetatable({}, {__index = hook})
eq(other.tostring, tostring); eq(other.string, string); eq(other[1], nil); eq(other.nosuch, nil)
expect_error("bad argument #2 to '?' (string expected, got table)", function() return other[{}] end)
local set, eq_ = rawset, eq
set(_G, "__index", function(_, k) return "own " .. k end)
eq_(tostring, "own tostring"); eq_(nosuch, "own nosuch")
set(_G, "__index", hook)
eq(type(tostring), "lightfunction"); eq(nosuch, nil)
local sethook, getinfo, calls = debug.sethook, debug.getinfo, 0
sethook(function() if getinfo(2, "f").func == hook then calls = calls + 1 end end, "c")
local _ = tostring, nosuch, string
sethook()
eq(calls, 3)
-- key strings freed between lookups, their blocks taken by other names:
-- every lookup still finds its own entry (each key text is made afresh
-- each time and lives nowhere else meanwhile)
local libs, want, revs = {string, table, coroutine, debug, bit, pack, crc, cpu, tmr, pio, uart}, {}, {}
for _, lib in ipairs(libs) do
  for k, v in pairs(lib) do want[#want + 1] = {lib, v}; revs[#revs + 1] = k:reverse() end
end
collectgarbage("collect")
for round = 1, 20 do
  for j = 1, #revs do
    local at = (j * round) % #revs + 1
    local w = want[at]
    eq(w[1][revs[at]:reverse()], w[2], revs[at])
  end
  collectgarbage("collect")
end
print("rotables ok")
