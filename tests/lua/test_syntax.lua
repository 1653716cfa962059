-- The compiler: syntax errors with positions, lexical forms, limits.
require("helpers")

-- {source, expected message}
local errors = {
  {"x = = 1", "src:1: unexpected symbol near '='"},
  {"x = 'abc", "src:1: unfinished string near '<eof>'"},
  {"x = 'ab\nc'", "src:1: unfinished string near ''ab'"},
  {"x = [[abc", "src:1: unfinished long string near '<eof>'"},
  {"--[[ open", "src:1: unfinished long comment near '<eof>'"},
  {"x = [==x", "src:1: invalid long string delimiter near '[=='"},
  {"x = '\\300'", "src:1: escape sequence too large near '''"},
  {"f(\n)\n(g)()", "src:3: ambiguous syntax (function call x new statement) near '('"},
  {"break", "src:1: no loop to break near '<eof>'"},
  {"if x then", "src:1: 'end' expected near '<eof>'"},
  {"while true do\n\nx = 1", "src:3: 'end' expected (to close 'while' at line 1) near '<eof>'"},
  {"for i do end", "src:1: '=' or 'in' expected near 'do'"},
  {"local function 1() end", "src:1: '<name>' expected near '1'"},
  {"function f(a, 1) end", "src:1: <name> or '...' expected near '1'"},
  {"x = }", "src:1: unexpected symbol near '}'"},
  {"x", "src:1: '=' expected near '<eof>'"},
  {"x.y", "src:1: '=' expected near '<eof>'"},
  {"(x) = 1", "src:1: syntax error near '='"},
  {"f() = 1", "src:1: unexpected symbol near '='"},
  {"return 1 x = 2", "src:1: '<eof>' expected near 'x'"},
  {"x = 1 ~ 2", "src:1: unexpected symbol near '~'"},
  {"x = \1", "src:1: unexpected symbol near 'char(1)'"},
  {"a.b:c = 1", "src:1: function arguments expected near '='"},
  {"x = {1, 2", "src:1: '}' expected near '<eof>'"},
}
for _, c in ipairs(errors) do
  local m = expect_syntax_error(c[2], c[1])
  eq(m, c[2], "message for [" .. c[1] .. "]")
end

-- lexical forms
local forms = {
  {"return 'a\\tb\\\\\\n'", "a\tb\\\n"}, {"return \"\\65\\066\\0677\"", "ABC7"},
  {"return [[\nline]]", "line"}, {"return [==[a]]b]==]", "a]]b"},
  {"return 'x\\\ny'", "x\ny"}, {"return #[[\r\nab]]", 2},
  {"-- comment\nreturn 1 --[[ block\n comment ]] + 1", 2}, {"return 0xA + 010", 20},
  {"return 2^3^2", 512}, {"return -2^2", -4}, {"return not nil == true", true},
  {"return 1 .. 2 .. 3", "123"}, {"return 1 + 2 * 3 - 4 / 2", 5},
  {"return (2 + 3) * 4 % 7", 6}, {"return 1 < 2 == true", true},
  {"return nil and 1 or 2", 2}, {"return false or nil", nil}, {"return 1 and 2", 2},
  -- names that start, extend or differ in case from a reserved word are names
  {"local en, endx, doo, if_, returns, End, NIL = 1, 2, 3, 4, 5, 6, 7 "
   .. "return en + endx + doo + if_ + returns + End + NIL", 28},
  {"local t = {['end'] = 1, ['while'] = 2} return t['end'] + t['while']", 3},
}
for _, c in ipairs(forms) do
  local f = assert(loadstring(c[1]))
  eq(f(), c[2], c[1])
end
expect_syntax_error("unexpected symbol near '<'", "local a <const> = 1")

-- limits: 50 active locals, 10 upvalues, syntax nesting
local function locals(n)
  local names = {}
  for i = 1, n do names[i] = "v" .. i end
  return "local " .. table.concat(names, ", ")
end
assert(loadstring(locals(50)))
eq(expect_syntax_error("main function has more than 50 local variables", locals(51)),
   "src:1: main function has more than 50 local variables")
assert(loadstring("local function f()\n" .. locals(50) .. "\nend"))
expect_syntax_error("src:3: function at line 1 has more than 50 local variables", "local function f()\n" .. locals(51) .. "\nend")
local sep = {}
for i = 1, 51 do sep[i] = "local s" .. i end
expect_syntax_error("has more than 50 local variables", table.concat(sep, "\n"))
local function upvalues(n)
  local decl, uses = {}, {}
  for i = 1, n do decl[i] = "local u" .. i .. " = " .. i; uses[i] = "u" .. i end
  return table.concat(decl, "\n") .. "\nlocal function f() return " .. table.concat(uses, " + ") .. " end\nreturn f()"
end
eq(loadstring(upvalues(10))(), 55)
expect_syntax_error("src:12: function at line 12 has more than 10 upvalues", upvalues(11))
assert(loadstring("return " .. string.rep("(", 150) .. "1" .. string.rep(")", 150)))
eq(expect_syntax_error("chunk has too many syntax levels", "return " .. string.rep("(", 300) .. "1" .. string.rep(")", 300)),
   "src:1: chunk has too many syntax levels")
expect_syntax_error("chunk has too many syntax levels", string.rep("do ", 300) .. string.rep("end ", 300))
local lhs = {}
for i = 1, 205 do lhs[i] = "a" .. i end
expect_syntax_error("variables in assignment", table.concat(lhs, ", ") .. " = 1")
local few = {}
for i = 1, 100 do few[i] = "t.a" .. i end
assert(loadstring("local t = {} " .. table.concat(few, ", ") .. " = 1"))
expect_syntax_error("function or expression too complex", "f(" .. string.rep("1, ", 300) .. "1)")

-- a chunk name from loadstring's second argument, and the default
eq(select(2, loadstring("x x", "=named")), "named:1: '=' expected near 'x'")
assert(select(2, loadstring("x x")):find('[string "x x"]:1:', 1, true))
local longsrc = "x x -- " .. string.rep("a", 100)
local longmsg = select(2, loadstring(longsrc))
local id = longmsg:match("^(.-):1:")
assert(id:find('^%[string "x x %-%- a+%.%.%."%]$') and #id < 60, longmsg)

-- load with a reader function, in pieces
local parts = {"return ", "1 ", "+ 41"}
local i = 0
eq(load(function() i = i + 1; return parts[i] end)(), 42)
eq(select(2, load(function() return nil end)), nil)
local nf, nm = load(function() return {} end)
eq(nf, nil)
assert(nm:find("reader function must return a string", 1, true), nm)
print("syntax ok")
