-- Every function of the base, table, coroutine, debug, io and package
-- libraries, called with pairs of odd arguments (extreme numbers, option
-- texts, tables, rotables, light functions, threads, userdata): each call
-- returns or raises a Lua error; none crashes, hangs or corrupts the state.
-- Functions that would change this script's own world (its locals, the
-- default files, hooks) or wait for input are left out.

local vals = {nil, false, 0, -1, 2, 2147483647, -2147483647 - 1, "", "x", "*a", "#", "10",
  {}, {1, 2, 3}, string, rawequal, function() return 1 end, coroutine.create(function() end),
  io.stdout, newproxy(true)}
local nv = #vals + 1   -- one past the end: nil once more
local skip = {debug = true, read = true, lines = true, dofile = true, loadfile = true, input = true,
  output = true, close = true, print = true, write = true, tmpfile = true, open = true, sethook = true,
  collectgarbage = true, yield = true, error = true, setfenv = true, setmetatable = true, module = true,
  setlocal = true, setupvalue = true, setvbuf = true, flush = true, seek = true, foreach = true,
  foreachi = true, load = true}
local base = {}
for _, k in ipairs{"assert", "ram", "gcinfo", "getfenv", "getmetatable", "loadstring", "next", "pcall",
                   "rawequal", "rawget", "rawset", "select", "tonumber", "tostring", "type", "unpack",
                   "xpcall", "require", "ipairs", "pairs", "newproxy"} do
  base[k] = _G[k]
end
local calls = 0
for _, lib in ipairs{base, table, coroutine, debug, io, package} do
  for name, f in pairs(lib) do
    if (type(f) == "function" or type(f) == "lightfunction") and not skip[name] then
      for i = 1, nv do
        for j = 1, nv do
          pcall(f, vals[i], vals[j], vals[(i + j) % nv + 1])
          calls = calls + 1
        end
      end
    end
  end
end
assert(calls > 10000 and type(print) == "lightfunction" and io.output() == io.stdout)
print("ok")
