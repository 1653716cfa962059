-- `..` of a string and a number in a loop: a new short string each turn
local total, last = 0, nil
for i = 1, 1000000 do
  last = "key" .. i
  total = total + #last
end
print(total, last)
