-- bintrees: binary trees of depth N made and walked, 2^(N - d + R) of each depth d
function bench()
  local function bottomup(d)
    if d == 0 then return {} end
    d = d - 1
    return {bottomup(d), bottomup(d)}
  end
  local function check(t)
    if t[1] then return 1 + check(t[1]) + check(t[2]) end
    return 1
  end
  local maxdepth = N
  local long = bottomup(maxdepth)
  local total = 0
  for d = 4, maxdepth, 2 do
    local iters = 2 ^ (maxdepth - d + R)
    for i = 1, iters do total = total + check(bottomup(d)) end
  end
  return total + check(long)
end

-- host: the sizes of bintrees.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 14, 4
print(bench())
