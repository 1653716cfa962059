// String library (rotable strlib, also the metatable of every string).
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"
#include "llimits.h"

namespace {

// Relative string position: negative counts from the end.
ptrdiff_t posrelat(ptrdiff_t pos, size_t len) {
    // With length 5, -1 becomes 5, the last byte, and -5 becomes 1. A position still negative
    // after this, such as -7 giving -1, is turned into 0, so callers only have to clamp the low
    // end to 1.
    if (pos < 0) pos += ptrdiff_t(len) + 1;
    return pos >= 0 ? pos : 0;
}

int str_len(lua_State* L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, lua_Integer(l));
    return 1;
}

// Both ends are 1-based and inclusive. For "hello" with -3 and the default -1, start becomes 3 and
// end 5, so 3 bytes are pushed from offset 2: "llo". A range that is empty after clamping gives an
// empty string rather than an error.
int str_sub(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t start = posrelat(luaL_checkinteger(L, 2), l);
    ptrdiff_t end = posrelat(luaL_optinteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (end > ptrdiff_t(l)) end = ptrdiff_t(l);
    if (start <= end) lua_pushlstring(L, s + start - 1, size_t(end - start + 1));
    else lua_pushliteral(L, "");
    return 1;
}

// Walks from the last byte down to the first. It works on bytes, so a multi-byte character comes
// out with its bytes reversed.
int str_reverse(lua_State* L) {
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_buffinit(L, &b);
    while (l--) luaL_addchar(&b, s[l]);
    luaL_pushresult(&b);
    return 1;
}

int str_case(lua_State* L, int (*conv)(int)) {
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_buffinit(L, &b);
    // The cast matters: tolower and toupper are undefined for negative values other than EOF,
    // which a plain char above 127 can be.
    for (size_t i = 0; i < l; i++) luaL_addchar(&b, conv((unsigned char)s[i]));
    luaL_pushresult(&b);
    return 1;
}
int str_lower(lua_State* L) { return str_case(L, tolower); }
int str_upper(lua_State* L) { return str_case(L, toupper); }

int str_rep(lua_State* L) {
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    int n = luaL_checkint(L, 2);
    if (l == 0) n = 0;   // the empty text repeated is empty, however often
    if (n > 0) {
        // Refuse a result that could never be built before spending the time
        // to build it: longer than the memory limit (when one is set), or
        // longer than a length a number can hold.
        size_t bound = size_t(lua_gc(L, LUA_GCGETMEMLIMIT, 0)) * 1024;
        if (bound == 0 || bound > size_t(0x7FFFFFFF)) bound = size_t(0x7FFFFFFF);
        // Dividing the bound avoids computing l * n, which could overflow. With a bound of 2048, l
        // = 3 and n = 1000, 2048 / 1000 is 2 and 3 > 2, so the 3000-byte result is refused.
        if (l > bound / size_t(n)) return luaL_error(L, "string length overflow");
    }
    luaL_buffinit(L, &b);
    while (n-- > 0) luaL_addlstring(&b, s, l);
    luaL_pushresult(&b);
    return 1;
}

int str_byte(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t posi = posrelat(luaL_optinteger(L, 2, 1), l);
    // The default end is the start already converted, so a call with one position returns one
    // byte.
    ptrdiff_t pose = posrelat(luaL_optinteger(L, 3, posi), l);
    if (posi <= 0) posi = 1;
    // posrelat never returns a negative value, so the conversion to size_t cannot turn pose into a
    // huge number.
    if (size_t(pose) > l) pose = ptrdiff_t(l);
    if (posi > pose) return 0;
    int n = int(pose - posi + 1);
    if (posi + n <= pose) luaL_error(L, "string slice too long");
    // One value is pushed per byte, so the stack must have room for n results before the loop
    // starts.
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++) lua_pushinteger(L, (unsigned char)s[posi + i - 1]);
    return n;
}

int str_char(lua_State* L) {
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        int c = luaL_checkint(L, i);
        // The round trip through unsigned char keeps only 0 to 255: 256 would come back as 0 and
        // -1 as 255, and both differ from c.
        luaL_argcheck(L, (unsigned char)c == c, i, "invalid value");
        luaL_addchar(&b, (unsigned char)c);
    }
    luaL_pushresult(&b);
    return 1;
}

// Callback for lua_dump: it appends each piece to the buffer passed as B. Returning 0 tells
// lua_dump to go on; str_dump treats a nonzero result as a failure.
int writer(lua_State* L, const void* b, size_t size, void* B) {
    (void)L;
    luaL_addlstring(static_cast<luaL_Buffer*>(B), static_cast<const char*>(b), size);
    return 0;
}

int str_dump(lua_State* L) {
    luaL_Buffer b;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // lua_dump takes the function from the top of the stack, so extra arguments are dropped first.
    lua_settop(L, 1);
    luaL_buffinit(L, &b);
    if (lua_dump(L, writer, &b) != 0) luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---- pattern matching -----------------------------------------------------

constexpr int CAP_UNFINISHED = -1;
// Both markers are negative so that they can share the len field with real lengths, which are zero
// or more.
constexpr int CAP_POSITION = -2;
constexpr char L_ESC = '%';
const char* const SPECIALS = "^$*+?.([%-";

// State of one match attempt, shared by the functions below. Entries of capture below level are in
// use, in the order their '(' appeared. Callers set level to 0 before each new start position,
// while the subject bounds stay fixed.
struct MatchState {
    // Start of the whole subject, not of the current attempt: position captures and the '%f' test
    // are measured from here.
    const char* src_init;
    const char* src_end;
    lua_State* L;
    int level;
    struct {
        const char* init;
        // Length of the captured text, or one of the two negative markers.
        ptrdiff_t len;
    } capture[LUAI_MAXCAPTURES];
};

// Turns the digit of a back reference into an index: '1' becomes 0. '0' becomes -1 and is refused,
// as is a capture that is still open, for example in "(a%1)".
int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

// Searches from the newest capture down, so a ')' closes the innermost open one. In "((a)b)" the
// first ')' closes index 1 and the second closes index 0.
int capture_to_close(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// End of the single-character class starting at p.
const char* classend(MatchState* ms, const char* p) {
    switch (*p++) {
        case L_ESC:
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
            return p + 1;
        case '[':
            if (*p == '^') p++;
            // The body runs once before ']' is tested, so a ']' right after '[' or '[^' belongs to
            // the set: "[]]" matches a ']'. An escaped character is skipped along with its '%', so
            // "%]" does not end the set.
            do {
                if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
                if (*(p++) == L_ESC && *p != '\0') p++;
            } while (*p != ']');
            return p + 1;
        default: return p;
    }
}

// Tests c against the class letter cl that follows a '%'. The letter is folded to lower case to
// choose the test, and an upper-case letter inverts the result: 'D' accepts whatever 'd' refuses.
// Anything not listed stands for itself, which is how "%." matches a dot.
bool match_class(int c, int cl) {
    bool res;
    switch (tolower(cl)) {
        case 'a': res = isalpha(c); break;
        case 'c': res = iscntrl(c); break;
        case 'd': res = isdigit(c); break;
        case 'l': res = islower(c); break;
        case 'p': res = ispunct(c); break;
        case 's': res = isspace(c); break;
        case 'u': res = isupper(c); break;
        case 'w': res = isalnum(c); break;
        case 'x': res = isxdigit(c); break;
        case 'z': res = (c == 0); break;
        default: return cl == c;
    }
    return isupper(cl) ? !res : res;
}

// p points at the '[' and ec at the closing ']'. sig is the answer for a hit: true for a plain
// set, false after '^', so the same loop serves both and falling out of it returns the opposite.
bool match_bracket(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    // The increment comes first, stepping over the '[' or the '^' on the first pass.
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, (unsigned char)*p)) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // A range needs a character on both sides of the '-' before ec. In "[a-]" the second
            // test fails, so 'a' and '-' are taken as two single characters.
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) return sig;
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject character against one pattern item. ep is the end that classend returned for
// p, so for a set ep - 1 is its ']'.
bool singlematch(int c, const char* p, const char* ep) {
    switch (*p) {
        case '.': return true;
        case L_ESC: return match_class(c, (unsigned char)*(p + 1));
        case '[': return match_bracket(c, p, ep - 1);
        default: return (unsigned char)*p == c;
    }
}

// Declared early because the repetition and capture helpers call match for the rest of the
// pattern, while match calls them.
const char* match(MatchState* ms, const char* s, const char* p);

// Handles "%bxy": p points at x. cont counts the open x characters and the match ends when it
// drops to 0. For "%b()" on "(a(b)c)d" it goes 1, 2, 1, 0 and the result points at the 'd'.
const char* matchbalance(MatchState* ms, const char* s, const char* p) {
    if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p) return nullptr;
    int b = *p, e = *(p + 1), cont = 1;
    while (++s < ms->src_end) {
        // The closing character is tested first, so with two equal delimiters, as in "%b''", the
        // second one closes the match instead of nesting.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Greedy repetition: counts as many items as fit, then tries the rest of the pattern from the
// longest count down to zero. For ".*b" on "abcb" i reaches 4, where no 'b' is left; at 3 the last
// 'b' matches.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (s + i < ms->src_end && singlematch((unsigned char)*(s + i), p, ep)) i++;
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only when that
// fails, so the shortest repetition that works wins.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != nullptr) return res;
        if (s < ms->src_end && singlematch((unsigned char)*s, p, ep)) s++;
        else return nullptr;
    }
}

// Opens a capture and matches the rest of the pattern. The entry must be filled in before match
// runs, because the matching ')' looks for it.
const char* start_capture(MatchState* ms, const char* s, const char* p, int what) {
    int level = ms->level;
    if (level >= LUAI_MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    // On failure the entry is given back, so another attempt by a caller starts with the captures
    // it had before.
    if (res == nullptr) ms->level--;
    return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    // Reopen the capture: a caller may backtrack and reach the same ')' at another place in the
    // subject, and capture_to_close must find it again.
    if (res == nullptr) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    // A position capture has the length -2, which becomes a huge size_t, so a back reference to it
    // fails the length test and never reads memory.
    size_t len = size_t(ms->capture[l].len);
    if (size_t(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// Matches pattern p against the subject at s; returns the end of the
// match or null. The pattern's tail recursion is a loop.
const char* match(MatchState* ms, const char* s, const char* p) {
    for (;;) {
        switch (*p) {
            case '(':
                // An empty pair "()" records the current position instead of text, so both
                // characters are consumed and no ')' is expected later.
                if (*(p + 1) == ')') return start_capture(ms, s, p + 2, CAP_POSITION);
                return start_capture(ms, s, p + 1, CAP_UNFINISHED);
            case ')': return end_capture(ms, s, p + 1);
            case L_ESC:
                switch (*(p + 1)) {
                    case 'b':
                        // The two delimiters come after "%b", so the whole item is four characters
                        // long.
                        s = matchbalance(ms, s, p + 2);
                        if (s == nullptr) return nullptr;
                        p += 4;
                        continue;
                    case 'f': {
                        p += 2;
                        if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                        const char* ep = classend(ms, p);
                        // '%f' matches the empty place where the set changes from not matching to
                        // matching. The start of the subject counts as preceded by a zero byte,
                        // and at its end *s reads the terminating zero, so words touching either
                        // edge are found.
                        int previous = (s == ms->src_init) ? '\0' : (unsigned char)*(s - 1);
                        if (match_bracket(previous, p, ep - 1) || !match_bracket((unsigned char)*s, p, ep - 1)) return nullptr;
                        p = ep;
                        continue;
                    }
                    default:
                        if (isdigit((unsigned char)*(p + 1))) {
                            s = match_capture(ms, s, (unsigned char)*(p + 1));
                            if (s == nullptr) return nullptr;
                            p += 2;
                            continue;
                        }
                        // Other escapes, such as "%a", are single-character classes and may be
                        // followed by a repetition mark.
                        goto dflt;
                }
            case '\0': return s;
            case '$':
                // '$' is an anchor only as the last character of the pattern; elsewhere it is
                // matched literally.
                if (*(p + 1) == '\0') return (s == ms->src_end) ? s : nullptr;
                goto dflt;
            default:
            dflt: {
                const char* ep = classend(ms, p);
                // The bound is tested first, so the terminating zero of the subject is never taken
                // as a character. m is only the test of one item; the mark at ep decides what a
                // failure means.
                bool m = s < ms->src_end && singlematch((unsigned char)*s, p, ep);
                switch (*ep) {
                    case '?': {
                        const char* res;
                        // Try with the character first. If the rest then fails, the loop goes on
                        // from the same s without it.
                        if (m && ((res = match(ms, s + 1, ep + 1)) != nullptr)) return res;
                        p = ep + 1;
                        continue;
                    }
                    case '*': return max_expand(ms, s, p, ep);
                    // One required item, then as many more as possible: "a+" behaves as "aa*".
                    case '+': return m ? max_expand(ms, s + 1, p, ep) : nullptr;
                    case '-': return min_expand(ms, s, p, ep);
                    default:
                        if (!m) return nullptr;
                        s++;
                        p = ep;
                        continue;
                }
            }
        }
    }
}

// Plain search for s2 in s1, with lengths, so zero bytes are allowed. memchr finds candidates for
// the first byte and memcmp checks the others.
const char* lmemfind(const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    l2--;
    // l2 now leaves out the first byte, and l1 becomes the number of places where s2 could start:
    // lengths 5 and 2 give 4. This keeps memcmp inside s1.
    l1 = l1 - l2;
    const char* init;
    while (l1 > 0 && (init = static_cast<const char*>(memchr(s1, *s2, l1))) != nullptr) {
        init++;
        if (memcmp(init, s2 + 1, l2) == 0) return init - 1;
        // init is already one past the candidate, so the search resumes right after it and l1
        // shrinks by the same distance.
        l1 -= size_t(init - s1);
        s1 = init;
    }
    return nullptr;
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
    // A pattern without captures behaves as if the whole match, s to e, were capture 0. Any other
    // index beyond level is an error.
    if (i >= ms->level) {
        if (i == 0) lua_pushlstring(ms->L, s, size_t(e - s));
        else luaL_error(ms->L, "invalid capture index");
    } else {
        ptrdiff_t l = ms->capture[i].len;
        if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
        if (l == CAP_POSITION) lua_pushinteger(ms->L, lua_Integer(ms->capture[i].init - ms->src_init + 1));
        else lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
    }
}

// A null s means that the whole match is not wanted: str_find_aux passes it because find has
// already pushed the positions.
int push_captures(MatchState* ms, const char* s, const char* e) {
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
    return nlevels;
}

int str_find_aux(lua_State* L, bool find) {
    size_t l1, l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    // Made zero-based here. A start past the end is moved to the end, where an empty match can
    // still succeed.
    ptrdiff_t init = posrelat(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0) init = 0;
    else if (size_t(init) > l1) init = ptrdiff_t(l1);
    // Without special characters, or with a true fourth argument, find skips the matcher and
    // searches for the text directly. match does not take this path, as it has to return captures.
    if (find && (lua_toboolean(L, 4) || strpbrk(p, SPECIALS) == nullptr)) {
        const char* s2 = lmemfind(s + init, l1 - size_t(init), p, l2);
        if (s2) {
            lua_pushinteger(L, lua_Integer(s2 - s + 1));
            lua_pushinteger(L, lua_Integer(s2 - s + ptrdiff_t(l2)));
            return 2;
        }
    } else {
        MatchState ms;
        // A leading '^' is consumed here and limits the loop below to one attempt; match itself
        // gives '^' no special meaning.
        bool anchor = (*p == '^') && (p++, true);
        const char* s1 = s + init;
        ms.L = L;
        ms.src_init = s;
        ms.src_end = s + l1;
        do {
            // A failed attempt must not leave captures behind for the next start position.
            ms.level = 0;
            const char* e = match(&ms, s1, p);
            if (e != nullptr) {
                if (find) {
                    lua_pushinteger(L, lua_Integer(s1 - s + 1));
                    // e is one past the match, so its zero-based offset equals the 1-based
                    // position of the last character. An empty match at the start gives 1 and 0.
                    lua_pushinteger(L, lua_Integer(e - s));
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L) { return str_find_aux(L, true); }
int str_match(lua_State* L) { return str_find_aux(L, false); }

// Iterator of gmatch. The upvalues hold the subject, the pattern and the offset where the next
// search starts, so the state lives in the closure between calls. Returning no values ends a for
// loop.
int gmatch_aux(lua_State* L) {
    MatchState ms;
    size_t ls;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    ms.L = L;
    ms.src_init = s;
    ms.src_end = s + ls;
    for (const char* src = s + lua_tointeger(L, lua_upvalueindex(3)); src <= ms.src_end; src++) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e != nullptr) {
            lua_Integer newstart = lua_Integer(e - s);
            // Without this step an empty match would be found at the same place forever. At the
            // end of the subject it moves the offset past src_end, so the next call finds nothing.
            if (e == src) newstart++;   // empty match: advance one
            lua_pushinteger(L, newstart);
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    return 0;
}

int gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Exactly the subject and the pattern may remain, because lua_pushcclosure takes the top three
    // values as upvalues in stack order. A leading '^' is not stripped here, so gmatch matches it
    // as a literal character.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// Expands a replacement string: "%0" is the whole match, "%1" to "%9" are captures, and '%' before
// a non-digit adds that character. With no captures in the pattern, "%1" also gives the whole
// match.
void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != L_ESC) {
            luaL_addchar(b, news[i]);
        } else {
            i++;
            if (!isdigit((unsigned char)news[i])) {
                luaL_addchar(b, news[i]);
            } else if (news[i] == '0') {
                luaL_addlstring(b, s, size_t(e - s));
            } else {
                // The capture may be a number when it is a position; luaL_addvalue converts it to
                // text and pops it.
                push_onecapture(ms, news[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

// Adds the replacement for one match. Strings and numbers are expanded by add_s; a function is
// called with the captures, and a table is indexed with the first one. In the last two cases the
// result is left on top of the stack for the checks below.
void add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING: add_s(ms, b, s, e); return;
        case LUA_TFUNCTION:
        case LUA_TLIGHTFUNCTION: {
            lua_pushvalue(L, 3);
            int n = push_captures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            push_onecapture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default: break;
    }
    // nil or false means no replacement, so the matched text goes back unchanged, though str_gsub
    // still counts the match.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));   // keep the original text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int str_gsub(lua_State* L) {
    size_t srcl;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    int tr = lua_type(L, 3);
    // The default limit is enough for every possible match: an empty one before each byte and one
    // more at the end.
    int max_s = luaL_optint(L, 4, int(srcl) + 1);
    bool anchor = (*p == '^') && (p++, true);
    int n = 0;
    MatchState ms;
    luaL_Buffer b;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE ||
                         tr == LUA_TLIGHTFUNCTION,
                  3, "string/function/table/lightfunction expected");
    luaL_buffinit(L, &b);
    ms.L = L;
    ms.src_init = src;
    ms.src_end = src + srcl;
    while (n < max_s) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e) {
            n++;
            add_value(&ms, &b, src, e);
        }
        // A nonempty match is skipped as a whole. After an empty match or a failure one byte is
        // copied, so the loop always advances or stops. Replacing "x*" by "-" in "ab" gives
        // "-a-b-" and a count of 3.
        if (e && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // Copies what is left when the loop stopped early, because of the limit or the anchor.
    luaL_addlstring(&b, src, size_t(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---- format ---------------------------------------------------------------

constexpr const char* FLAGS = "-+ #0";
// The longest form is 1 + 5 + 2 + 3 + 1 + 1 = 13 characters plus the closing zero, so 20 leaves
// room to spare.
constexpr size_t MAX_FORMAT = 20;   // '%', flags, width, precision, 'l', conversion
constexpr size_t MAX_ITEM = 120;

void addquoted(lua_State* L, luaL_Buffer* b, int arg) {
    size_t l;
    const char* s = luaL_checklstring(L, arg, &l);
    luaL_addchar(b, '"');
    while (l--) {
        switch (*s) {
            case '"': case '\\': case '\n':
                luaL_addchar(b, '\\');
                luaL_addchar(b, *s);
                break;
            case '\r': luaL_addlstring(b, "\\r", 2); break;
            // Three digits are written so that a digit after the zero byte is not read as part of
            // the escape.
            case '\0': luaL_addlstring(b, "\\000", 4); break;
            default: luaL_addchar(b, *s); break;
        }
        s++;
    }
    luaL_addchar(b, '"');
}

// Copies one conversion, with its '%' put back, into form and returns a pointer to the conversion
// letter. At most 5 flags and two digits each for width and precision are accepted, which keeps
// form within MAX_FORMAT.
const char* scanformat(lua_State* L, const char* strfrmt, char* form) {
    const char* p = strfrmt;
    while (*p != '\0' && strchr(FLAGS, *p) != nullptr) p++;
    if (size_t(p - strfrmt) >= strlen(FLAGS) + 1) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit((unsigned char)*p)) p++;
    if (isdigit((unsigned char)*p)) p++;
    if (*p == '.') {
        p++;
        if (isdigit((unsigned char)*p)) p++;
        if (isdigit((unsigned char)*p)) p++;
    }
    if (isdigit((unsigned char)*p)) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    memcpy(form, strfrmt, size_t(p - strfrmt + 1));
    form += p - strfrmt + 1;
    *form = '\0';
    return p;
}

// Inserts the 'l' length modifier before the conversion letter.
void addlenmod(char* form) {
    // "%5d" becomes "%5ld", matching the long arguments str_format passes to snprintf.
    size_t l = strlen(form);
    char spec = form[l - 1];
    form[l - 1] = 'l';
    form[l] = spec;
    form[l + 1] = '\0';
}

int str_format(lua_State* L) {
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    const char* strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else if (*++strfrmt == L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else {
            char form[MAX_FORMAT];
            char buff[MAX_ITEM];
            int len = 0;   // bytes in buff; '%c' of 0 puts a zero byte there
            if (++arg > top) luaL_argerror(L, arg, "no value");
            strfrmt = scanformat(L, strfrmt, form);
            switch (*strfrmt++) {
                case 'c':
                    len = snprintf(buff, sizeof buff, form, int(luaL_checknumber(L, arg)));
                    break;
                case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
                    addlenmod(form);
                    lua_Number n = luaL_checknumber(L, arg);
                    // addlenmod keeps the letter last, so the end of form still tells signed from
                    // unsigned conversions.
                    if (strchr("di", form[strlen(form) - 1])) len = snprintf(buff, sizeof buff, form, long(n));
                    else len = snprintf(buff, sizeof buff, form, (unsigned long)(uint32_t(n)));
                    break;
                }
                case 'q':
                    addquoted(L, &b, arg);
                    // addquoted has written to b already, so the copy from buff after the switch
                    // is skipped.
                    continue;
                case 's': {
                    size_t l;
                    const char* s = luaL_checklstring(L, arg, &l);
                    // Strings under 100 bytes fit buff even when padded, and a precision cuts
                    // longer ones to 99 at most. Only a long string without precision bypasses
                    // snprintf.
                    if (!strchr(form, '.') && l >= 100) {
                        // no precision and a long string: add it whole
                        lua_pushvalue(L, arg);
                        luaL_addvalue(&b);
                        continue;
                    }
                    len = snprintf(buff, sizeof buff, form, s);
                    break;
                }
                default:
                    // a format that ends inside a conversion has no letter
                    // to show: a zero byte would cut the message short
                    if (*(strfrmt - 1) == '\0') return luaL_error(L, "invalid option '%%' to 'format'");
                    return luaL_error(L, "invalid option '%%%c' to 'format'", *(strfrmt - 1));
            }
            // width and precision are at most 99, so an item fits buff
            if (len < 0) len = 0;
            // snprintf returns the length it wanted to write, so a longer item is cut to what buff
            // holds.
            if (size_t(len) >= sizeof buff) len = int(sizeof buff - 1);
            luaL_addlstring(&b, buff, size_t(len));
        }
    }
    luaL_pushresult(&b);
    return 1;
}

}  // namespace

// "__index" refers back to the table itself, so with this as metatable s:upper() finds the
// function here. "gfind" and "gmatch" are two names for one function.
LUA_ROTABLE(strlib) = {
    LRO_FUNC("byte", str_byte),
    LRO_FUNC("char", str_char),
    LRO_FUNC("dump", str_dump),
    LRO_FUNC("find", str_find),
    LRO_FUNC("format", str_format),
    LRO_FUNC("gfind", gmatch),
    LRO_FUNC("gmatch", gmatch),
    LRO_FUNC("gsub", str_gsub),
    LRO_FUNC("len", str_len),
    LRO_FUNC("lower", str_lower),
    LRO_FUNC("match", str_match),
    LRO_FUNC("rep", str_rep),
    LRO_FUNC("reverse", str_reverse),
    LRO_FUNC("sub", str_sub),
    LRO_FUNC("upper", str_upper),
    LRO_ROT("__index", strlib),
    LRO_END};

// Makes the strlib rotable the metatable of every string.
extern "C" int luaopen_string(lua_State* L) {
    // Strings share one metatable for the whole type, so setting it through this one value reaches
    // them all. The value is then popped and nothing is returned.
    lua_pushliteral(L, "");
    lua_pushrotable(L, const_cast<luaR_entry*>(strlib));
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 0;
}
