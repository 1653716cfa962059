while true do local a, b = 1 repeat a = a + 1 until a > 3 if a then break elseif b then return end end
for i = 10, 1, -2 do local function f(...) return ... end f(i) end
local x = {[1] = 1, a = {b = {c = "d"}}, "v"}; x.a.b.c = nil; goto = 1
