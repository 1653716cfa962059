-- The heap a compile takes. With "write FILE", writes a program of 903
-- lines (small functions, a data table, a long main chunk of statements)
-- to FILE; given FILE alone, compiles it with loadfile (which reads the
-- file in pieces) and prints what the loaded function holds after two full
-- collections and the heap before. The engine's driver with -peak adds the
-- peak heap of the run ("peak BYTES"); the compile takes the peak less the
-- heap before:
--     luadrv bench/compile_peak.lua write /tmp/p.lua
--     luadrv -peak bench/compile_peak.lua /tmp/p.lua
-- "join OUT FILE..." writes the files one after the other into OUT, each in
-- a block of its own (do ... end), as one chunk of ordinary code: the
-- engine's test scripts joined that way are the second program measured.
if arg[1] == 'write' then
  local n = 0
  local function numbered(template, times)
    return (template:rep(times):gsub('@', function() n = n + 1 return n end))
  end
  local f = assert(io.open(arg[2], 'w'))
  f:write('local M, x = {}, {}\n',
    numbered('function M.f@(a, b)\n  local c = a + b * 3\n  if c > 10 then return c - 1 end\n  return c\nend\n', 60),
    'local data = {\n', numbered('  {name = "item@", value = 1, on = true},\n', 200), '}\n',
    numbered('x[@] = (x[1] or 0) + M.f1(2, #data)\n', 400))
  f:close()
  return
end
if arg[1] == 'join' then
  local out = assert(io.open(arg[2], 'w'))
  for i = 3, #arg do
    local f = assert(io.open(arg[i]))
    out:write('do\n', f:read('*a'), 'end\n')
    f:close()
  end
  out:close()
  return
end
local function heap()
  collectgarbage()
  collectgarbage()
  return collectgarbage('count')
end
local base = heap()
local chunk = assert(loadfile(arg[1]))
print(('the loaded function holds %d bytes; heap before the compile %d bytes'):format(heap() - base, base))
chunk = nil
