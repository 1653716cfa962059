-- Lexical forms and operators.
print('a\tb\\\n', "\65\066\0677", [[
line]], [==[a]]b]==], 'x\
y', #[[
ab]])
print(0xA + 010, 2^3^2, -2^2, not nil == true, 1 .. 2 .. 3, 1 + 2 * 3 - 4 / 2)
print((2 + 3) * 4 % 7, 1 < 2 == true, nil and 1 or 2, false or nil, 1 and 2)
local en, endx, doo, if_, returns, End, NIL = 1, 2, 3, 4, 5, 6, 7
print(en + endx + doo + if_ + returns + End + NIL)
local t = {['end'] = 1, ['while'] = 2; 3, 4; n = "x",}
print(t['end'] + t['while'], t[1], t[2], t.n)
local s = "a" .. "b" .. "c" .. 1 .. 2
print(s, #s)
do local a = 1; do local a = 2; print(a) end; print(a) end
local function f(...) return ... end
print(f(1, 2, 3))
print(select('#', f()), select('#', f(nil)), (f(1, 2)))
print(type(function() end), type(nil), type({}))
goto_ = 1
print(goto_)
print(#{n = 1}, #{1, 2, nil, 4} >= 2)
local long = "x"
for i = 1, 5 do long = long .. long end
print(#long)
