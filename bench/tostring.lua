-- tostring of integers: a string built from 300000 parts, then joined
local parts = {}
for i = 1, 300000 do parts[#parts + 1] = tostring(i) end
local s = table.concat(parts)
print(#s, s:sub(-12))
