-- require, module and the package table. arg[1] is a writable directory
-- (on /semi) for module files.
local dir = assert(arg[1], "scratch directory expected as argument")

dofile((arg[0]:gsub("[^/]+/[^/]+$", "helpers.lua")))  -- expect_error, eq

local function writefile(name, text)
  local f = assert(io.open(dir .. "/" .. name, "w"))
  assert(f:write(text))
  assert(f:close())
end

-- What lives where after the state is opened.
for _, k in ipairs{"package", "io", "_G", "ipairs", "pairs", "newproxy", "module", "require"} do
  assert(rawget(_G, k) ~= nil, k .. " should be a real global")
end
assert(rawget(_G, "string") == nil and type(string) == "romtable")
assert(os == nil)
assert(type(require) == "function" and type(module) == "function")
assert(type(package.loadlib) == "lightfunction" and type(package.seeall) == "lightfunction")
assert(package.path == "/mmc/?.lua;/mmc/?.lc;/rom/?.lua;/rom/?.lc")
assert(package.cpath == "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so")
assert(package.config == "/\n;\n?\n!\n-")
assert(package.loaded == debug.getregistry()._LOADED)
assert(package.loaded._G == _G and package.loaded.package == package and package.loaded.io == io)
assert(#package.loaders == 4 and type(package.preload) == "table")
assert(getmetatable(debug.getregistry()._LOADLIB) == nil)
assert(type(debug.getregistry()._LOADLIB) == "romtable")

-- Global rotables come straight from the image and are not recorded.
assert(require("string") == string and require("string") == string)
assert(rawget(package.loaded, "string") == nil)
-- A _LOADED entry wins over a rotable of the same name.
package.loaded.table = "mine"
assert(require("table") == "mine")
package.loaded.table = nil
assert(module("string") == nil)

-- loadlib is refused.
local la, lb, lc = package.loadlib("x", "y")
assert(la == nil and lb == "dynamic libraries not enabled; check your Lua installation" and lc == "absent")

-- Not found: every candidate is listed, Lua path first, dots as '/'.
local msg = expect_error("module 'nosuch' not found:", require, "nosuch")
local want = "\n\tno field package.preload['nosuch']" ..
  "\n\tno file '/mmc/nosuch.lua'\n\tno file '/mmc/nosuch.lc'" ..
  "\n\tno file '/rom/nosuch.lua'\n\tno file '/rom/nosuch.lc'" ..
  "\n\tno file './nosuch.so'\n\tno file '/usr/local/lib/lua/5.1/nosuch.so'" ..
  "\n\tno file '/usr/local/lib/lua/5.1/loadall.so'"
assert(string.find(msg, want, 1, true), msg)
msg = expect_error("module 'a.b' not found:", require, "a.b")
assert(string.find(msg, "\n\tno file '/mmc/a/b.lua'\n", 1, true), msg)
assert(string.find(msg, "\n\tno file './a.so'", 1, true), msg)   -- the root loader

-- A ROM script found through the default path; no value stores true.
assert(require("hello") == true and package.loaded.hello == true)

-- preload, and the name handed to the loader.
package.preload["pre.x"] = function(name) return {name = name} end
assert(require("pre.x").name == "pre.x" and require("pre.x") == package.loaded["pre.x"])

-- Files along a path of our own; each module is loaded once.
package.path = dir .. "/?.lua;" .. dir .. "/?.lc"
writefile("counted.lua", "n_loads = (n_loads or 0) + 1\nreturn {name = ..., n = n_loads}\n")
local m = require("counted")
assert(m.name == "counted" and m.n == 1 and require("counted") == m and n_loads == 1)

-- A precompiled module.
local f = assert(io.open(dir .. "/dumped.lc", "wb"))
f:write(string.dump(function() return {answer = 42} end))
f:close()
assert(require("dumped").answer == 42)

-- Load errors name the module and the file; loops are caught.
writefile("broken.lua", "return +\n")
msg = expect_error("error loading module 'broken' from file '" .. dir .. "/broken.lua':\n\t", require, "broken")
writefile("loopy.lua", "return require('loopy')\n")
expect_error("loop or previous error loading module 'loopy'", require, "loopy")
expect_error("loop or previous error loading module 'loopy'", require, "loopy")
writefile("fails.lua", "error('init failed')\n")
expect_error("init failed", require, "fails")

-- Broken package fields.
local saved = package.loaders
package.loaders = nil
expect_error("'package.loaders' must be a table", require, "zzz")
package.loaders = saved
saved = package.preload
package.preload = 1
expect_error("'package.preload' must be a table", require, "zzz")
package.preload = saved

-- module: the table, its fields, the environment of the caller, options.
writefile("shapes.lua", [[
module(..., package.seeall)
function area(w, h) return w * h end
kind = type(print)     -- globals still reachable through seeall
]])
local shapes = require("shapes")
assert(shapes == package.loaded.shapes and shapes.area(3, 4) == 12 and shapes.kind == "lightfunction")
assert(shapes._NAME == "shapes" and shapes._M == shapes and shapes._PACKAGE == "")
assert(area == nil)
local function inner() module("a.b.c") x = 1 end
inner()
assert(a.b.c.x == 1 and a.b.c._PACKAGE == "a.b." and a.b.c._NAME == "a.b.c")
local opt_seen
local function withopt() module("withopt", function(t) opt_seen = t end) end
withopt()
assert(opt_seen == package.loaded.withopt and opt_seen._NAME == "withopt")
local ok, e = pcall(module, "zz")
assert(not ok and string.find(e, "'module' not called from a Lua function", 1, true), e)
foo = 1
expect_error("name conflict for module 'foo.bar'", function() module("foo.bar") end)

print("ok")
