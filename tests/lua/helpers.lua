-- Shared helpers of the engine's test scripts (loaded with require; the runner sets LUA_PATH).

-- Runs f under pcall and checks that it fails with a message containing
-- `pattern` (a plain text).
function expect_error(pattern, f, ...)
  local ok, msg = pcall(f, ...)
  if ok then error("expected an error containing '" .. pattern .. "'", 2) end
  msg = tostring(msg)
  if not string.find(msg, pattern, 1, true) then
    error("error '" .. msg .. "' does not contain '" .. pattern .. "'", 2)
  end
  return msg
end

-- Compiles src and checks that it fails with a message containing pattern.
function expect_syntax_error(pattern, src)
  local f, msg = loadstring(src, "=src")
  if f then error("expected a syntax error for: " .. src, 2) end
  if not string.find(msg, pattern, 1, true) then
    error("syntax error '" .. msg .. "' does not contain '" .. pattern .. "'", 2)
  end
  return msg
end

function eq(a, b, what)
  if a ~= b then
    error((what or "value") .. ": expected " .. tostring(b) .. ", got " .. tostring(a), 2)
  end
end

-- Whether the calling function came from a stripped precompiled chunk: it
-- then has no line numbers and no names of locals and upvalues (the test
-- suites also run that way).
function stripped()
  return debug.getinfo(2, "S").source == "=?"
end

-- A run-time error text as the calling function reports it: without debug
-- information a local or an upvalue has no name, so "index local 'n' (a nil
-- value)" becomes "index a nil value".
function error_text(text)
  if debug.getinfo(2, "S").source ~= "=?" then return text end
  text = text:gsub("local '[^']*' %((.-)%)", "%1")
  return (text:gsub("upvalue '[^']*' %((.-)%)", "%1"))
end
