-- Positions and levels far outside what exists end at once, in an error
-- or the empty answer, never in a loop over billions of slots or levels.

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local MIN = -2147483647 - 1
for _, pos in ipairs{0, -1, MIN} do
  local t = {1, 2}
  expect_error("position out of bounds", table.insert, t, pos, "x")
  assert(t[1] == 1 and t[2] == 2 and t[3] == nil and t[pos] == nil)
end

-- locals count from 1: other numbers name none
for _, n in ipairs{0, -1, MIN} do
  assert(debug.getlocal(1, n) == nil)
  assert(debug.setlocal(1, n, 5) == nil)
end

-- a negative level counts from the top of the stack
for _, level in ipairs{-1, MIN} do
  assert(debug.traceback("m", level):find("^m\nstack traceback:\n"))
end
print("ok")
