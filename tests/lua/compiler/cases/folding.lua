-- Constant expressions fold with the integer rules; zero divisors do not fold.
print(7 / 2, -7 / 2, 7 / -2, -7 / -2, 6 / -3)
print(7 % 2, -7 % 2, 7 % -2, -7 % -2, 6 % -3)
print(2 ^ 10, 2 ^ 31, 2 ^ 32, 3 ^ 0, 0 ^ 0, 2 ^ -1, 1 ^ -1, (-2) ^ 3)
print(2147483647 + 1, -(-2147483648), -2147483648 / -1, -2147483648 % -1)
print(2 ^ 3 ^ 2, -2 ^ 2, 1 + 2 * 3 - 4 / 2, (2 + 3) * 4 % 7, 0x10 + 010, 0xffffffff)
print(pcall(function() return 1 / 0 end))
print(pcall(function() return 1 % 0 end))
print(pcall(function() local z = 0 return 5 / z end))
local x = 5
print(x + 1 + 2, 1 + 2 + x, x * 0, -x, - -x, #"abcd", not 1)
print("10" + 5, "0x10" * 1, " 8 " - 1, 10 .. "", 1 .. 2 .. 3)
print(pcall(function() return "1.5" + 0 end))
local k = {}
for i = 1, 300 do k[i] = i * 1000 + 7 end  -- constants past the RK range
local s = 0
s = s + 1000007 + 2000007 + 3000007
local big = {"a1","a2","a3","a4","a5","a6","a7","a8","a9","a10","a11","a12","a13","a14","a15","a16","a17","a18","a19","a20"}
print(s, #big)
