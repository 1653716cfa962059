-- The io library over the device manager. arg[1] is a writable directory
-- (on /semi).
local dir = assert(arg[1], "scratch directory expected as argument")

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local function path(name) return dir .. "/" .. name end

local function contents(name)
  local f = assert(io.open(path(name), "rb"))
  local s = f:read("*a")
  f:close()
  return s
end

-- The io table holds its __index hook and, once a program reaches a
-- standard or default file, the three standard files.
local function fields()
  local n = 0
  for k in pairs(io) do n = n + 1 end
  return n
end
assert(getmetatable(io) == io and type(rawget(io, "__index")) == "lightfunction")
assert(rawget(io, "write") == nil and type(io.write) == "lightfunction" and io.nosuch == nil)
assert(fields() == 1 and rawget(io, "stdout") == nil)
local heir = setmetatable({}, io)
assert(heir.stdout == nil and next(heir) == nil and fields() == 1)
io.write("")
assert(fields() == 4 and rawget(io, "stdout") == io.output() and rawget(io, "stdin") == io.input())
for _, k in ipairs{"stdin", "stdout", "stderr"} do assert(io.type(io[k]) == "file", k) end
assert(io.type(42) == nil and io.type({}) == nil and io.type(io.stdout) == "file")
local flib = getmetatable(io.stdout)
assert(type(flib) == "romtable" and flib == debug.getregistry()["FILE*"] and flib.__index == flib)

-- The standard files stay open.
for _, f in ipairs{io.stdin, io.stdout, io.stderr} do
  local r, m = f:close()
  assert(r == nil and m == "cannot close standard file")
end
local r, m = io.close()
assert(r == nil and m == "cannot close standard file")

-- Writing: numbers as integers, strings as they are; write returns true.
local f = assert(io.open(path("w.txt"), "w"))
assert(f:write(12, "a", -3, "\n") == true)
assert(f:write(2147483647, " ", -2147483647 - 1) == true)
assert(f:close() == true)
assert(contents("w.txt") == "12a-3\n2147483647 -2147483648")

-- Reading: every format, in pieces longer than the library's buffer.
local long = string.rep("x", 300)
f = assert(io.open(path("r.txt"), "w"))
f:write("42 -7\nline two\n", long, "\nrest")
f:close()
f = assert(io.open(path("r.txt")))
local a, b, c = f:read("*n", "*n", "*l")
assert(a == 42 and b == -7 and c == "")
assert(f:read("*l") == "line two")
assert(f:read() == long)
assert(f:read(2) == "re" and f:read(0) == "")
assert(f:read("*a") == "st")
assert(f:read("*a") == "" and f:read("*l") == nil and f:read(0) == nil and f:read(1) == nil)
assert(f:seek("set", 3) == 3 and f:read("*n") == -7)
assert(f:seek("end") == #"42 -7\nline two\n" + 301 + 4)
assert(f:seek("cur", -4) == #"42 -7\nline two\n" + 301 and f:read(250) == "rest")
expect_error("invalid option", f.read, f, "x")
expect_error("invalid format", f.read, f, "*x")
expect_error("invalid count", f.read, f, -1)
f:close()
f = assert(io.open(path("r.txt")))
assert(f:read(#long) == "42 -7\nline two\n" .. string.sub(long, 16))
f:close()

-- Zero bytes are data; a last line needs no line feed.
f = assert(io.open(path("z.txt"), "wb")); f:write("a\0b\nc\0"); f:close()
f = assert(io.open(path("z.txt"), "rb"))
assert(f:read() == "a\0b" and f:read() == "c\0" and f:read() == nil)
f:close()

-- A number that is not there reads as nil.
f = assert(io.open(path("w.txt"), "w")); f:write("abc"); f:close()
f = assert(io.open(path("w.txt"))); assert(f:read("*n") == nil); f:close()

-- Appending and updating.
f = assert(io.open(path("w.txt"), "a")); f:write("def"); f:close()
assert(contents("w.txt") == "abcdef")
f = assert(io.open(path("w.txt"), "r+b")); f:write("X"); f:close()
assert(contents("w.txt") == "Xbcdef")

-- lines: from a name (closed at the end), from a handle, from the default input.
local got = {}
for l in io.lines(path("r.txt")) do got[#got + 1] = l end
assert(#got == 4 and got[1] == "42 -7" and got[3] == long and got[4] == "rest")
f = assert(io.open(path("r.txt")))
local it = f:lines()
assert(it() == "42 -7")
f:close()
expect_error("file is already closed", it)
expect_error("No such file", io.lines, path("missing.txt"))

-- Handles after close.
f = assert(io.open(path("r.txt")))
assert(f:close() == true and io.type(f) == "closed file" and tostring(f) == "file (closed)")
expect_error("attempt to use a closed file", f.read, f)
expect_error("attempt to use a closed file", f.close, f)
assert(string.find(tostring(io.stdout), "^file %(.+%)$"))

-- Open failures are results, not errors; bad modes are argument errors.
local rf, msg, en = io.open(path("missing.txt"))
assert(rf == nil and msg == path("missing.txt") .. ": No such file or directory" and type(en) == "number")
-- Errors raised through pcall still name the function.
for _, bad in ipairs({"rw", "", "r++", "bb", "rbb+", "x"}) do
  expect_error("bad argument #2 to 'open' (invalid mode)", io.open, path("w.txt"), bad)
end
expect_error("bad argument #1 to 'lines' (" .. path("missing.txt") .. ": No such file", io.lines, path("missing.txt"))
-- Both spellings of the update modes, as C takes them.
for _, mode in ipairs({"rb+", "r+b", "wb+", "w+b", "ab+", "a+b"}) do
  local h = assert(io.open(path("w.txt"), mode), mode)
  assert(h:close())
end
assert(io.open("/rom/nosuch.lua") == nil)
assert(io.open("/rom/hello.lua"):read("*a") == 'print("Hello, World!")\n')

-- Default input and output.
assert(io.input() == io.stdin and io.output() == io.stdout)
io.output(path("o.txt"))
io.write(1, "-", 2)
assert(io.output() ~= io.stdout)
assert(io.close() == true)
expect_error("standard output file is closed", io.write, "x")
io.output(io.stdout)
assert(contents("o.txt") == "1-2")
io.input(path("r.txt"))
assert(io.read("*n") == 42 and io.read() == " -7")
local lines = 0
for l in io.lines() do lines = lines + 1 end
assert(lines == 3)
io.input():close()
expect_error("standard input file is closed", io.read)
io.input(io.stdin)
expect_error("No such file", io.input, path("missing.txt"))
expect_error("FILE* expected", io.output, {})

-- Buffering and temporary files.
f = assert(io.open(path("w.txt"), "w"))
assert(f:setvbuf("no") == true and f:setvbuf("full", 64) == true and f:setvbuf("line") == true)
expect_error("invalid option", f.setvbuf, f, "sometimes")
f:close()
local t = io.tmpfile()
if t then
  t:write("temp", 5)
  assert(t:seek("set") == 0 and t:read("*a") == "temp5")
  t:close()
end

-- No processes.
expect_error("'popen' not supported", io.popen, "ls")
expect_error("bad argument #1", io.popen)

-- Handles are collected and their files closed.
for i = 1, 20 do io.open(path("r.txt")) end
collectgarbage()
for i = 1, 8 do assert(io.open(path("r.txt"))):close() end

print("ok")
