-- strtab: a table of N string keys filled and read, R rounds
function bench()
  local keys = {}
  for i = 1, N do keys[i] = "key" .. i end
  local hits = 0
  for rep = 1, R do
    local t = {}
    for i = 1, N do t[keys[i]] = i end
    for i = 1, N do if t[keys[i]] == i then hits = hits + 1 end end
  end
  return hits
end

-- host: the sizes of strtab.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 1000, 200
print(bench())
