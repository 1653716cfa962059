-- Constant operands of 'or' inside loops (a compiler that folds them wrongly
-- gives nil and false here); this file's .out is written by hand.
local F, t = false, {}
for i = 1, 2 do local l0 = ((F and t.none) or (true or nil)) print(l0) end
local w = 0
while w < 2 do
  w = w + 1
  if t.none then local l1 = 5 print(l1) else local l1 = (true or (true or F)) print(l1) end
end
