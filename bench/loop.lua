-- loop: N turns of integer arithmetic in a numeric for
function bench()
  local s = 0
  for i = 1, N do s = s + i % 7 * 3 - (i / 5) end
  return s
end

-- host: the sizes of loop.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N = 30000000
print(bench())
