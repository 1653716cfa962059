local n, seed = 200000, 42
local a = {}
for i = 1, n do seed = (seed * 25173 + 13849) % 65536; a[i] = seed end
table.sort(a)
for i = 2, n do assert(a[i - 1] <= a[i]) end
print(a[1], a[n])
