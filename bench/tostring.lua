-- tostring: tostring of the integers 1 to N joined into one string, R times
function bench()
  local total, tail = 0, nil
  for rep = 1, R do
    local parts = {}
    for i = 1, N do parts[#parts + 1] = tostring(i) end
    local s = table.concat(parts)
    total, tail = total + #s, s:sub(-12)
  end
  return total .. " " .. tail
end

-- host: the sizes of tostring.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 300000, 1
print(bench())
