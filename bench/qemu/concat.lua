-- concat.lua with fewer parts per string, more strings
function bench()
  local total = 0
  for rep = 1, R do
    local parts = {}
    for i = 1, N do parts[#parts + 1] = tostring(i) .. "," end
    local s = table.concat(parts)
    total = total + #s
  end
  return total
end
