-- term: key names, cursor tracking, print's argument rules, key input.
local keys = {
  KC_UP = 256, KC_DOWN = 257, KC_ENTER = 264, KC_CTRL_Z = 268, KC_DEL = 275, KC_UNKNOWN = 276,
}
for name, code in pairs(keys) do assert(term[name] == code, name) end
for _, name in ipairs{"KC_FOO", "XYZ", "K", "KC_UP ", "kc_up", "KC_UPX"} do
  assert(term[name] == nil, name)
end
assert(term[1] == nil)
assert(term.NOWAIT == 0 and term.WAIT == 1)
assert(getmetatable(term) == term)
assert(term.getlines() == 25 and term.getcols() == 80)

-- the tracked cursor follows every move: {call, args, column, line}
local moves = {
  {"moveto", {10, 5}, 10, 5},
  {"moveright", {5}, 15, 5},
  {"moveleft", {3}, 12, 5},
  {"movedown", {2}, 12, 7},
  {"moveup", {1}, 12, 6},
  -- counts below 1 move nothing; larger ones stop at the screen's size
  {"moveup", {-1}, 12, 6}, {"movedown", {0}, 12, 6}, {"moveleft", {-2147483647 - 1}, 12, 6},
  {"moveright", {-5}, 12, 6}, {"moveto", {-3, -4}, 0, 0}, {"moveto", {12, 6}, 12, 6},
  {"movedown", {1000}, 12, 31}, {"moveup", {1000}, 12, 6}, {"moveright", {2147483647}, 92, 6},
  {"print", {1, 2}, 1, 2},               -- moves and prints nothing
  {"print", {"ab"}, 1, 2},               -- plain bytes leave the tracked cursor
  {"print", {4, 3, "a\nb", "\n"}, 0, 5}, -- each line feed: column 0, one line down
  {"print", {"1", "2"}, 0, 5},           -- numeric strings are text, not a position
  {"clrscr", {}, 0, 0},
}
for i, m in ipairs(moves) do
  term[m[1]](unpack(m[2]))
  assert(term.getcx() == m[3] and term.getcy() == m[4],
         "move " .. i .. ": " .. term.getcx() .. "," .. term.getcy())
end
term.clreol()

for i, c in ipairs{
  {function() term.print(5) end, "#1"},      -- one number: printing starts at 1
  {function() term.print("a", 5) end, "#2"},
  {function() term.print(1, 2, 3) end, "#3"},
} do
  local ok, err = pcall(c[1])
  assert(not ok and err:find("bad argument " .. c[2], 1, true) and err:find("string expected", 1, true),
         "print " .. i .. ": " .. tostring(err))
end
for _, f in ipairs{"moveto", "moveup", "movedown", "moveleft", "moveright"} do
  assert(not pcall(term[f], "x"), f)
end

assert(term.getchar(term.NOWAIT) == -1)
print("ok")
