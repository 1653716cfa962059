// The pattern matcher: compiling a pattern into items, running it without
// recursion, and handing its captures to Lua. See pattern.h for the design.
#include "pattern.h"
#include <string.h>
#include "lauxlib.h"

namespace kivo::pattern {
namespace {

// ---- character classes (the "C" locale: plain ASCII) ----

using Map = uint8_t[32];

constexpr bool in_class(char cls, int c) {
    switch (cls) {
    case 'a': return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    case 'c': return c < 32 || c == 127;
    case 'd': return c >= '0' && c <= '9';
    case 'l': return c >= 'a' && c <= 'z';
    case 'p': return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    case 's': return (c >= 9 && c <= 13) || c == 32;
    case 'u': return c >= 'A' && c <= 'Z';
    case 'w': return in_class('a', c) || in_class('d', c);
    case 'x': return in_class('d', c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'z': return c == 0;
    default: return false;
    }
}

constexpr char class_letters[] = "acdlpsuwxz";
constexpr int class_count = 10;

static_assert(2 * class_count == class_maps);
static_assert(sizeof(Item) == 4);

struct ClassMaps {
    uint8_t map[class_maps][32];  // class i at 2i, its complement at 2i + 1
};

constexpr ClassMaps make_class_maps() {
    ClassMaps t{};
    for (int i = 0; i < class_count; i++)
        for (int c = 0; c < 256; c++) {
            uint8_t bit = uint8_t(1u << (c & 7));
            if (in_class(class_letters[i], c))
                t.map[2 * i][c >> 3] |= bit;
            else
                t.map[2 * i + 1][c >> 3] |= bit;
        }
    return t;
}

// In the read-only image: the maps of %a, %A, %c, %C, ...
constexpr ClassMaps class_map_table = make_class_maps();
constexpr uint8_t any_map[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// The map number of class letter l (upper case: the complement), or -1
// when l names no class and stands for itself.
int class_map(unsigned char l) {
    unsigned char lower = (l >= 'A' && l <= 'Z') ? static_cast<unsigned char>(l + 32) : l;
    for (int i = 0; i < class_count; i++)
        if (class_letters[i] == static_cast<char>(lower)) return 2 * i + (lower != l ? 1 : 0);
    return -1;
}

inline const uint8_t* map_of(const Matcher& m, const Item& it) {
    return it.b < class_maps ? class_map_table.map[it.b] : m.sets[it.b - class_maps];
}

inline bool in_map(const uint8_t* map, unsigned char c) { return (map[c >> 3] >> (c & 7)) & 1; }

inline bool single(const Matcher& m, const Item& it, unsigned char c) {
    switch (it.op) {
    case Op::Char: return c == it.a;
    case Op::Any: return true;
    default: return in_map(map_of(m, it), c);
    }
}

// Length of the longest run from s of bytes that item it accepts.
inline size_t run_length(const Matcher& m, const Item& it, const char* s, const char* e) {
    const char* p = s;
    switch (it.op) {
    case Op::Char:
        while (p < e && static_cast<unsigned char>(*p) == it.a) p++;
        break;
    case Op::Any: p = e; break;
    default: {
        const uint8_t* map = map_of(m, it);
        while (p < e && in_map(map, static_cast<unsigned char>(*p))) p++;
        break;
    }
    }
    return size_t(p - s);
}

// The item after it that reads the subject: capture brackets in between
// neither read nor fail.
inline const Item* next_consumer(const Item* it) {
    while (it->op == Op::Open || it->op == Op::Close || it->op == Op::Position) it++;
    return it;
}

// True when item it matches only where the subject has its byte it.a.
inline bool needs_byte(const Item& it) { return it.op == Op::Char && (it.rep == Rep::One || it.rep == Rep::Plus); }

// ---- compiling ----

constexpr size_t max_items = 65535;            // item numbers are 16 bits wide in a choice
constexpr size_t max_sets = 256 - class_maps;  // map numbers are 8 bits wide in an item

// One pass over the pattern. With fill true it writes the items and sets
// into the given room; when the room runs out it goes on with fill false,
// which only checks the pattern and counts what a second pass into a room
// of the counted size will write.
struct Compiler {
    lua_State* L;
    const char* p;
    const char* end;
    bool fill;
    Item* items;
    uint8_t (*sets)[32];
    size_t room_items, room_sets;
    size_t nitems = 0, nsets = 0, nchoices = 0;
    bool backref = false;
    Item scratch{};  // what the counting pass writes into

    [[noreturn]] void fail(const char* msg) {
        luaL_error(L, "%s", msg);
        __builtin_unreachable();
    }

    Item& add(Op op) {
        if (fill && nitems >= room_items) fill = false;
        if (!fill) {
            if (++nitems >= max_items) fail("pattern too complex");
            scratch = Item{};
            scratch.op = op;
            return scratch;
        }
        Item& it = items[nitems++];
        it = Item{};
        it.op = op;
        return it;
    }

    // [set] starting at q (which points at '['); returns the byte after ']'.
    const char* parse_set(const char* q, Item& it) {
        const char* r = q + 1;
        bool negate = r < end && *r == '^';
        if (negate) r++;
        const char* body = r;
        do {
            if (r >= end) fail("malformed pattern (missing ']')");
            if (*r++ == '%' && r < end) r++;
        } while (r >= end || *r != ']');
        if (fill && nsets >= room_sets) fill = false;
        if (!fill) {
            if (++nsets > max_sets) fail("pattern too complex");
            return r + 1;
        }
        it.b = uint8_t(class_maps + nsets);
        uint8_t* map = sets[nsets++];
        memset(map, 0, 32);
        for (const char* c = body; c < r; c++) {
            unsigned char ch = static_cast<unsigned char>(*c);
            if (ch == '%') {
                ch = static_cast<unsigned char>(*++c);
                if (int cm = class_map(ch); cm >= 0) {
                    for (int i = 0; i < 32; i++) map[i] |= class_map_table.map[cm][i];
                    continue;
                }
                map[ch >> 3] |= uint8_t(1u << (ch & 7));
            } else if (c + 2 < r && c[1] == '-') {
                unsigned lo = ch, hi = static_cast<unsigned char>(c[2]);
                for (unsigned x = lo; x <= hi; x++) map[x >> 3] |= uint8_t(1u << (x & 7));
                c += 2;
            } else {
                map[ch >> 3] |= uint8_t(1u << (ch & 7));
            }
        }
        if (negate)
            for (int i = 0; i < 32; i++) map[i] = uint8_t(~map[i]);
        return r + 1;
    }

    void run() {
        int level = 0;           // captures opened so far
        int open[max_captures];  // indices of the unfinished ones, innermost last
        int depth = 0;
        uint16_t closed = 0;  // captures that are finished at this point
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '(') {
                if (level >= max_captures) fail("too many captures");
                if (p + 1 < end && p[1] == ')') {
                    add(Op::Position).a = uint8_t(level);
                    closed |= uint16_t(1u << level);
                    level++;
                    p += 2;
                } else {
                    add(Op::Open).a = uint8_t(level);
                    open[depth++] = level++;
                    p++;
                }
                continue;
            }
            if (c == ')') {
                if (depth == 0) fail("invalid pattern capture");
                int i = open[--depth];
                add(Op::Close).a = uint8_t(i);
                closed |= uint16_t(1u << i);
                p++;
                continue;
            }
            if (c == '$' && p + 1 == end) {
                add(Op::End);
                p++;
                continue;
            }
            if (c == '%') {
                if (p + 1 >= end) fail("malformed pattern (ends with '%')");
                unsigned char n = static_cast<unsigned char>(p[1]);
                if (n == 'b') {
                    if (p + 3 >= end) fail("unbalanced pattern");
                    Item& it = add(Op::Balance);
                    it.a = static_cast<unsigned char>(p[2]);
                    it.b = static_cast<unsigned char>(p[3]);
                    p += 4;
                    continue;
                }
                if (n == 'f') {
                    p += 2;
                    if (p >= end || *p != '[') fail("missing '[' after '%f' in pattern");
                    p = parse_set(p, add(Op::Frontier));
                    continue;
                }
                if (n >= '0' && n <= '9') {
                    int i = n - '1';
                    if (i < 0 || i >= level || !(closed & (1u << i))) fail("invalid capture index");
                    add(Op::BackRef).a = uint8_t(i);
                    backref = true;
                    p += 2;
                    continue;
                }
            }
            // a single-byte class, perhaps with a quantifier
            Item* it;
            if (c == '.') {
                it = &add(Op::Any);
                p++;
            } else if (c == '[') {
                it = &add(Op::Set);
                p = parse_set(p, *it);
            } else if (c == '%') {
                unsigned char l = static_cast<unsigned char>(p[1]);
                if (int map = class_map(l); map >= 0) {
                    it = &add(Op::Set);
                    it->b = uint8_t(map);
                } else {
                    it = &add(Op::Char);
                    it->a = l;
                }
                p += 2;
            } else {
                it = &add(Op::Char);
                it->a = c;
                p++;
            }
            if (p < end) {
                Rep rep = Rep::One;
                switch (*p) {
                case '*': rep = Rep::Star; break;
                case '+': rep = Rep::Plus; break;
                case '-': rep = Rep::Lazy; break;
                case '?': rep = Rep::Optional; break;
                default: break;
                }
                if (rep != Rep::One) {
                    it->rep = rep;
                    nchoices++;
                    p++;
                }
            }
        }
        if (depth != 0) fail("unfinished capture");
        add(Op::Done);
    }
};

}  // namespace

void compile(Matcher& m, lua_State* L, const char* p, size_t lp) {
    m.L = L;
    m.items = m.item_room;
    m.choices = m.choice_room;
    m.sets = m.set_room;
    Compiler first_pass{L, p, p + lp, true, m.items, m.sets, Matcher::local_items, Matcher::local_sets};
    first_pass.run();
    bool backref = first_pass.backref;
    size_t ni = first_pass.nitems, ns = first_pass.nsets, nc = first_pass.nchoices;
    if (!first_pass.fill || nc > Matcher::local_choices) {
        // One block for all three arrays, each part aligned for its type.
        size_t set_bytes = ns * 32;
        size_t item_off = (set_bytes + alignof(Item) - 1) / alignof(Item) * alignof(Item);
        size_t choice_off = item_off + ni * sizeof(Item);
        choice_off = (choice_off + alignof(Choice) - 1) / alignof(Choice) * alignof(Choice);
        char* block = static_cast<char*>(lua_newuserdata(L, choice_off + nc * sizeof(Choice)));
        m.sets = reinterpret_cast<uint8_t(*)[32]>(block);
        m.items = reinterpret_cast<Item*>(block + item_off);
        m.choices = reinterpret_cast<Choice*>(block + choice_off);
        Compiler fill{L, p, p + lp, true, m.items, m.sets, ni, ns};
        fill.run();
    }
    // Zero-width items before the first consumer (captures, frontiers) test
    // the start position but take no byte, so the consumer's byte still
    // decides where a match can start.
    m.first = nullptr;
    for (const Item* it = m.items; it->op != Op::Done; it++) {
        if (it->op == Op::Open || it->op == Op::Position || it->op == Op::Frontier) continue;
        if (it->op <= Op::Set && (it->rep == Rep::One || it->rep == Rep::Plus) && it->op != Op::Any) m.first = it;
        break;
    }
    // A pattern that begins (after zero-width items only) with a greedy run
    // X* or X+ and has no back reference: whether the rest matches depends
    // only on where the run ends. A failed attempt at s tried every end from
    // s to the end of the run there, s + n, and every later start inside the
    // run can only end its own run at one of those, so the next start worth
    // trying is s + n + 1. (Items before the run only add conditions on the
    // start; a back reference could look at where a capture began, which
    // rules it out.) This keeps gmatch("(%a+)=...") from going over every
    // word once per letter.
    m.lead = -1;
    for (const Item* it = m.items; !backref && it->op != Op::Done; it++) {
        if (it->op == Op::Open || it->op == Op::Position || it->op == Op::Frontier) continue;
        if (it->op <= Op::Set && (it->rep == Rep::Star || it->rep == Rep::Plus)) m.lead = int(it - m.items);
        break;
    }
    m.level = 0;
}

void set_subject(Matcher& m, const char* s, size_t ls, const char* from) {
    m.src_init = s;
    m.src_end = s + ls;
    // Generous: a pattern that backtracks tens of times per subject byte
    // still runs; one that backtracks exponentially stops within seconds.
    size_t left = size_t(m.src_end - from);
    uint64_t budget = (uint64_t(1) << 23) + uint64_t(left) * 64;
    m.budget = budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(budget);
}

const char* next_candidate(const Matcher& m, const char* s) {
    const Item* f = m.first;
    if (f == nullptr) return s;
    if (f->op == Op::Char) return static_cast<const char*>(memchr(s, f->a, size_t(m.src_end - s)));
    const uint8_t* map = map_of(m, *f);
    while (s < m.src_end && !in_map(map, static_cast<unsigned char>(*s))) s++;
    return s < m.src_end ? s : nullptr;
}

const char* match_at(Matcher& m, const char* s) {
    const Item* items = m.items;
    Choice* choices = m.choices;
    Capture* cap = m.cap;
    const char* const end = m.src_end;
    int pc = 0, top = 0, level = 0;
    unsigned open = 0;
    const char* run_end = s;  // where the leading run (m.lead) ends at this start
    for (;;) {
        const Item& it = items[pc];
        switch (it.op) {
        case Op::Done: m.level = level; return s;
        case Op::End:
            if (s != end) goto fail;
            pc++;
            continue;
        case Op::Open:
            cap[level].init = s;
            cap[level].len = cap_unfinished;
            open |= 1u << level;
            level++;
            pc++;
            continue;
        case Op::Position:
            cap[level].init = s;
            cap[level].len = cap_position;
            level++;
            pc++;
            continue;
        case Op::Close:
            cap[it.a].len = int32_t(s - cap[it.a].init);
            open &= ~(1u << it.a);
            pc++;
            continue;
        case Op::BackRef: {
            int32_t len = cap[it.a].len;  // a position capture never matches
            if (len < 0 || end - s < len || memcmp(cap[it.a].init, s, size_t(len)) != 0) goto fail;
            s += len;
            pc++;
            continue;
        }
        case Op::Balance: {
            if (s >= end || static_cast<unsigned char>(*s) != it.a) goto fail;
            int depth = 1;
            const char* q = s + 1;
            for (; q < end; q++) {
                unsigned char c = static_cast<unsigned char>(*q);
                if (c == it.b) {
                    if (--depth == 0) break;
                } else if (c == it.a) {
                    depth++;
                }
            }
            if (q >= end) goto fail;
            s = q + 1;
            pc++;
            continue;
        }
        case Op::Frontier: {
            unsigned char prev = s == m.src_init ? 0 : static_cast<unsigned char>(s[-1]);
            unsigned char cur = s < end ? static_cast<unsigned char>(*s) : 0;
            const uint8_t* map = map_of(m, it);
            if (in_map(map, prev) || !in_map(map, cur)) goto fail;
            pc++;
            continue;
        }
        default: break;
        }
        // a single-byte class
        switch (it.rep) {
        case Rep::One:
            if (s < end && single(m, it, static_cast<unsigned char>(*s))) {
                s++;
                pc++;
                continue;
            }
            goto fail;
        case Rep::Optional:
            if (s < end && single(m, it, static_cast<unsigned char>(*s))) {
                choices[top++] = Choice{s, 0, uint16_t(pc), uint8_t(level), uint16_t(open)};
                s++;
            }
            pc++;
            continue;
        case Rep::Star:
        case Rep::Plus: {
            size_t n = run_length(m, it, s, end);
            if (pc == m.lead) run_end = s + n;
            size_t min = it.rep == Rep::Plus ? 1 : 0;
            if (n < min) goto fail;
            if (n > min) choices[top++] = Choice{s, int32_t(n), uint16_t(pc), uint8_t(level), uint16_t(open)};
            s += n;
            pc++;
            continue;
        }
        case Rep::Lazy:
            choices[top++] = Choice{s, 0, uint16_t(pc), uint8_t(level), uint16_t(open)};
            pc++;
            continue;
        }
    fail:
        // Back to the latest choice: its captures as they were, then its next
        // alternative.
        for (;;) {
            if (top == 0) {
                m.retry = run_end + 1;
                return nullptr;
            }
            if (--m.budget == 0) luaL_error(m.L, "pattern too complex");
            Choice& ch = choices[top - 1];
            level = ch.level;
            open = ch.open;
            for (unsigned o = open; o != 0; o &= o - 1) cap[__builtin_ctz(o)].len = cap_unfinished;
            const Item& q = items[ch.pc];
            const Item& next = *next_consumer(items + ch.pc + 1);
            pc = ch.pc + 1;
            if (q.rep == Rep::Optional) {
                s = ch.s;
                top--;
                break;
            }
            if (q.rep == Rep::Lazy) {
                const char* r = ch.s;
                if (r >= end || !single(m, q, static_cast<unsigned char>(*r))) {
                    top--;
                    continue;
                }
                r++;
                // A literal next needs its byte: skip the places without it.
                if (needs_byte(next)) {
                    while (r < end && static_cast<unsigned char>(*r) != next.a) {
                        if (!single(m, q, static_cast<unsigned char>(*r))) break;
                        r++;
                    }
                }
                ch.s = r;
                s = r;
                break;
            }
            // Star, Plus: one byte shorter
            int32_t min = q.rep == Rep::Plus ? 1 : 0;
            int32_t n = ch.n - 1;
            if (needs_byte(next)) {
                while (n > min && (ch.s + n >= end || static_cast<unsigned char>(ch.s[n]) != next.a)) n--;
            }
            s = ch.s + n;
            if (n <= min)
                top--;
            else
                ch.n = n;
            break;
        }
    }
}

void push_capture(Matcher& m, int i, const char* s, const char* e) {
    if (i >= m.level) {
        if (i != 0) luaL_error(m.L, "invalid capture index");
        lua_pushlstring(m.L, s, size_t(e - s));
        return;
    }
    const Capture& c = m.cap[i];
    if (c.len == cap_position)
        lua_pushinteger(m.L, lua_Integer(c.init - m.src_init + 1));
    else if (c.len == cap_unfinished)
        luaL_error(m.L, "unfinished capture");
    else
        lua_pushlstring(m.L, c.init, size_t(c.len));
}

int push_match(Matcher& m, const char* s, const char* e) {
    int n = (m.level == 0 && s != nullptr) ? 1 : m.level;
    luaL_checkstack(m.L, n, "too many captures");
    for (int i = 0; i < n; i++) push_capture(m, i, s, e);
    return n;
}

}  // namespace kivo::pattern
