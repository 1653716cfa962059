local total = 0
for rep = 1, 40 do
  local parts = {}
  for i = 1, 20000 do parts[#parts + 1] = tostring(i) .. "," end
  local s = table.concat(parts)
  total = total + #s
end
print(total)
