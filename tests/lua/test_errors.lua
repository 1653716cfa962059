-- Runtime error messages, variable names, error values and handlers.
require("helpers")

local function run(src)
  local f = assert(loadstring(src, "=t"))
  local ok, msg = pcall(f)
  assert(not ok, "no error from: " .. src)
  return msg
end

-- {source, expected message}
local msgs = {
  {"local t; t.x = 1", "t:1: attempt to index local 't' (a nil value)"},
  {"local t; return t.x", "t:1: attempt to index local 't' (a nil value)"},
  {"undefinedglobal()", "t:1: attempt to call global 'undefinedglobal' (a nil value)"},
  {"local t = {} t.a.b = 1", "t:1: attempt to index field 'a' (a nil value)"},
  {"local t = {} t:nomethod()", "t:1: attempt to call method 'nomethod' (a nil value)"},
  {"local u; local function f() return u.x end return f()", "t:1: attempt to index upvalue 'u' (a nil value)"},
  {"return {} < {}", "t:1: attempt to compare two table values"},
  {"return 1 < 'x'", "t:1: attempt to compare number with string"},
  {"return {} <= 1", "t:1: attempt to compare table with number"},
  {"local s = 'x' return s + 1", "t:1: attempt to perform arithmetic on local 's' (a string value)"},
  {"return -{}", "t:1: attempt to perform arithmetic on a table value"},
  {"local t = {} return #nil", "t:1: attempt to get length of a nil value"},
  {"local n = 5 return n()", "t:1: attempt to call local 'n' (a number value)"},
  {"x = nil; x.y = 1", "t:1: attempt to index global 'x' (a nil value)"},
  {"local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x", "stack overflow"},
  {"\n\nerror('at three')", "t:3: at three"},
  {"error('plain', 0)", "plain"},
  {"local function f() error('lvl2', 2) end\nf()", "t:2: lvl2"},
  {"assert(false)", "assertion failed!"},
  {"assert(nil, 'custom')", "custom"},
  {"return ('x'):bad()", "attempt to call method 'bad' (a nil value)"},
  {"string.rep()", "bad argument #1 to 'rep' (string expected, got no value)"},
  {"('x'):rep()", "bad argument #1 to 'rep' (number expected, got no value)"},
  {"setmetatable(1, {})", "bad argument #1 to 'setmetatable' (table expected, got number)"},
  {"setmetatable({}, 1)", "bad argument #2 to 'setmetatable' (nil or table expected)"},
  {"next(1)", "bad argument #1 to 'next' (table or rotable expected, got number)"},
  {"collectgarbage('nope')", "bad argument #1 to 'collectgarbage' (invalid option 'nope')"},
}
for _, c in ipairs(msgs) do
  local m = run(c[1])
  assert(m:find(c[2], 1, true), "for [" .. c[1] .. "] got: " .. m)
end

-- error values that are not strings pass through unchanged
local tv = {}
local ok, v = pcall(error, tv)
eq(v, tv)
ok, v = pcall(error)
eq(v, nil)
ok, v = pcall(error, 42)
eq(v, "42")  -- a number message gets the (empty) position prefix

-- xpcall calls the handler with the error, also a light function
local ok2, h = xpcall(function() error("E", 0) end, function(m) return "handled " .. m end)
eq(ok2, false); eq(h, "handled E")
local ok3, tb = xpcall(function() local x = nil; return x.y end, debug.traceback)
assert(tb:find("stack traceback:", 1, true), tb)
local ok4, t4 = xpcall(function() error("x") end, string.upper)
assert(t4:find(stripped() and "^X$" or "TEST_ERRORS.LUA:60: X$"), t4)
eq(ok4, false)
-- an error inside the handler gives the error-handling status
local ok5, m5 = xpcall(function() error("x") end, function() error("again") end)
eq(ok5, false)

-- tostring of errors with __tostring
local eo = setmetatable({}, {__tostring = function() return "custom error object" end})
local _, eobj = pcall(error, eo)
eq(tostring(eobj), "custom error object")

-- pcall returns all results on success
local r = {pcall(function() return 1, 2, 3 end)}
eq(#r, 4); eq(r[4], 3)
expect_error("value expected", pcall)

-- the traceback names functions and levels
local function lvl3() error("deep") end
local function lvl2() lvl3() end
local _, trace = xpcall(lvl2, debug.traceback)
assert(stripped() or trace:find("in function 'lvl3'", 1, true), trace)
assert(trace:find("in function <", 1, true) or trace:find("in function 'lvl2'", 1, true), trace)
print("errors ok")
