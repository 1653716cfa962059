-- Root of x^3-x-1 in [1,2] by recursive bisection
-- in fixed point: x is held as x*S
local S = 10000

-- x*x/S first: products stay in 32 bits
local function f(x)
  return x * x / S * x / S - x - S
end

local function fix(v)
  return string.format("%d.%04d", v / S, v % S)
end

-- on each call f(lo) < 0 <= f(hi)
local function bisect(lo, hi, n)
  local m = (lo + hi) / 2
  print("step " .. n, fix(lo), fix(hi))
  if hi - lo <= 1 then return n, m, hi - lo end
  if f(m) < 0 then return bisect(m, hi, n + 1) end
  return bisect(lo, m, n + 1)
end

local n, x, e = bisect(S, 2 * S, 1)
print(n .. " steps, root " .. fix(x) .. ", error " .. fix(e))
