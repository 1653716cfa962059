// term: cursor control, screen output and key input on the console terminal.
//
// term_map is its own metatable, so a key that is not an entry reaches
// term_mt_index, which turns the key names ("KC_UP" ...) into key codes.
#include <string.h>
#include "lauxlib.h"
#include "modules.h"
#include "term.h"

namespace {

// Entry i names key code TERM_FIRST_KEY + i.
constexpr const char* term_key_names[] = {
    "KC_UP",       "KC_DOWN",   "KC_LEFT",   "KC_RIGHT",     "KC_HOME",   "KC_END",    "KC_PAGEUP",
    "KC_PAGEDOWN", "KC_ENTER",  "KC_TAB",    "KC_BACKSPACE", "KC_ESC",    "KC_CTRL_Z", "KC_CTRL_A",
    "KC_CTRL_E",   "KC_CTRL_C", "KC_CTRL_T", "KC_CTRL_U",    "KC_CTRL_K", "KC_DEL",    "KC_UNKNOWN",
};
static_assert(sizeof(term_key_names) / sizeof(term_key_names[0]) == TERM_LAST_KEY - TERM_FIRST_KEY + 1);

int pushu(lua_State* L, unsigned v) {
    lua_pushinteger(L, lua_Integer(v));
    return 1;
}

int term_lua_clrscr(lua_State*) {
    term_clrscr();
    return 0;
}

int term_lua_clreol(lua_State*) {
    term_clreol();
    return 0;
}

// Positions are clamped to the screen (0 to its size; terminals read 0 as
// 1): a far-off value would make a sequence too long for the terminal
// layer, which cuts it, and the cut sequence would swallow the output after.
unsigned clamp_to(lua_Integer v, unsigned size) {
    if (v < 0) return 0;
    return lua_Integer(size) < v ? size : unsigned(v);
}

void goto_clamped(lua_Integer x, lua_Integer y) {
    term_gotoxy(clamp_to(x, term_get_cols()), clamp_to(y, term_get_lines()));
}

int term_lua_moveto(lua_State* L) {
    const lua_Integer x = luaL_checkinteger(L, 1);
    goto_clamped(x, luaL_checkinteger(L, 2));
    return 0;
}

// A count below 1 moves nothing and sends nothing (a negative one would go
// out as a ten-digit unsigned number, and a terminal reads a count of 0 as
// 1); a larger one is held to the screen's size, as positions are.
template <void (*Move)(unsigned), bool Vertical>
int term_lua_move(lua_State* L) {
    const unsigned n = clamp_to(luaL_checkinteger(L, 1), Vertical ? term_get_lines() : term_get_cols());
    if (n) Move(n);
    return 0;
}

int term_lua_getlines(lua_State* L) { return pushu(L, term_get_lines()); }
int term_lua_getcols(lua_State* L) { return pushu(L, term_get_cols()); }
int term_lua_getcx(lua_State* L) { return pushu(L, term_get_cx()); }
int term_lua_getcy(lua_State* L) { return pushu(L, term_get_cy()); }

// [x, y,] strings...: with two leading numbers the cursor moves there first.
// Only strings are printed; every byte goes through term_putch, so embedded
// zeros are sent and line feeds move the tracked cursor.
int term_lua_print(lua_State* L) {
    int first = 1;
    if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
        goto_clamped(lua_tointeger(L, 1), lua_tointeger(L, 2));
        first = 3;
    }
    int n = lua_gettop(L);
    for (int i = first; i <= n; i++) {
        luaL_checktype(L, i, LUA_TSTRING);
        size_t len;
        const char* s = lua_tolstring(L, i, &len);
        for (size_t k = 0; k < len; k++) term_putch(u8(s[k]));
    }
    return 0;
}

// [mode]: a character, a key code, or -1 when NOWAIT found nothing.
int term_lua_getchar(lua_State* L) {
    int mode = lua_type(L, 1) == LUA_TNUMBER ? int(lua_tointeger(L, 1)) : TERM_INPUT_WAIT;
    lua_pushinteger(L, term_getch(mode));
    return 1;
}

int term_mt_index(lua_State* L) {
    size_t len;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (key == nullptr || len == 0 || key[0] != 'K') return 0;
    for (unsigned i = 0; i < sizeof(term_key_names) / sizeof(term_key_names[0]); i++) {
        if (strlen(term_key_names[i]) == len && memcmp(term_key_names[i], key, len) == 0) {
            lua_pushinteger(L, lua_Integer(TERM_FIRST_KEY + i));
            return 1;
        }
    }
    return 0;
}

}  // namespace

LUA_ROTABLE(term_map) = {
    LRO_FUNC("clrscr", term_lua_clrscr),
    LRO_FUNC("clreol", term_lua_clreol),
    LRO_FUNC("moveto", term_lua_moveto),
    LRO_FUNC("moveup", (term_lua_move<term_up, true>)),
    LRO_FUNC("movedown", (term_lua_move<term_down, true>)),
    LRO_FUNC("moveleft", (term_lua_move<term_left, false>)),
    LRO_FUNC("moveright", (term_lua_move<term_right, false>)),
    LRO_FUNC("getlines", term_lua_getlines),
    LRO_FUNC("getcols", term_lua_getcols),
    LRO_FUNC("print", term_lua_print),
    LRO_FUNC("getcx", term_lua_getcx),
    LRO_FUNC("getcy", term_lua_getcy),
    LRO_FUNC("getchar", term_lua_getchar),
    LRO_ROT("__metatable", term_map),
    LRO_NUM("NOWAIT", TERM_INPUT_DONT_WAIT),
    LRO_NUM("WAIT", TERM_INPUT_WAIT),
    LRO_FUNC("__index", term_mt_index),
    LRO_END,
};

extern "C" int luaopen_term(lua_State*) { return 0; }
