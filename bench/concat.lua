-- concat: a string of N parts by table.concat, R times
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

-- host: the sizes of concat.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 20000, 40
print(bench())
