-- numconcat: `..` of a string and a number, a new short string each of N turns
function bench()
  local total, last = 0, nil
  for i = 1, N do
    last = "key" .. i
    total = total + #last
  end
  return total .. " " .. last
end

-- host: the sizes of numconcat.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N = 1000000
print(bench())
