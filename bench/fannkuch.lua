-- fannkuch: the pancake flips of every permutation of N, R times
function bench()
  local function fannkuch(n)
    local perm, perm1, count = {}, {}, {}
    local maxflips, checksum, r, nperm = 0, 0, n, 0
    for i = 0, n - 1 do perm1[i] = i end
    while true do
      while r ~= 1 do count[r - 1] = r; r = r - 1 end
      for i = 0, n - 1 do perm[i] = perm1[i] end
      local flips = 0
      local k = perm[0]
      while k ~= 0 do
        local i, j = 0, k
        while i < j do
          perm[i], perm[j] = perm[j], perm[i]; i = i + 1; j = j - 1
        end
        flips = flips + 1
        k = perm[0]
      end
      if flips > maxflips then maxflips = flips end
      if nperm % 2 == 0 then
        checksum = checksum + flips
      else
        checksum = checksum - flips
      end
      while true do
        if r == n then return checksum, maxflips end
        local p0 = perm1[0]
        for i = 0, r - 1 do perm1[i] = perm1[i + 1] end
        perm1[r] = p0
        count[r] = count[r] - 1
        if count[r] > 0 then break end
        r = r + 1
      end
      nperm = nperm + 1
    end
  end
  local c, m
  for rep = 1, R do c, m = fannkuch(N) end
  return c .. " " .. m
end

-- host: the sizes of fannkuch.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 9, 1
print(bench())
