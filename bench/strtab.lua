local keys = {}
for i = 1, 1000 do keys[i] = "key" .. i end
local hits = 0
for rep = 1, 200 do
  local t = {}
  for i = 1, 1000 do t[keys[i]] = i end
  for i = 1, 1000 do if t[keys[i]] == i then hits = hits + 1 end end
end
print(hits)
