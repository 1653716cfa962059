-- Runtime errors name the variable that held the bad value.
local cases = {
  "undefinedglobal()",
  "local t; t.x = 1",
  "local t; return t.x",
  "local t = {} t.a.b = 1",
  "local t = {} t:nomethod()",
  "local u; local function f() return u.x end return f()",
  "local s = 'x' return s + 1",
  "local n = 5 return n()",
  "x = nil; x.y = 1",
  "local t = {} return t.a.b.c",
  "local a = {} local b = a.x.y",
  "return ('x'):bad()",
  "local t = {} t[1]()",
  "local t = {f = 1} t.f()",
  "local a, b = 1 return a .. b",
  "local a = {} return a < 1",
  "return #nil",
  "local up = nil; return (function() return up() end)()",
  "local t = setmetatable({}, {__index = function() error('deep') end}) return t.x",
  "local a = 1 local b = a + {}",
  "for i = 1, 'x' do end",
  "for i = nil, 1 do end",
  "local f; f = function() return f.x end return f()",
  "local t = {} t.x.y.z = 1",
  "\n\nerror('at three')",
  "local x = 1\nlocal y = x\n  .. {}\n",
}
for _, src in ipairs(cases) do
  local f = assert(loadstring(src, "=t"))
  print(select(2, pcall(f)))
end
