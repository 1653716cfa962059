-- and, or, not and comparisons in values and in branches
local T, F, N = true, false, nil
local one, two = 1, 2
local function show(...) local t = {...} for i = 1, select("#", ...) do t[i] = tostring(t[i]) end print(table.concat(t, " ")) end
show(T and one, F and one, N and one, one and N, one and F)
show(T or one, F or one, N or one, N or F, F or N)
show(one < two and "lt" or "ge", one > two and "gt" or "le")
show(not N, not F, not one, not not one, not (one < two), not (one == two))
show(nil and 1, false and 1, 1 and nil, 1 or error("no"), nil or false)
show(1 == 1, 1 ~= 1, "a" < "b", "b" <= "a", one >= two, two >= one)
show((one < two) == true, (one < two) and (two < one), (one < two) or (two < one))
show(N or F or one, N and F or two, (N or one) and (F or two))
show(one == 1 and two == 2 and "both", one == 2 or two == 3 or "neither")
local x = one < two
local y = not x
local z = x and y or one
show(x, y, z)
local r = {}
if one < two and two < 3 then r[#r + 1] = "a" end
if one > two or two > 3 then r[#r + 1] = "b" else r[#r + 1] = "c" end
if not (one > two) then r[#r + 1] = "d" end
if N then r[#r + 1] = "e" elseif F then r[#r + 1] = "f" elseif one then r[#r + 1] = "g" end
if nil then r[#r + 1] = "h" end
if 0 then r[#r + 1] = "i" end
while F do end
local k = 0
while k < 3 and k ~= 5 do k = k + 1 end
r[#r + 1] = k
repeat k = k - 1 until k == 0 or k < 0
r[#r + 1] = k
show(table.concat(r, ","))
local t = {}
t.v = N or "default"
t[1] = one and two
t[2] = F == nil
show(t.v, t[1], t[2])
local function cmp(a, b) return a < b, a <= b, a > b, a >= b, a == b, a ~= b end
show(cmp(1, 2))
show(cmp(2, 2))
show(cmp("b", "a"))
local u = 1
u = u and nil
show(u)
u = 5
u = (u > 3) and u * 2 or -u
show(u)
show(1 and 2 and 3, nil or false or 4, false and nil or nil and false)
show(#"abc" == 3 and "len3", -one, - -one, not nil == true)
-- a 'not' over and/or: the inner operands' values must not leak out
local u, nn = 4, nil
show((not (u or nn) and not 184 <= 113), not (u or nn), not (nn and u), not (u and nn) or 5)
local z1 = not (u or nn) and 1
local z2 = (not (nn or u)) or (not (u and u))
local z3 = not (u and u) or not (nn or nn)
show(z1, z2, z3)
if not (u or nn) then show("wrong") else show("right") end
