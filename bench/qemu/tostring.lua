-- tostring.lua on fewer numbers, repeated
function bench()
  local total = 0
  for rep = 1, R do
    local parts = {}
    for i = 1, N do parts[#parts + 1] = tostring(i) end
    total = total + #table.concat(parts)
  end
  return total
end
