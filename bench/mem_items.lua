-- Bytes per item of the data a program holds most: each kind is built,
-- kept alive, and measured with collectgarbage('count') after two full
-- collections, against the same measure taken just before it was built.
-- Prints one line per kind: "@@ NAME ITEMS BYTES" (BYTES for all items),
-- so that bench/mem.py can read it on the host and on the emulated board.
-- Numbers are integers: the figure per item is printed in tenths.

F = false   -- the global the function kind fills, made before any base is taken

local function heap()
  collectgarbage()
  collectgarbage()
  return collectgarbage('count')
end

-- A set of objects is kept in an array, counted with them (as a program
-- holds them).
local function holder(n)
  local h = {}
  for i = 1, n do h[i] = false end
  return h
end

local source_200 = {}
for i = 1, 200 do
  source_200[#source_200 + 1] = 'F[' .. i .. '] = function(a)\n' ..
    '  local b = a + ' .. i .. '\n' ..
    '  b = b * 2\n' ..
    '  return b - a\n' ..
    'end\n'
end
source_200 = table.concat(source_200)

local kinds = {
  {'array of 10000 integers', 10000, function(n)
    local t = {}
    for i = 1, n do t[i] = i end
    return t
  end},
  {'map of 2000 short string keys', 2000, function(n)
    local t = {}
    for i = 1, n do t['k' .. i] = i end
    return t
  end},
  {'1000 three-field records', 1000, function(n, h)
    for i = 1, n do h[i] = {x = i, y = i + 1, z = i + 2} end
    return h
  end, true},
  {'1000 closures over one local', 1000, function(n, h)
    local function make(v) return function() return v end end
    for i = 1, n do h[i] = make(i) end
    return h
  end, true},
  {'1000 strings of 24 bytes', 1000, function(n, h)
    for i = 1, n do h[i] = string.format('s%023d', i) end
    return h
  end, true},
  {'200 small functions from source', 200, function(n, h)
    F = h
    local chunk = assert(loadstring(source_200, '=mem_items'))
    chunk()
    F = nil
    return h
  end, true},
}

for _, k in ipairs(kinds) do
  local name, n, build, held = k[1], k[2], k[3], k[4]
  local base = heap()
  local h = held and holder(n) or nil
  local kept = build(n, h)
  local bytes = heap() - base
  print('@@', name, n, bytes)
  kept, h = nil, nil
end
