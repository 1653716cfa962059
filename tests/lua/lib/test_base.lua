-- The base library as this system changes it: functions found through the
-- globals hook, ram, collectgarbage in bytes, print through tostring, and
-- rotables and light functions accepted where tables and functions are.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

-- Every base function is a light function reached through the hook, not a
-- field of the globals table; the four real fields are native closures.
local base = {"assert", "collectgarbage", "ram", "dofile", "error", "gcinfo", "getfenv", "getmetatable",
  "loadfile", "load", "loadstring", "next", "pcall", "print", "rawequal", "rawget", "rawset", "select",
  "setfenv", "setmetatable", "tonumber", "tostring", "type", "unpack", "xpcall"}
for _, k in ipairs(base) do
  assert(type(_G[k]) == "lightfunction" and rawget(_G, k) == nil, k)
end
for _, k in ipairs{"ipairs", "pairs", "newproxy"} do assert(type(rawget(_G, k)) == "function", k) end
assert(rawget(_G, "_G") == _G and getmetatable(_G) == _G and type(rawget(_G, "__index")) == "lightfunction")

-- ram: first and last free byte of a region, as integers
local first, last = ram(), ram(1)
-- (compared through the wrapping difference: an address may show as negative)
assert(type(first) == "number" and type(last) == "number" and last - first > 0)
assert(ram(0, 0) == first and ram(1, 0) == last)
expect_error("number expected, got string", ram, "x")

-- collectgarbage counts bytes, gcinfo kilobytes
collectgarbage()
local bytes = collectgarbage("count")
assert(bytes > 1024 and gcinfo() == bytes / 1024, "count in bytes, gcinfo in kilobytes")
local grown = {}
for i = 1, 100 do grown[i] = {} end
assert(collectgarbage("count") > bytes + 100 * 16, "the count follows allocations byte by byte")
expect_error("invalid option 'bogus'", collectgarbage, "bogus")

-- print converts through the global tostring, looked up at each call
local saved, calls = tostring, 0
tostring = function(v) calls = calls + 1 return "" end
print(1, 2, 3)
tostring = saved
assert(calls == 3, "print used the global tostring")
tostring = function() return {} end
local ok, msg = pcall(print, 1)
tostring = saved
assert(not ok and msg:find("'tostring' must return a string to 'print'", 1, true), msg)
expect_error("'tostring' must return a string to 'print'", print,
             setmetatable({}, {__tostring = function() return true end}))

-- tostring: rotables and light functions show their type names; a
-- __tostring in a rotable metatable wins
assert(tostring(string):match("^romtable: .") and tostring(print):match("^lightfunction: ."))
assert(tostring(-2147483647 - 1) == "-2147483648")
local strmeta = setmetatable({}, string)
assert(tostring(strmeta):match("^table: "))

-- tables and rotables where the base library reads; tables only where it writes
local reads = {
  {rawget, {string, "len"}, string.len}, {next, {string}, "byte"}, {next, {math}, nil},
  {rawequal, {string, string}, true}, {rawequal, {string, table}, false},
  {getmetatable, {setmetatable({}, string)}, string}, {select, {-1, "a", "b"}, "b"},
  {select, {"#"}, 0}, {unpack, {{1, 2, 3}, 3}, 3}, {unpack, {{}, 2147483647, 2147483647}, nil},
}
for i, c in ipairs(reads) do assert(c[1](unpack(c[2])) == c[3], "read case " .. i) end
for _, _ in ipairs(string) do error("a rotable has no array part") end
local writes = {
  {"table expected, got romtable", rawset, string, "a", 1},
  {"table expected, got romtable", unpack, string},
  {"nil or table expected", setmetatable, {}, 1},
  {"index out of range", select, 0, "a"},
  {"too many results to unpack", unpack, {}, -2147483647 - 1, 2147483647},
  {"number expected, got lightfunction", setfenv, print, {}},
  {"'setfenv' cannot change environment of given object", setfenv, 1, {}},
  {"value expected", rawequal, string},
  {"boolean or proxy expected", newproxy, 1},
}
for _, c in ipairs(writes) do expect_error(c[1], unpack(c, 2, #c)) end
expect_error("cannot change a protected metatable", setmetatable, setmetatable({}, {__metatable = 1}), {})

-- load reads its chunk in pieces; a bad piece or a missing file is reported
local pieces, n = {"return ", "4", "2"}, 0
assert(load(function() n = n + 1 return pieces[n] end)() == 42)
local f, e = load(function() return {} end)
assert(f == nil and e:find("reader function must return a string", 1, true), e)
local lf, le = loadfile("/nonexistent/x.lua")
assert(lf == nil and le:find("cannot open /nonexistent/x.lua", 1, true), le)
expect_error("cannot open /nonexistent/x.lua", dofile, "/nonexistent/x.lua")

-- error with levels and non-string values; xpcall with a light function handler
assert(select(2, pcall(error, "m", 0)) == "m")
local obj = {}
assert(select(2, pcall(error, obj)) == obj)
local okx, tx = xpcall(function() error(obj) end, type)
assert(not okx and tx == "table")

-- over-long names end in the ordinary errors of each function, never a
-- cut or overrun buffer: {call, text its error or message must contain}
local long = string.rep("n", 300)
local longer = string.rep("q", 5000)
local names = {
  {function() return require(long) end, "module '" .. long .. "' not found:"},
  {function() return require(string.rep("a.", 200) .. "b") end, "/rom/" .. string.rep("a/", 200) .. "b.lc"},
  {function() return select(2, io.open("/rom/" .. long)) end, "/rom/" .. long .. ": "},
  {function() return select(2, io.open("/semi/" .. longer)) end, "/semi/" .. longer .. ": "},
  {function() return select(2, loadfile("/rom/" .. long)) end, "cannot open /rom/" .. long},
  {function() return dofile("/semi/" .. longer) end, "cannot open /semi/" .. longer},
  {function() return select(2, loadstring("x =", longer)) end, '[string "qqqq'},
  {function() return select(2, pcall(loadstring("error('e')", "=" .. longer))) end, ": e"},
}
for i, c in ipairs(names) do
  local ok, msg = pcall(c[1])
  msg = tostring(msg)
  assert(msg:find(c[2], 1, true), "long name case " .. i .. ": " .. msg:sub(1, 100))
end
local okm, named = pcall(function() module(long) return _NAME == long end)
assert(okm and named, "module with a long name")
print("ok")
