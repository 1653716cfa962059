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
