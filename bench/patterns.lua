-- gsub, gmatch and find over about 400 KB of text.
local parts = {}
for i = 1, 7000 do
  parts[i] = "key" .. (i % 50) .. "=" .. (i * 7 % 1000) .. " word" .. (i % 13) .. "  the quick,  brown fox;\t" .. i .. "\n"
end
local text = table.concat(parts)
local total = 0
for rep = 1, 4 do
  local s, n = text:gsub("%s+", " ")                 -- runs of blanks become one
  total = total + n + #s
  for k, v in text:gmatch("(%a+%d*)=(%d+)") do       -- key=value pairs
    total = total + #k + v
  end
  local at = 1
  while true do                                      -- words starting with b or q
    local b, e = text:find("%f[%a][bq]%a*", at)
    if not b then break end
    total = total + (e - b + 1)
    at = e + 1
  end
  text:gsub("%d+", function(d) total = total + #d end)  -- every number
end
print(total)
