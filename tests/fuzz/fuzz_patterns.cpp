// Fuzz target: patterns and format strings from outside. The input is
//   selector byte, pattern or format, 0x01, subject (or replacement / argument)
// and runs find, match, gmatch, gsub (string, table and function
// replacements) or string.format on them. Lua errors are expected outcomes;
// a crash, a sanitizer report, a leak or a hang (the matcher's backtracking
// budget bounds every call) is a finding.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

namespace {

const char* const driver =
    "local op, p, s = ...\n"
    "if op == 0 then return string.find(s, p, #s % 5 - 2) end\n"
    "if op == 1 then return string.match(s, p) end\n"
    "if op == 2 then return string.gsub(s, p, s, #p % 4) end\n"
    "if op == 3 then return string.gsub(s, p, {a = 1, b = false, [''] = 'e'}) end\n"
    "if op == 4 then return string.gsub(s, p, function(a, b) return b or a end) end\n"
    "if op == 5 then local n = 0 for a, b in string.gmatch(s, p) do n = n + 1 if n > 1000 then break end end return n end\n"
    "if op == 6 then return string.format(p, #s, s, -#s, s, 2147483647, s) end\n"
    "return string.format(p, s, #s, s, #p, s, -1)\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t len = size - 1;
    const char* sep = static_cast<const char*>(memchr(text, 1, len));
    size_t lp = sep ? size_t(sep - text) : len;
    const char* subject = sep ? sep + 1 : "";
    size_t ls = sep ? len - lp - 1 : 0;

    lua_State* L = lua_open();
    if (L == nullptr) return 0;
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    legc_set_mode(L, EGC_ON_MEM_LIMIT | EGC_ON_ALLOC_FAILURE, 4u << 20);
    if (luaL_loadstring(L, driver) == 0) {
        lua_pushinteger(L, data[0] % 8);
        lua_pushlstring(L, text, lp);
        lua_pushlstring(L, subject, ls);
        lua_pcall(L, 3, 0, 0);
    }
    lua_close(L);
    return 0;
}
