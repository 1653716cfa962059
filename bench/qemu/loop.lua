-- loop.lua with fewer iterations
function bench()
  local s = 0
  for i = 1, N do s = s + i % 7 * 3 - (i / 5) end
  return s
end
