-- Method calls and field reads through __index chains of every shape: the
-- virtual machine follows short chains of plain tables itself and hands
-- everything else to the full lookup, and both must agree.
require("helpers")

-- A chain of `depth` classes below the object; the method lives in the last.
local function chain(depth, last_index)
  local top = {m = function(self, x) return self.v + x end, [7] = "seven"}
  local cls = top
  for _ = 2, depth do
    local sub = {}
    cls.__index = cls
    setmetatable(sub, cls)
    cls = sub
  end
  cls.__index = last_index or cls
  return setmetatable({v = 10}, cls), top
end

for depth = 1, 8 do
  local o = chain(depth)
  eq(o:m(5), 15, "method at depth " .. depth)
  eq(o[7], "seven", "number key at depth " .. depth)
  eq(o.absent, nil, "absent field at depth " .. depth)
end

-- __index values other than plain tables, at the first and at a deeper level
local fn_index = function(t, k) return function(self, x) return k .. x end end
local cases = {
  {"function", setmetatable({}, {__index = fn_index}), "m1"},
  {"function below a table", setmetatable({}, {__index = setmetatable({}, {__index = fn_index})}), "m1"},
  {"rotable", setmetatable({}, {__index = string}), nil},
  {"rotable below a table", setmetatable({}, {__index = setmetatable({}, {__index = string})}), nil},
  {"rotable metatable", setmetatable({}, string), nil},
}
for _, c in ipairs(cases) do
  local name, o, want = c[1], c[2], c[3]
  if want then
    eq(o:m(1), want, name)
  else
    -- string.rep reached through the rotable refuses a table as its subject
    eq(o.rep, string.rep, name .. " (field read)")
    expect_error("string expected", function() return o:rep(1) end)
  end
end
eq(("ab"):rep(2), "abab")

-- one object whose metatable turns from a rotable to a table, back, and to none
local turns = setmetatable({}, string)
eq(turns.rep, string.rep, "rotable metatable")
setmetatable(turns, {__index = {rep = "ram", m = function() return "m" end}})
eq(turns.rep, "ram", "table metatable after a rotable")
eq(turns:m(), "m", "method through a table metatable after a rotable")
setmetatable(turns, string)
eq(turns.rep, string.rep, "rotable metatable again")
setmetatable(turns, nil)
eq(turns.rep, nil, "no metatable")

-- a method found in the object itself hides the class
local shadow = setmetatable({m = function() return "own" end}, {__index = {m = function() return "class" end}})
eq(shadow:m(), "own")

-- the absence of __index is remembered until the metatable changes
local mt = {}
local late = setmetatable({}, mt)
expect_error("attempt to call method 'go' (a nil value)", function() return late:go() end)
mt.__index = {go = function() return "now" end}
eq(late:go(), "now")
mt.__index = nil
eq(late.go, nil)

-- a method chain that loops, and calls on values that are not tables
local loopy = {}
loopy.__index = loopy
setmetatable(loopy, loopy)
expect_error("loop in gettable", function() return loopy:x() end)
expect_error(error_text("attempt to index local 'n' (a nil value)"), function() local n; return n:x() end)
expect_error("attempt to call method 'nope' (a nil value)", function() return shadow:nope() end)
