-- sieve: the primes up to N by crossing out their multiples, R times
function bench()
  local count
  for rep = 1, R do
    local n = N
    local flags = {}
    for i = 2, n do flags[i] = true end
    count = 0
    for i = 2, n do
      if flags[i] then
        count = count + 1
        for k = i + i, n, i do flags[k] = false end
      end
    end
  end
  return count
end

-- host: the sizes of sieve.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 100000, 30
print(bench())
