// Integer number model: arithmetic, conversions and message formatting.
#include <ctype.h>
#include <stdio.h>
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "lvm.h"
#include "ldo.h"

// Implements 32-bit integer numbers, along with raw equality and the building of messages.
// Arithmetic passes through unsigned values so that overflow wraps, whereas parsing text
// saturates. luaO_str2d tries parse_dec first and, if that stops at an x, starts over with
// luaO_parse_unsigned in base 16. The message functions push their pieces on the Lua stack, join
// them in the state's shared buffer and leave one string on top.
const TValue luaO_nilobject_ = {{nullptr}, LUA_TNIL};

namespace {
inline uint32_t u(lua_Number a) { return uint32_t(a); }
inline lua_Number s(uint32_t a) { return lua_Number(a); }
}  // namespace

// Handles one bit of b per round: for 3^5 base goes 3, 9, 81 and result goes 3, 3, 243. A negative
// b gives 0, and b = 0 gives 1 whatever a is.
extern "C" lua_Number luai_ipow(lua_Number a, lua_Number b) {
    if (b < 0) return 0;
    uint32_t result = 1, base = u(a);
    while (b != 0) {
        if (b & 1) result *= base;
        b >>= 1;
        if (b != 0) base *= base;
    }
    return s(result);
}

// Returns 0 and leaves *res untouched for a zero divisor or an op not listed, so the caller must
// test the result before using *res.
int luaO_arith(int op, lua_Number a, lua_Number b, lua_Number* res) {
    switch (op) {
        case OP_ADD: *res = s(u(a) + u(b)); return 1;
        case OP_SUB: *res = s(u(a) - u(b)); return 1;
        case OP_MUL: *res = s(u(a) * u(b)); return 1;
        case OP_DIV: if (b == 0) return 0; *res = luaO_div(a, b); return 1;
        case OP_MOD: if (b == 0) return 0; *res = luaO_mod(a, b); return 1;
        case OP_POW: *res = luai_ipow(a, b); return 1;
        case OP_UNM: *res = s(0u - u(a)); return 1;
        default: return 0;
    }
}

namespace {
int hexdigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = tolower(c);
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    // 99 lies above every base, so one comparison with base ends a scan at any other character.
    return 99;
}

// strtol-like decimal parse saturating to 32 bits; returns the end (== s when
// no digit was read).
const char* parse_dec(const char* s, lua_Number* out) {
    const char* p = s;
    while (isspace((unsigned char)*p)) p++;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = (*p++ == '-');
    if (!isdigit((unsigned char)*p)) return s;
    int64_t v = 0;
    while (isdigit((unsigned char)*p)) {
        // Past 2^31 further digits are consumed but no longer added, which keeps v well inside 64
        // bits. The clamps below then turn 3000000000 into 2147483647.
        if (v <= 2147483648LL) v = v * 10 + (*p - '0');
        p++;
    }
    if (neg) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    if (v < -2147483648LL) v = -2147483648LL;
    *out = lua_Number(v);
    return p;
}
}  // namespace

// strtoul-like parse in any base 2..36 over 32 bits (saturating); returns
// the end (== s when no digit was read).
const char* luaO_parse_unsigned(const char* s, int base, uint32_t* out) {
    const char* p = s;
    while (isspace((unsigned char)*p)) p++;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = (*p++ == '-');
    // The prefix is skipped only if a hex digit follows. For a bare 0x the parse reads the 0 and
    // stops at the x, so luaO_str2d refuses the text.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexdigit((unsigned char)p[2]) < 16) p += 2;
    if (hexdigit((unsigned char)*p) >= base) return s;
    uint64_t v = 0;
    bool over = false;
    int d;
    while ((d = hexdigit((unsigned char)*p)) < base) {
        v = v * unsigned(base) + unsigned(d);
        if (v > 0xFFFFFFFFull) { over = true; v = 0xFFFFFFFFull; }
        p++;
    }
    uint32_t r = uint32_t(v);
    // Overflow takes precedence over the sign: a larger value gives 0xFFFFFFFF with or without a
    // minus, whereas -1 reaches 0xFFFFFFFF by wrapping.
    if (over) r = 0xFFFFFFFFu;
    else if (neg) r = 0u - r;
    *out = r;
    return p;
}

extern "C" int luaO_str2d(const char* s, lua_Number* result) {
    lua_Number n;
    const char* end = parse_dec(s, &n);
    if (end == s) return 0;
    if (*end == 'x' || *end == 'X') {
        uint32_t un;
        // Parsing restarts at s to see the sign and prefix again. The 32 bits are kept as they
        // are, so 0xFFFFFFFF becomes -1.
        end = luaO_parse_unsigned(s, 16, &un);
        if (end == s) return 0;
        n = lua_Number(un);
    }
    while (isspace((unsigned char)*end)) end++;
    if (*end != '\0') return 0;
    *result = n;
    return 1;
}

// buf needs 12 bytes: -2147483648 takes 11 and the terminator one. That value has no positive
// signed counterpart, hence the unsigned negation.
int luaO_num2str(char* buf, lua_Number n) {
    char tmp[12];
    int len = 0;
    uint32_t v = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    do { tmp[len++] = char('0' + v % 10); v /= 10; } while (v);
    int k = 0;
    if (n < 0) buf[k++] = '-';
    while (len) buf[k++] = tmp[--len];
    buf[k] = '\0';
    return k;
}

// Floating-point byte: eeeeexxx means (1xxx) * 2^(eeeee - 1) when eeeee > 0.
int luaO_int2fb(unsigned x) {
    int e = 0;
    // Each halving rounds up: 17 becomes 9 with e = 1 and is coded as 17, which luaO_fb2int reads
    // as 9 << 1 = 18. Values up to 15 are coded as themselves.
    while (x >= 16) { x = (x + 1) >> 1; e++; }
    if (x < 8) return int(x);
    return ((e + 1) << 3) | (int(x) - 8);
}
int luaO_fb2int(int x) {
    int e = (x >> 3) & 31;
    if (e == 0) return x;
    return ((x & 7) + 8) << (e - 1);
}

// Rounds down: 8 and 15 both give 3. Zero gives -1.
int luaO_log2(unsigned x) {
    int l = -1;
    while (x) { l++; x >>= 1; }
    return l;
}

int luaO_rawequalObj(const TValue* a, const TValue* b) {
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
        case LUA_TNIL: return 1;
        case LUA_TNUMBER: return a->value.n == b->value.n;
        case LUA_TBOOLEAN: return a->value.b == b->value.b;
        // Everything else compares by identity, so two strings are equal here only if they are the
        // same object.
        default: return a->value.p == b->value.p;
    }
}

namespace {
void pushstr(lua_State* L, const char* str, size_t len) {
    luaD_checkstack(L, 1);
    setsvalue(L, L->top, luaS_newlstr(L, str, len));
    L->top++;
}
}  // namespace

// %d and %f take one 32-bit integer; %s a text; %c a character; %p a
// pointer; %% a percent sign; anything else is copied with its '%'.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    int n = 0;
    for (;;) {
        const char* e = strchr(fmt, '%');
        if (e == nullptr) break;
        // Pushed even when empty: "%s:%d: %s" makes 7 pieces, the first and last of them empty. n
        // must count each push, since the join and the pop go by it.
        pushstr(L, fmt, size_t(e - fmt));
        n++;
        switch (e[1]) {
            case 's': {
                const char* str = va_arg(argp, const char*);
                if (str == nullptr) str = "(null)";
                pushstr(L, str, strlen(str));
                break;
            }
            case 'c': {
                char c = char(va_arg(argp, int));
                pushstr(L, &c, 1);
                break;
            }
            case 'd': case 'f': {
                char buf[12];
                int len = luaO_num2str(buf, lua_Number(va_arg(argp, int)));
                pushstr(L, buf, size_t(len));
                break;
            }
            case 'p': {
                char buf[4 * sizeof(void*) + 8];
                snprintf(buf, sizeof buf, "%p", va_arg(argp, void*));
                pushstr(L, buf, strlen(buf));
                break;
            }
            case '%': pushstr(L, "%", 1); break;
            default: {
                char buf[2] = {'%', e[1]};
                pushstr(L, buf, e[1] ? 2 : 1);
                // A % at the very end must leave the loop here, because fmt = e + 2 would step
                // past the terminator.
                if (e[1] == 0) { n++; goto done; }
                break;
            }
        }
        n++;
        fmt = e + 2;
    }
    pushstr(L, fmt, strlen(fmt));
    n++;
done:
    {
        // join the pieces; they stay on the stack (anchored) meanwhile
        size_t total = 0;
        for (StkId p = L->top - n; p < L->top; p++) total += rawtsvalue(p)->len;
        char* buf = luaZ_openspace(L, &G(L)->buff, total);
        size_t at = 0;
        for (StkId p = L->top - n; p < L->top; p++) {
            memcpy(buf + at, svalue(p), rawtsvalue(p)->len);
            at += rawtsvalue(p)->len;
        }
        TString* ts = luaS_newlstr(L, buf, total);
        L->top -= n;
        setsvalue(L, L->top, ts);
        L->top++;
    }
    // The pointer leads into the string on top of the stack, so that slot should be kept for as
    // long as the text is used.
    return svalue(L->top - 1);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

void luaO_chunkid(char* out, const char* source, size_t bufflen) {
    if (*source == '=') {
        strncpy(out, source + 1, bufflen);
        out[bufflen - 1] = '\0';
    } else if (*source == '@') {
        source++;
        // Reserves 8 bytes, terminator included. With bufflen 60, a name over 52 characters keeps
        // its last 52, the most telling part of a path, after "...".
        bufflen -= sizeof(" '...' ");
        size_t l = strlen(source);
        strcpy(out, "");
        if (l > bufflen) {
            source += (l - bufflen);
            strcat(out, "...");
        }
        strcat(out, source);
    } else {
        size_t len = strcspn(source, "\n\r");
        // Reserves 17 bytes, so bufflen 60 leaves 43 characters of the first line. The subtraction
        // is unsigned, so bufflen must not be below 17.
        bufflen -= sizeof(" [string \"...\"] ");
        if (len > bufflen) len = bufflen;
        strcpy(out, "[string \"");
        // Something follows the part shown, either the rest of a long line or a line break, and
        // the dots mark it.
        if (source[len] != '\0') {
            strncat(out, source, len);
            strcat(out, "...");
        } else {
            strcat(out, source);
        }
        strcat(out, "\"]");
    }
}
