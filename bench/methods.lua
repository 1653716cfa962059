-- methods: N method calls through a metatable's __index
function bench()
  local Point = {}
  Point.__index = Point
  function Point.new(x, y)
    return setmetatable({x = x, y = y}, Point)
  end
  function Point:add(o) self.x = self.x + o.x; self.y = self.y + o.y end
  function Point:len2() return self.x * self.x + self.y * self.y end
  local p, d = Point.new(0, 0), Point.new(1, 2)
  local s = 0
  for i = 1, N do p:add(d); s = s + p:len2() % 3 end
  return s
end

-- host: the sizes of methods.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N = 3000000
print(bench())
