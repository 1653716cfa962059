local C = {__index = {m = function(s) return s.x + s.y end}}
local r = setmetatable({x = 1, y = 2, z = nil}, C)
r.z = r:m(); r.w = 4; r[1] = r.x
for k, v in pairs({a = 1, b = {c = 2, d = 3}}) do r[k] = v end
setmetatable(r, nil); setmetatable(r, {__mode = "v"})
return next(r), #r, rawget(r, "b").c
