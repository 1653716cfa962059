local function counter() local n = 0 return function() n = n + 1 return n end end
local c = counter() c() c()
local t = setmetatable({}, {__index = function(t, k) return k * 2 end, __call = function(self, a) return a end})
return t[21], t(1), select('#', ...), #{1, 2, 3}
