// The string library: its functions, the rotable `strlib` that holds them
// and that every string has as its metatable, and the drivers that run the
// pattern matcher (pattern.cpp) for find, match, gmatch and gsub.
//
// Positions follow the integer rules: a negative position counts from the
// end, and every position is clamped to the subject before any pointer is
// formed, so no argument can point outside a string.
#include <string.h>
#include "lauxlib.h"
#include "lrotable.h"
#include "lualib.h"
#include "pattern.h"
#include "string_format.h"

namespace kivo::strlib {
namespace {

using pattern::Matcher;

// The longest string a library function builds: its length must fit a Lua
// number, and with a memory limit set it must stay below the limit (as for
// concatenation).
size_t length_bound(lua_State* L) {
    size_t limit = size_t(lua_gc(L, LUA_GCGETMEMLIMIT, 0)) * 1024;
    return limit != 0 && limit < 0x7FFFFFFFu ? limit : 0x7FFFFFFFu;
}

// A buffer of n bytes for a result of known length: the caller's room when
// it fits, else a userdata left on the stack.
char* result_room(lua_State* L, size_t n, char* room, size_t room_size) {
    return n <= room_size ? room : static_cast<char*>(lua_newuserdata(L, n));
}

// A relative position turned into an offset from 1; 0 means before the start.
ptrdiff_t position(lua_Integer pos, size_t len) {
    ptrdiff_t p = pos;
    if (p < 0) p += ptrdiff_t(len) + 1;
    return p >= 0 ? p : 0;
}

int str_len(lua_State* L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, lua_Integer(l));
    return 1;
}

int str_sub(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t start = position(luaL_checkinteger(L, 2), l);
    ptrdiff_t stop = position(luaL_optinteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (stop > ptrdiff_t(l)) stop = ptrdiff_t(l);
    if (start <= stop) lua_pushlstring(L, s + start - 1, size_t(stop - start + 1));
    else lua_pushliteral(L, "");
    return 1;
}

// lower, upper and reverse: a byte-for-byte copy through map.
template <typename Map>
int transform(lua_State* L, Map map, bool reverse) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    char room[LUAL_BUFFERSIZE];
    char* out = result_room(L, l, room, sizeof room);
    if (reverse) {
        for (size_t i = 0; i < l; i++) out[i] = s[l - 1 - i];
    } else {
        for (size_t i = 0; i < l; i++) out[i] = map(s[i]);
    }
    lua_pushlstring(L, out, l);
    return 1;
}

int str_lower(lua_State* L) {
    return transform(L, [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }, false);
}
int str_upper(lua_State* L) {
    return transform(L, [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }, false);
}
int str_reverse(lua_State* L) {
    return transform(L, [](char c) { return c; }, true);
}

int str_rep(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    if (n <= 0 || l == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    // Refused before anything is built: a result that could never exist.
    uint64_t total = uint64_t(l) * uint64_t(n);
    if (total >= length_bound(L)) {
        // The core's own error: no position, the running function is native.
        lua_pushliteral(L, "string length overflow");
        lua_error(L);
    }
    char room[LUAL_BUFFERSIZE];
    char* out = result_room(L, size_t(total), room, sizeof room);
    memcpy(out, s, l);
    // Doubling copies: log2(n) calls of memcpy.
    size_t done = l;
    while (done < total) {
        size_t chunk = done <= total - done ? done : size_t(total) - done;
        memcpy(out + done, out, chunk);
        done += chunk;
    }
    lua_pushlstring(L, out, size_t(total));
    return 1;
}

int str_byte(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t first = position(luaL_optinteger(L, 2, 1), l);
    ptrdiff_t last = position(luaL_optinteger(L, 3, first), l);
    if (first <= 0) first = 1;
    if (last > ptrdiff_t(l)) last = ptrdiff_t(l);
    if (first > last) return 0;
    ptrdiff_t n = last - first + 1;
    if (n > 0x7FFFFFFF) luaL_error(L, "string slice too long");
    luaL_checkstack(L, int(n), "string slice too long");
    for (ptrdiff_t i = 0; i < n; i++) lua_pushinteger(L, static_cast<unsigned char>(s[first - 1 + i]));
    return int(n);
}

int str_char(lua_State* L) {
    int n = lua_gettop(L);
    char room[LUAL_BUFFERSIZE];
    char* out = result_room(L, size_t(n), room, sizeof room);
    for (int i = 1; i <= n; i++) {
        lua_Integer c = luaL_checkinteger(L, i);
        luaL_argcheck(L, c >= 0 && c <= 255, i, "invalid value");
        out[i - 1] = static_cast<char>(c);
    }
    lua_pushlstring(L, out, size_t(n));
    return 1;
}

int write_piece(lua_State*, const void* p, size_t size, void* b) {
    luaL_addlstring(static_cast<luaL_Buffer*>(b), static_cast<const char*>(p), size);
    return 0;
}

int str_dump(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (lua_dump(L, write_piece, &b) != 0) luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---- pattern functions ----

bool has_specials(const char* p, size_t l) {
    for (size_t i = 0; i < l; i++) {
        switch (p[i]) {
            case '^': case '$': case '*': case '+': case '?': case '.': case '(': case '[': case '%': case '-':
                return true;
            default: break;
        }
    }
    return false;
}

const char* find_plain(const char* s, size_t ls, const char* p, size_t lp) {
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    const char* last = s + (ls - lp);
    while (s <= last) {
        const char* hit = static_cast<const char*>(memchr(s, *p, size_t(last - s) + 1));
        if (hit == nullptr) return nullptr;
        if (memcmp(hit + 1, p + 1, lp - 1) == 0) return hit;
        s = hit + 1;
    }
    return nullptr;
}

// find (find true) and match.
int find_or_match(lua_State* L, bool find) {
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    ptrdiff_t init = position(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init < 0) init = 0;
    else if (size_t(init) > ls) init = ptrdiff_t(ls);
    if (find && (lua_toboolean(L, 4) || !has_specials(p, lp))) {
        const char* hit = find_plain(s + init, ls - size_t(init), p, lp);
        if (hit != nullptr) {
            lua_pushinteger(L, lua_Integer(hit - s + 1));
            lua_pushinteger(L, lua_Integer(hit - s + ptrdiff_t(lp)));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    bool anchor = lp > 0 && *p == '^';
    Matcher m;
    pattern::compile(m, L, p + anchor, lp - anchor);
    const char* at = s + init;
    pattern::set_subject(m, s, ls, at);
    for (;;) {
        if (!anchor && (at = pattern::next_candidate(m, at)) == nullptr) break;
        if (const char* e = pattern::match_at(m, at)) {
            if (!find) return pattern::push_captures(m, at, e);
            lua_pushinteger(L, lua_Integer(at - s + 1));
            lua_pushinteger(L, lua_Integer(e - s));
            return pattern::push_captures(m, nullptr, nullptr) + 2;
        }
        if (anchor || m.retry > m.src_end) break;
        at = m.retry;
    }
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L) { return find_or_match(L, true); }
int str_match(lua_State* L) { return find_or_match(L, false); }

// The iterator of gmatch; upvalues: subject, pattern, offset of the next
// search.
int gmatch_step(lua_State* L) {
    size_t ls, lp;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    size_t from = size_t(lua_tointeger(L, lua_upvalueindex(3)));
    if (from > ls) return 0;
    Matcher m;
    pattern::compile(m, L, p, lp);
    const char* at = s + from;
    pattern::set_subject(m, s, ls, at);
    for (;;) {
        if ((at = pattern::next_candidate(m, at)) == nullptr) break;
        if (const char* e = pattern::match_at(m, at)) {
            size_t next = size_t(e - s);
            if (e == at) next++;   // an empty match: go on one byte further
            lua_pushinteger(L, lua_Integer(next));
            lua_replace(L, lua_upvalueindex(3));
            return pattern::push_captures(m, at, e);
        }
        if (m.retry > m.src_end) break;
        at = m.retry;
    }
    lua_pushinteger(L, lua_Integer(ls) + 1);
    lua_replace(L, lua_upvalueindex(3));
    return 0;
}

int str_gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_step, 3);
    return 1;
}

// Appends the replacement string r for the match s..e: %0 to %9 insert
// captures, % before any other byte inserts that byte.
void add_string(Matcher& m, luaL_Buffer* b, const char* r, size_t lr, const char* s, const char* e) {
    const char* end = r + lr;
    while (r < end) {
        const char* pct = static_cast<const char*>(memchr(r, '%', size_t(end - r)));
        if (pct == nullptr) {
            luaL_addlstring(b, r, size_t(end - r));
            return;
        }
        luaL_addlstring(b, r, size_t(pct - r));
        r = pct + 1;
        // a lone % at the end stands for the string's terminating zero byte
        char c = r < end ? *r : '\0';
        if (c < '0' || c > '9') {
            luaL_addchar(b, c);
        } else if (c == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else {
            pattern::push_capture(m, c - '1', s, e);
            luaL_addvalue(b);
        }
        r++;
    }
}

void add_value(Matcher& m, luaL_Buffer* b, int kind, const char* r, size_t lr, const char* s, const char* e) {
    lua_State* L = m.L;
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        add_string(m, b, r, lr, s, e);
        return;
    }
    if (kind == LUA_TTABLE) {
        pattern::push_capture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        lua_pushvalue(L, 3);
        int n = pattern::push_captures(m, s, e);
        lua_call(L, n, 1);
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));   // false or nil: keep the text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

// The matching loop of gsub over the matcher m (kind: the replacement's
// type, r its text for a string or a number).
[[gnu::noinline]] int gsub_with(lua_State* L, Matcher& m, const char* src, size_t ls, const char* p, size_t lp,
                                int kind, const char* r, size_t lr, lua_Integer max) {
    bool anchor = lp > 0 && *p == '^';
    pattern::compile(m, L, p + anchor, lp - anchor);
    pattern::set_subject(m, src, ls, src);
    const char* end = src + ls;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer n = 0;
    while (n < max) {
        if (!anchor) {
            const char* at = pattern::next_candidate(m, src);
            if (at == nullptr) break;
            luaL_addlstring(&b, src, size_t(at - src));
            src = at;
        }
        const char* e = pattern::match_at(m, src);
        if (e != nullptr) {
            n++;
            add_value(m, &b, kind, r, lr, src, e);
        }
        if (e != nullptr && e > src) {
            src = e;
        } else if (src >= end) {
            break;
        } else if (e != nullptr) {
            luaL_addchar(&b, *src++);   // an empty match: keep the byte after it
        } else {
            // No match here nor at the starts m.retry says cannot match either.
            const char* next = m.retry < end ? m.retry : end;
            luaL_addlstring(&b, src, size_t(next - src));
            src = next;
        }
        if (anchor) break;
    }
    luaL_addlstring(&b, src, size_t(end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

[[gnu::noinline]] int gsub_on_stack(lua_State* L, const char* src, size_t ls, const char* p, size_t lp, int kind,
                                    const char* r, size_t lr, lua_Integer max) {
    Matcher m;
    return gsub_with(L, m, src, ls, p, lp, kind, r, lr, max);
}

int str_gsub(lua_State* L) {
    size_t ls, lp;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    int kind = lua_type(L, 3);
    lua_Integer max = luaL_optinteger(L, 4, lua_Integer(ls < 0x7FFFFFFE ? ls + 1 : 0x7FFFFFFF));
    luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TTABLE || kind == LUA_TFUNCTION ||
                         kind == LUA_TLIGHTFUNCTION,
                  3, "string/function/table/lightfunction expected");
    size_t lr = 0;
    const char* r = nullptr;
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) r = lua_tolstring(L, 3, &lr);
    if (kind == LUA_TFUNCTION || kind == LUA_TLIGHTFUNCTION) {
        // Each match calls back into Lua, which may call gsub again: the
        // matcher, most of a level's C stack, lives in a userdata instead.
        Matcher* m = static_cast<Matcher*>(lua_newuserdata(L, sizeof(Matcher)));
        return gsub_with(L, *m, src, ls, p, lp, kind, r, lr, max);
    }
    return gsub_on_stack(L, src, ls, p, lp, kind, r, lr, max);
}

}  // namespace
}  // namespace kivo::strlib

using namespace kivo::strlib;

LUA_ROTABLE(strlib) = {
    LRO_FUNC("byte", str_byte),     LRO_FUNC("char", str_char),       LRO_FUNC("dump", str_dump),
    LRO_FUNC("find", str_find),     LRO_FUNC("format", format),       LRO_FUNC("gfind", str_gmatch),
    LRO_FUNC("gmatch", str_gmatch), LRO_FUNC("gsub", str_gsub),       LRO_FUNC("len", str_len),
    LRO_FUNC("lower", str_lower),   LRO_FUNC("match", str_match),     LRO_FUNC("rep", str_rep),
    LRO_FUNC("reverse", str_reverse), LRO_FUNC("sub", str_sub),       LRO_FUNC("upper", str_upper),
    LRO_ROT("__index", strlib),     LRO_END,
};

// Every string gets the rotable as its metatable, so ("x"):rep(3) works.
// Any string will do to reach the strings' metatable: the library's name,
// which the opener receives, costs no allocation.
extern "C" int luaopen_string(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) lua_pushvalue(L, 1);
    else lua_pushliteral(L, "");
    lua_pushrotable(L, const_cast<luaR_entry*>(strlib));
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushrotable(L, const_cast<luaR_entry*>(strlib));
    return 1;
}
