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
    if (start <= stop)
        lua_pushlstring(L, s + start - 1, size_t(stop - start + 1));
    else
        lua_pushliteral(L, "");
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
    return transform(
        L,
        [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; },
        false);
}
int str_upper(lua_State* L) {
    return transform(
        L,
        [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; },
        false);
}
int str_reverse(lua_State* L) {
    return transform(
        L,
        [](char c) { return c; },
        true);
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
        case '^':
        case '$':
        case '*':
        case '+':
        case '?':
        case '.':
        case '(':
        case '[':
        case '%':
        case '-': return true;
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
    if (init < 0)
        init = 0;
    else if (size_t(init) > ls)
        init = ptrdiff_t(ls);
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
            if (!find) return pattern::push_match(m, at, e);
            lua_pushinteger(L, lua_Integer(at - s + 1));
            lua_pushinteger(L, lua_Integer(e - s));
            return pattern::push_match(m, nullptr, nullptr) + 2;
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
            if (e == at) next++;  // an empty match: go on one byte further
            lua_pushinteger(L, lua_Integer(next));
            lua_replace(L, lua_upvalueindex(3));
            return pattern::push_match(m, at, e);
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

// Appends the replacement text r for the match s..e: %0 to %9 insert
// captures, % before any other byte inserts that byte.
void add_template(Matcher& m, luaL_Buffer* b, const char* r, size_t lr, const char* s, const char* e) {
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

// gsub's walk over the subject: the matcher, the result being built, and
// where the walk stands. With a function as the replacement it lives in a
// userdata at stack index 5 between the calls (gsub_then), with the
// pattern's block (when it has one) and the buffer's block above it;
// otherwise on the C stack.
struct Gsub {
    Matcher m;
    luaL_Buffer b;
    const char* src;  // where the walk goes on
    const char* end;
    const char* e;  // the end of the match being replaced (which starts at src)
    lua_Integer n, max;
    bool anchor;

    void start(lua_State* L, const char* s, size_t ls, const char* p, size_t lp, lua_Integer most) {
        anchor = lp > 0 && *p == '^';
        pattern::compile(m, L, p + anchor, lp - anchor);
        pattern::set_subject(m, s, ls, s);
        luaL_buffinit(L, &b);
        src = s;
        end = s + ls;
        n = 0;
        max = most;
    }

    // Finds the next match, counts it and returns true (src..e); false
    // when none is left or the count is reached. The text it passes over
    // goes into the result.
    bool find() {
        while (n < max) {
            if (!anchor) {
                const char* at = pattern::next_candidate(m, src);
                if (at == nullptr) return false;
                luaL_addlstring(&b, src, size_t(at - src));
                src = at;
            }
            e = pattern::match_at(m, src);
            if (e != nullptr) {
                n++;
                return true;
            }
            if (src >= end || anchor) return false;
            // No match here nor at the starts m.retry says cannot match either.
            const char* next = m.retry < end ? m.retry : end;
            luaL_addlstring(&b, src, size_t(next - src));
            src = next;
        }
        return false;
    }

    // Past the match whose replacement is in the result; false when the
    // walk is over.
    bool step_over() {
        if (e > src)
            src = e;
        else if (src >= end)
            return false;
        else
            luaL_addchar(&b, *src++);  // an empty match: keep the byte after it
        return !anchor;
    }

    int finish(lua_State* L) {
        luaL_addlstring(&b, src, size_t(end - src));
        luaL_pushresult(&b);
        lua_pushinteger(L, n);
        return 2;
    }
};

// The value a table or function replacement gave for the match, on the
// top: false or nil keeps the match's text, a string or number replaces it.
void add_replacement(lua_State* L, Gsub& g) {
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, g.src, size_t(g.e - g.src));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(&g.b);
}

// A string, number or table replacement: the whole walk in one C frame.
[[gnu::noinline]] int gsub_direct(lua_State* L, const char* s, size_t ls, const char* p, size_t lp, int kind,
                                  lua_Integer max) {
    Gsub g;
    g.start(L, s, ls, p, lp, max);
    size_t lr = 0;
    const char* r = kind == LUA_TTABLE ? nullptr : lua_tolstring(L, 3, &lr);
    while (g.find()) {
        if (r != nullptr) {
            add_template(g.m, &g.b, r, lr, g.src, g.e);
        } else {
            pattern::push_capture(g.m, 0, g.src, g.e);
            lua_gettable(L, 3);
            add_replacement(L, g);
        }
        if (!g.step_over()) break;
    }
    return g.finish(L);
}

int gsub_then(lua_State* L);

// A function replacement: the call for the next match, handed to the
// caller (lua_callthen), so that a replacement that calls gsub again nests
// no C frames; or the result when the walk is over.
int gsub_call_next(lua_State* L, Gsub& g) {
    if (!g.find()) return g.finish(L);
    lua_pushvalue(L, 3);
    int n = pattern::push_match(g.m, g.src, g.e);
    return lua_callthen(L, n, 1, gsub_then);
}

int gsub_then(lua_State* L) {
    Gsub& g = *static_cast<Gsub*>(lua_touserdata(L, 5));
    add_replacement(L, g);
    if (!g.step_over()) return g.finish(L);
    return gsub_call_next(L, g);
}

int str_gsub(lua_State* L) {
    size_t ls, lp;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    int kind = lua_type(L, 3);
    lua_Integer max = luaL_optinteger(L, 4, lua_Integer(ls < 0x7FFFFFFE ? ls + 1 : 0x7FFFFFFF));
    luaL_argcheck(L,
                  kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TTABLE || kind == LUA_TFUNCTION ||
                      kind == LUA_TLIGHTFUNCTION,
                  3,
                  "string/function/table/lightfunction expected");
    if (kind != LUA_TFUNCTION && kind != LUA_TLIGHTFUNCTION) return gsub_direct(L, src, ls, p, lp, kind, max);
    lua_settop(L, 4);
    Gsub* g = static_cast<Gsub*>(lua_newuserdata(L, sizeof(Gsub)));
    g->start(L, src, ls, p, lp, max);
    return gsub_call_next(L, *g);
}

}  // namespace
}  // namespace kivo::strlib

using namespace kivo::strlib;

LUA_ROTABLE(strlib) = {
    LRO_FUNC("byte", str_byte),
    LRO_FUNC("char", str_char),
    LRO_FUNC("dump", str_dump),
    LRO_FUNC("find", str_find),
    LRO_FUNC("format", format),
    LRO_FUNC("gfind", str_gmatch),
    LRO_FUNC("gmatch", str_gmatch),
    LRO_FUNC("gsub", str_gsub),
    LRO_FUNC("len", str_len),
    LRO_FUNC("lower", str_lower),
    LRO_FUNC("match", str_match),
    LRO_FUNC("rep", str_rep),
    LRO_FUNC("reverse", str_reverse),
    LRO_FUNC("sub", str_sub),
    LRO_FUNC("upper", str_upper),
    LRO_ROT("__index", strlib),
    LRO_END,
};

// Every string gets the rotable as its metatable, so ("x"):rep(3) works.
// Any string will do to reach the strings' metatable: the library's name,
// which the opener receives, costs no allocation.
extern "C" int luaopen_string(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING)
        lua_pushvalue(L, 1);
    else
        lua_pushliteral(L, "");
    lua_pushrotable(L, const_cast<luaR_entry*>(strlib));
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushrotable(L, const_cast<luaR_entry*>(strlib));
    return 1;
}
