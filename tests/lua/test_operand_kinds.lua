-- Table accesses, method lookups, arithmetic and comparisons in every shape
-- of operands: registers, constants of each kind on either side. The engine
-- may run each shape through its own handler, so each case checks the fast
-- path and every way out of it (coercions, metamethods, errors that name
-- the operand). Every case runs three ways: as compiled, with a count hook
-- set (every instruction goes through the hooked dispatch), and after a
-- dump and a load of its chunk.
require("helpers")

local mt_add = {__add = function(x, y) return "add" end, __sub = function() return "sub" end,
                __mul = function() return "mul" end, __div = function() return "div" end,
                __mod = function() return "mod" end}
local mt_cmp = {__lt = function(x, y) return x.v < y.v end, __le = function(x, y) return x.v <= y.v end,
                __eq = function(x, y) return x.v == y.v end}

-- {source, expected results joined by ",", or "!" .. error text}. Sources
-- see `A` (arithmetic metatable), `C` (comparison metatable).
local cases = {
  -- field reads: hit, miss through __index (table and function), strings, errors
  {"local t = {x = 1}; return t.x, t.y", "1,nil"},
  {"local t = setmetatable({}, {__index = {y = 2}}); return t.y, t.z", "2,nil"},
  {"local t = setmetatable({}, {__index = function(_, k) return k .. '!' end}); return t.y", "y!"},
  {"local s = 'abc'; return s.len == string.len", "true"},
  {"local t; return t.x", "!attempt to index local 't' (a nil value)"},
  {"local t = {a = {}}; return t.a.b.c", "!attempt to index field 'b' (a nil value)"},
  -- field writes: present, absent, __newindex only for absent keys, errors
  {"local t = {x = 1}; t.x = 2; t.y = 3; return t.x, t.y", "2,3"},
  {"local log = ''; local t = setmetatable({x = 1}, {__newindex = function(t, k, v) log = log .. k .. v end}); t.x = 5; t.y = 6; return t.x, rawget(t, 'y'), log", "5,nil,y6"},
  {"local t, v = {}, 'v'; t.a = v; t.b = 'k'; return t.a .. t.b", "vk"},
  {"local t; t.x = 1", "!attempt to index local 't' (a nil value)"},
  -- methods: through a class, on strings, missing
  {"local C = {}; C.__index = C; function C:get() return self.v end; local o = setmetatable({v = 4}, C); return o:get()", "4"},
  {"local s = 'abc'; return s:upper(), s:len()", "ABC,3"},
  {"local o = {}; return o:nope()", "!attempt to call method 'nope' (a nil value)"},
  {"local n = 5; return n:nope()", "!attempt to index local 'n' (a number value)"},
  -- register keys: array, hash, nil key, __index and __newindex, strings
  {"local t, i, k = {10, 20}, 2, 'x'; t[k] = 7; return t[i], t[k], t[3]", "20,7,nil"},
  {"local t, k = {}, nil; return t[k]", "nil"},
  {"local t, k = {}, nil; t[k] = 1", "!table index is nil"},
  {"local t, i = setmetatable({}, {__index = function(_, k) return k * 2 end}), 21; return t[i]", "42"},
  {"local seen; local t, i = setmetatable({}, {__newindex = function(_, k, v) seen = k + v end}), 3; t[i] = 4; return seen, rawget(t, 3)", "7,nil"},
  {"local s, i = 'abc', 1; return s[i]", "nil"},
  {"local t, i; return t[i]", "!attempt to index local 't' (a nil value)"},
  -- constant keys of other kinds
  {"local t = {10, 20, [0] = 'z', [true] = 'y'}; return t[2], t[0], t[true], t[-1], t[3]", "20,z,y,nil,nil"},
  {"local t = setmetatable({}, {__index = function(_, k) return k end}); return t[5], t[false]", "5,false"},
  {"local t = {}; t[1] = 'a'; t[true] = 'b'; return t[1] .. t[true]", "ab"},
  -- arithmetic: both registers, register and constant, constant and register
  {"local a, b = 7, -2; return a + b, a - b, a * b, a / b, a % b", "5,9,-14,-4,-1"},
  {"local a = -7; return a + 3, a - 3, a * 3, a / 2, a % 3", "-4,-10,-21,-4,2"},
  {"local a = 7; return 3 + a, 3 - a, 3 * a, 2147483647 + a", "10,-4,21,-2147483642"},
  {"local s = '10'; return s + 1, 1 + s, s * s, s - s, s / '5', s % 3", "11,11,100,0,2,1"},
  {"local v = setmetatable({}, A); return v + 1, 1 + v, v + v, v - 1, 1 - v, v * v, 2 * v, v / 2, v % v", "add,add,add,sub,sub,mul,mul,div,mod"},
  {"return 2 + '3', 2 * '3', '7' - 2, 1 < 2", "5,6,5,true"},
  {"return 1 / 0", "!divide by zero"},
  {"local a, b = 1, 0; return a / b", "!divide by zero"},
  {"local a = 1; return a / 0", "!divide by zero"},
  {"local a, b = 1, 0; return a % b", "!modulo by zero"},
  {"local a = 1; return a % 0", "!modulo by zero"},
  {"local t = {}; return t.x + 1", "!attempt to perform arithmetic on field 'x' (a nil value)"},
  {"local u; return 2 * u", "!attempt to perform arithmetic on local 'u' (a nil value)"},
  {"local u, w = 1, {}; return u - w", "!attempt to perform arithmetic on local 'w' (a table value)"},
  -- comparisons: both registers, register and constant, in both branch senses
  {"local a, b = 1, 2; return a < b, a <= b, a == b, b < a, b <= a, a ~= b", "true,true,false,false,false,true"},
  {"local a = 1; return a < 2, a <= 1, a == 1, a ~= 1, a < 1, a <= 0, a == 2", "true,true,true,false,false,false,false"},
  {"local a, n = 5, 0; if a < 10 then n = n + 1 end; if a <= 4 then n = n + 10 end; if a == 5 then n = n + 100 end; return n", "101"},
  {"local s = '1'; return s == 1, s ~= 1", "false,true"},
  {"local s = 'a'; return s < 1", "!attempt to compare string with number"},
  {"local x, y = setmetatable({v = 1}, C), setmetatable({v = 2}, C); return x < y, x <= y, y < x, x == y, x == setmetatable({v = 1}, C)", "true,true,false,false,true"},
  {"local a, b = 'a', 'b'; return a < b, b <= a", "true,false"},
}

local function pack(ok, ...)
  if not ok then return "!" .. tostring(...) end
  local out = {}
  for i = 1, select("#", ...) do out[i] = tostring((select(i, ...))) end
  return table.concat(out, ",")
end

local function run(f)
  setfenv(f, setmetatable({A = mt_add, C = mt_cmp}, {__index = _G}))
  return pack(pcall(f))
end

local function check(got, want, how, src)
  if want:sub(1, 1) == "!" then
    if got:sub(1, 1) ~= "!" or not got:find(want:sub(2), 1, true) then
      error(how .. ": " .. src .. "\n  expected error " .. want:sub(2) .. "\n  got " .. got, 2)
    end
  elseif got ~= want then
    error(how .. ": " .. src .. "\n  expected " .. want .. "\n  got " .. got, 2)
  end
end

for _, c in ipairs(cases) do
  local src, want = c[1], c[2]
  local f = assert(loadstring(src, "=case"))
  check(run(f), want, "compiled", src)
  debug.sethook(function() end, "", 1)
  local hooked = run(f)
  debug.sethook()
  check(hooked, want, "hooked", src)
  local again = assert(loadstring(string.dump(f), "=case"))
  check(run(again), want, "dumped", src)
end

-- A dump is the same chunk however often its code was loaded and run.
local f = assert(loadstring("local t, a = {x = 1}, 2; t.y = t.x + a * 3; return t.y < 10, t[1], ('k'):rep(2)"))
local d1 = string.dump(f)
f()
local g = assert(loadstring(d1))
g()
eq(string.dump(g), d1, "dump after load and run")
