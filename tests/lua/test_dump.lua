-- Every function the compiler produces loads back from its own dump and
-- computes the same: the constructs whose frames the chunk checker looks
-- at most closely, each in the smallest body that gives it its own frame.
require("helpers")

-- (source, result) pairs; each source is a whole chunk returning one value
local cases = {
  -- generic for: the iterator is called three registers above the loop's own
  {"for k in next, {} do end return 'empty'", "empty"},
  {"local n = 0 for k in pairs{1, 2} do n = n + 1 end return n", 2},
  {"for k, v in pairs{5} do x = v end return x", 5},
  {"for k in pairs{1} do break end return 'break'", "break"},
  {"local r for k in pairs{7} do if k then r = k end end return r", 1},
  {"local f for k in pairs{3} do f = function() return k end end return f()", 1},
  {"local s = 0 for a, b, c, d in function(_, i) if i < 2 then return i + 1, 1, 1, 1 end end, nil, 0 do s = s + a + d end return s", 5},
  {"return (function() for _ in next, {} do end return 'inner' end)()", "inner"},
  {"local t = {} for i = 1, 3 do for k in pairs{i} do t[#t + 1] = k end end return #t", 3},
  -- the other loops and their control registers
  {"local n = 0 for i = 1, 3 do end for i = 3, 1, -1 do n = n + i end return n", 6},
  {"local i = 0 while i < 3 do i = i + 1 end repeat i = i - 1 until i == 0 return i", 0},
  -- calls, methods, varargs and constructors at the top of the frame
  {"local o = {v = 4} function o:m(a) return self.v + a end return o:m(1)", 5},
  {"local function f(...) return select('#', ...) end return f(1, nil, 3)", 3},
  {"local function f(...) local t = {...} return #t end return f(1, 2)", 2},
  {"return #{1, 2, 3, (function() return 4, 5 end)()}", 5},
  {"local a, b = 'x', 'y' return a .. b .. a", "xyx"},
  {"local t = setmetatable({}, {__index = function(_, k) return k * 2 end}) return t[21]", 42},
}

for _, c in ipairs(cases) do
  local src, want = c[1], c[2]
  local f = assert(loadstring(src, "=case"))
  eq(f(), want, src)
  local g, msg = loadstring(string.dump(f), "=case")
  if not g then error("dump of " .. src .. " does not load: " .. tostring(msg)) end
  eq(g(), want, "loaded from the dump: " .. src)
end

print("dump ok")
