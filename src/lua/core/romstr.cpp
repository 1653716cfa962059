// The read-only strings: a constant table built by the compiler, with the
// hash of each text and a bucket index for the lookup.
#include "romstr.h"
#include "intern.h"
#include "state.h"

namespace kv {

namespace {

// A String header followed by its text, laid out as a RAM string is (the
// text right after the header: str_data).
template <size_t N>
struct RomString {
    String head;
    char text[N];
};

// Metamethod names first (in event order), then the memory message, then
// the rest. Short texts sit in 16-byte slots, the few long ones in 72
// (the package paths, the rpc module's registry names, the messages).
constexpr const char* kShort[] = {
    "__index",
    "__newindex",
    "__gc",
    "__mode",
    "__eq",
    "__add",
    "__sub",
    "__mul",
    "__div",
    "__mod",
    "__pow",
    "__unm",
    "__len",
    "__lt",
    "__le",
    "__concat",
    "__call",
    "__metatable",
    "__tostring",
    "n",
    "arg",
    "self",
    "_G",
    "_LOADED",
    "_LOADLIB",
    "_VERSION",
    "_PROMPT",
    "_PROMPT2",
    "FILE*",
    "config",
    "cpath",
    "path",
    "loaded",
    "loaders",
    "loadlib",
    "preload",
    "seeall",
    "module",
    "require",
    "package",
    "newproxy",
    "ipairs",
    "pairs",
    "stdin",
    "stdout",
    "stderr",
    "kv",
    "-",
    "/",
    ";",
    "?",
    "!",
    "",
    "assert",
    "collectgarbage",
    "dofile",
    "error",
    "gcinfo",
    "getfenv",
    "getmetatable",
    "loadfile",
    "load",
    "loadstring",
    "next",
    "pcall",
    "print",
    "rawequal",
    "rawget",
    "rawset",
    "select",
    "setfenv",
    "setmetatable",
    "tonumber",
    "tostring",
    "type",
    "unpack",
    "xpcall",
    "count",
    "collect",
    "step",
    "string",
    "table",
    "coroutine",
    "debug",
    "io",
    "os",
    "math",
    "bit",
    "pack",
    "cpu",
    "term",
    "pd",
    "kivo",
    "crc",
    "pio",
    "uart",
    "tmr",
    "spi",
    "pwm",
    "adc",
    "can",
    "rpc",
    "led",
    "format",
    "insert",
    "remove",
    "concat",
    "sort",
    "len",
    "sub",
    "rep",
    "byte",
    "char",
    "find",
    "gsub",
    "gmatch",
    "match",
    "upper",
    "lower",
    "write",
    "read",
    "open",
    "close",
    "lines",
    "create",
    "resume",
    "yield",
    "wrap",
    "status",
    "running",
    "traceback",
    "getinfo",
    "main",
    "Lua",
    "C",
    "tail",
    "nil",
    "true",
    "false",
    "init",
    "value",
    "key",
    "x",
    "y",
    "i",
    "t",
    "v",
    "k",
    "/\n;\n?\n!\n-",
    "rpc.handle",
    "rpc.helper",
    "=stdin",
};
constexpr const char* kLong[] = {
    "not enough memory",
    "error in error handling",
    "C stack overflow",
    "/mmc/?.lua;/mmc/?.lc;/rom/?.lua;/rom/?.lc",
    "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so",
    "rpc.server_handle",
};

constexpr size_t text_len(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

constexpr bool same_text(const char* a, const char* b) {
    size_t k = 0;
    while (a[k] && a[k] == b[k]) k++;
    return a[k] == b[k];
}

// Most lookups miss (every new RAM string is looked up here first), so the
// short table has more buckets than texts: a miss mostly meets an empty
// bucket. B is a power of two.
template <size_t N, int C, int B>
struct RomTable {
    RomString<N> strings[C];
    uint8_t first[B];  // 255: empty bucket
    uint8_t next[C];   // 255: end of chain
};

template <size_t N, int B, int C>
constexpr RomTable<N, C, B> build(const char* const (&texts)[C]) {
    static_assert(C < 255 && (B & (B - 1)) == 0);
    RomTable<N, C, B> t{};
    for (int b = 0; b < B; b++) t.first[b] = 255;
    for (int i = C - 1; i >= 0; i--) {
        size_t len = text_len(texts[i]);
        RomString<N>& r = t.strings[i];
        r.head.next = nullptr;
        r.head.tt = LUA_TSTRING;
        r.head.marked = MARK_FIXED;
        r.head.hash = str_hash_text(texts[i], len);
        r.head.short_len = static_cast<uint16_t>(len);
        for (size_t j = 0; j < len && j + 1 < N; j++) r.text[j] = texts[i][j];
        r.text[len < N ? len : N - 1] = '\0';
        int b = static_cast<int>(r.head.hash & (B - 1));
        t.next[i] = t.first[b];
        t.first[b] = static_cast<uint8_t>(i);
    }
    return t;
}

template <size_t N, int C>
constexpr bool fits(const char* const (&texts)[C]) {
    for (int i = 0; i < C; i++)
        if (text_len(texts[i]) >= N) return false;
    return true;
}

constexpr bool unique() {
    constexpr int s = static_cast<int>(sizeof kShort / sizeof kShort[0]);
    constexpr int l = static_cast<int>(sizeof kLong / sizeof kLong[0]);
    for (int i = 0; i < s; i++) {
        for (int j = i + 1; j < s; j++)
            if (same_text(kShort[i], kShort[j])) return false;
        for (int j = 0; j < l; j++)
            if (same_text(kShort[i], kLong[j])) return false;
    }
    return true;
}
static_assert(fits<16>(kShort) && fits<72>(kLong), "a read-only text is too long for its slot");
constexpr bool all_long() {
    for (const char* t : kLong)
        if (text_len(t) < 16) return false;
    return true;
}
static_assert(all_long(), "a short text belongs in the short table, where lookups of its length go");
static_assert(unique(), "a read-only text is listed twice");

// In the read-only image: never written.
constexpr auto kShortTable = build<16, 256>(kShort);
constexpr auto kLongTable = build<72, 8>(kLong);

template <size_t N, int C, int B>
String* find_in(const RomTable<N, C, B>& t, const char* s, size_t len, uint32_t hash) {
    for (uint8_t i = t.first[hash & (B - 1)]; i != 255; i = t.next[i]) {
        const RomString<N>& r = t.strings[i];
        if (r.head.hash == hash && r.head.short_len == len) {
            size_t k = 0;
            while (k < len && r.text[k] == s[k]) k++;
            if (k == len) return const_cast<String*>(&r.head);
        }
    }
    return nullptr;
}

}  // namespace

// A text is only in the table whose slots can hold it.
String* rom_string_find(const char* s, size_t len, uint32_t hash) {
    if (len < 16) return find_in(kShortTable, s, len, hash);
    if (len < 72) return find_in(kLongTable, s, len, hash);
    return nullptr;
}

// Static initialisation: the addresses are constants of the image.
static_assert(same_text(kShort[16], "__call") && same_text(kShort[17], "__metatable"),
              "the metamethod names lead the short table, in event order");
static constexpr String* ev(int i) { return const_cast<String*>(&kShortTable.strings[i].head); }
String* const rom_event_names[] = {
    ev(0),
    ev(1),
    ev(2),
    ev(3),
    ev(4),
    ev(5),
    ev(6),
    ev(7),
    ev(8),
    ev(9),
    ev(10),
    ev(11),
    ev(12),
    ev(13),
    ev(14),
    ev(15),
    ev(16),
};
String* rom_memory_message() { return const_cast<String*>(&kLongTable.strings[0].head); }

}  // namespace kv
