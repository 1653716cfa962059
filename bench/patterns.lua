-- patterns: gsub, gmatch and find over a text of N lines (400 KB at 7000), R rounds
function bench()
  local parts = {}
  for i = 1, N do
    parts[i] = "key" .. (i % 50) .. "=" .. (i * 7 % 1000) .. " word"
      .. (i % 13) .. "  the quick,  brown fox;\t" .. i .. "\n"
  end
  local text = table.concat(parts)
  parts = nil
  local total = 0
  for rep = 1, R do
    local s, n = text:gsub("%s+", " ")   -- runs of blanks become one
    total = total + n + #s
    s = nil
    for k, v in text:gmatch("(%a+%d*)=(%d+)") do   -- key=value pairs
      total = total + #k + v
    end
    local at = 1
    while true do   -- words starting with b or q
      local b, e = text:find("%f[%a][bq]%a*", at)
      if not b then break end
      total = total + (e - b + 1)
      at = e + 1
    end
    text:gsub("%d+", function(d) total = total + #d end)   -- every number
  end
  return total
end

-- host: the sizes of patterns.c; the board types what is above this line and
-- sets its own N and R first (qemu_speed.py).
N, R = 7000, 4
print(bench())
