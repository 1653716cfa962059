-- sort: table.sort of N pseudo-random numbers, R times (a new seed each)
function bench()
  local r
  for rep = 1, R do
    local n, seed = N, 41 + rep
    local a = {}
    for i = 1, n do
      seed = (seed * 25173 + 13849) % 65536; a[i] = seed
    end
    table.sort(a)
    for i = 2, n do assert(a[i - 1] <= a[i]) end
    r = a[1] .. " " .. a[n]
  end
  return r
end

-- host: the sizes of sort.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 200000, 1
print(bench())
