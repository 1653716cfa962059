-- numconcat.lua: a string and a number joined in a loop
function bench()
  local total = 0
  for i = 1, N do
    local s = "key" .. i
    total = total + #s
  end
  return total
end
