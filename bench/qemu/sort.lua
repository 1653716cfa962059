-- sort.lua on a smaller array, repeated
function bench()
  local r
  for rep = 1, R do
    local n, seed = N, 42 + rep
    local a = {}
    for i = 1, n do
      seed = (seed * 25173 + 13849) % 65536; a[i] = seed
    end
    table.sort(a)
    for i = 2, n do assert(a[i - 1] <= a[i]) end
    r = a[1] .. " " .. a[n]
  end
  return r
end
