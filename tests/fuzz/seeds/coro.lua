local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) error({b}) end)
local ok = pcall(co, co(1))
local t = {} for i = 1, 100 do t[i] = i % 7 end table.sort(t)
return ok, table.concat(t, ","), 7 / 2, -7 % 3, 2 ^ 31, tonumber("0x10"), pcall(loadstring, "x = 3.14")
