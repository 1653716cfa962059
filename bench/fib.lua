-- fib: fib(N), doubly recursive
function bench()
  local function fib(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
  end
  return fib(N)
end

-- host: the sizes of fib.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N = 30
print(bench())
