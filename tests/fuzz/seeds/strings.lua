local s = string.format("%5d|%x|%q", 42, -1, "a\n\0b")
for k, v in string.gmatch("a=1, b=2", "(%w+)=(%w+)") do s = s .. k .. v end
return s:gsub("%d", function(d) return d + 1 end), ("x"):rep(10), s:find("b", 1, true)
