// Precompiled chunks at the byte level: what the writer produces for this
// system and for other targets, what the reader accepts, and how it refuses
// damaged input (truncated, corrupted, hostile counts and code, memory
// running out midway).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "lauxlib.h"
#include "lua.h"
#include "lundump.h"
#include "core/opcodes.h"      // hand-made code words for the verifier
#include "compiler/compile.h"  // check_compiled, in the test builds

namespace {

using Bytes = std::string;

// A fixture touching every kind of constant and most instructions:
// closures with shared upvalues, varargs, table constructors long enough
// for several SETLIST blocks, numeric and generic loops, methods, tail
// calls, strings with a zero byte and the extreme integers.
const char* const kProgram = R"(
local big, small = 2147483647, -2147483647 - 1
local t = {}
for i = 1, 60 do t[i] = i * i end
local long = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,
  26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53}
local function counter(start)
  local n = start
  local function get() return n end
  return function(step) n = n + (step or 1); return get() end, get
end
local inc, get = counter(10)
inc(); inc(5)
local function va(...) return ... end
local a, b, c = va(7, 8, 9)
local packed = {va(1, 2, 3)}
local function iter(s, i) i = i + 1; if s[i] then return i, s[i] end end
local sum = 0
for _, v in iter, packed, 0 do sum = sum + v end
local obj = {v = 3}
function obj:get() return self.v end
local function down(n) if n == 0 then return "done" end return down(n - 1) end
local s = "a\0b"
local flags = (nil == false) and "x" or "y"
local r = ""
while #r < 3 do r = r .. "." end
repeat sum = sum + 1 until sum > 10
return big .. " " .. small .. " " .. t[60] .. " " .. #long .. " " .. get() .. " " ..
  a .. b .. c .. " " .. sum .. " " .. obj:get() .. " " .. down(20) .. " " .. #s ..
  " " .. flags .. r .. " " .. (7 / 2) .. " " .. (-7 % 3) .. " " .. (2 ^ 10) .. " " ..
  native_ok()
)";

// The fixture's last call needs one global: a native function returning "ok"
// (the states here open no library).
int ok_function(lua_State* L) {
    lua_pushliteral(L, "ok");
    return 1;
}

// Opens no library, so chunks run here can use only the language itself and native_ok.
struct State {
    lua_State* L;
    State() : L(lua_open()) {
        lua_pushcfunction(L, ok_function);
        lua_setglobal(L, "native_ok");
    }
    ~State() { lua_close(L); }
};

int append_writer(lua_State*, const void* p, size_t sz, void* ud) {
    // Appends by length because the data contains zero bytes. Returning 0 lets the dump go on; any
    // other value would stop it.
    static_cast<Bytes*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

// Compiles source and dumps it for a target; returns the writer's status.
int dump_source(lua_State* L, const char* src, Bytes& out, int strip, const DumpTargetInfo& t) {
    if (luaL_loadbuffer(L, src, strlen(src), "=fixture") != 0) {
        // Records a failure without leaving the test, and the -1 tells the caller that no dump was
        // made.
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return -1;
    }
    // The dump leaves the function on the stack, so it is popped afterwards whatever the status
    // was.
    int status = luaU_dump_function(L, -1, append_writer, &out, strip, &t);
    lua_pop(L, 1);
    return status;
}

// The fields are in order the little-endian flag, the widths of int, size and number, the
// integer-number flag, and the flag that selects the swapped word order for 8-byte floating point.
constexpr DumpTargetInfo kNative{1, 4, 4, 4, 1, 0};

Bytes dump_native(lua_State* L, const char* src, int strip = 0) {
    Bytes out;
    EXPECT_EQ(dump_source(L, src, out, strip, kNative), 0);
    return out;
}

// Loads a chunk under a name and runs it; gives its string result, or the
// load or run error prefixed with "load: " or "run: ".
std::string run_chunk(lua_State* L, const Bytes& chunk, const char* name = "=chunk") {
    // The entry height is restored on every path, and each message or result is copied into a
    // std::string before that, since popping gives up the hold on Lua's text.
    int base = lua_gettop(L);
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name) != 0) {
        std::string msg = std::string("load: ") + lua_tostring(L, -1);
        EXPECT_EQ(lua_gettop(L), base + 1) << "a failed load leaves only its message";
        lua_settop(L, base);
        return msg;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::string msg = std::string("run: ") + lua_tostring(L, -1);
        lua_settop(L, base);
        return msg;
    }
    const char* s = lua_tostring(L, -1);
    // lua_tostring also converts a number, so a chunk that returns 7 gives "7". Any other type
    // gives null, which must not reach the std::string constructor.
    std::string r = s ? s : "(not a string)";
    lua_settop(L, base);
    return r;
}

std::string run_source(lua_State* L, const char* src) { return run_chunk(L, Bytes(src), "=fixture"); }

// ---- a chunk encoder of the tests' own ---------------------------------
// Emits little-endian chunks with 4-byte fields, field by field, so the
// tests can build records no compiler would produce.
struct K {
    int type;  // 0 nil, 1 boolean, 5 number, 6 string, anything else raw
    int32_t n = 0;
    std::string s = {};
};

struct Fn {
    int nups = 0, numparams = 0, is_vararg = 2, maxstack = 2;
    std::vector<uint32_t> code = {};
    std::vector<K> k = {};
    std::vector<Fn> p = {};
    int linedefined = 0;
    int nlineinfo = 0;  // written as that many line numbers
    std::vector<std::string> upnames = {};
    bool null_source = true;
};

void put32(Bytes& b, uint32_t v) {
    // The lowest byte goes first: 0x0102 is written as 02 01 00 00.
    for (int i = 0; i < 4; i++) b += char(v >> (8 * i));
}
void put_str(Bytes& b, const std::string& s) {
    // The stored size includes the terminating zero, so "made" has size 5 and an empty string size
    // 1. Size 0 is left to mean that there is no string at all.
    put32(b, uint32_t(s.size() + 1));
    b += s;
    b += '\0';
}

Bytes header() {
    char h[LUAC_HEADERSIZE];
    luaU_header(h);
    return Bytes(h, sizeof h);
}

void emit(Bytes& b, const Fn& f) {
    if (f.null_source)
        put32(b, 0);
    else
        put_str(b, "=made");
    put32(b, uint32_t(f.linedefined));
    put32(b, 0);
    b += char(f.nups);
    b += char(f.numparams);
    b += char(f.is_vararg);
    b += char(f.maxstack);
    put32(b, uint32_t(f.code.size()));
    for (uint32_t w : f.code) put32(b, w);
    put32(b, uint32_t(f.k.size()));
    for (const K& k : f.k) {
        b += char(k.type);
        if (k.type == LUA_TBOOLEAN) b += char(k.n);
        if (k.type == LUA_TNUMBER) put32(b, uint32_t(k.n));
        if (k.type == LUA_TSTRING) put_str(b, k.s);
    }
    put32(b, uint32_t(f.p.size()));
    for (const Fn& c : f.p) emit(b, c);
    put32(b, uint32_t(f.nlineinfo));
    for (int i = 0; i < f.nlineinfo; i++) put32(b, 1);
    put32(b, 0);  // local variables
    put32(b, uint32_t(f.upnames.size()));
    for (const std::string& s : f.upnames) put_str(b, s);
}

Bytes chunk_of(const Fn& f) {
    Bytes b = header();
    emit(b, f);
    return b;
}

using kv::Op;
using kv::rk_const;
uint32_t abc(Op op, int a, int b, int c) { return kv::make_abc(op, a, b, c); }
uint32_t abx(Op op, int a, int bx) { return kv::make_abx(op, a, unsigned(bx)); }
uint32_t asbx(Op op, int a, int sbx) { return kv::make_asbx(op, a, sbx); }

// ---- re-encoding a native chunk as big-endian ----------------------------
// Walks a chunk of this system's layout and reverses every multi-byte field.
struct Reverser {
    // Held by reference, so the chunk has to outlive the walk.
    const Bytes& in;
    size_t at = 0;
    Bytes out = {};

    // Copies the field reversed and also returns its decoded value, because the walk needs the
    // counts and sizes to know how far to go. Each call advances at by four.
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
        for (int i = 3; i >= 0; i--) out += in[at + i];
        at += 4;
        return v;
    }
    void byte() { out += in[at++]; }
    void str() {
        // The size covers the terminating zero, and a size of 0 copies nothing. The text is single
        // bytes and keeps its order.
        uint32_t n = word();
        out += in.substr(at, n);
        at += n;
    }
    void function() {
        str();
        word();
        word();
        // The upvalue count, parameter count, vararg flag and frame size are one byte each, so
        // byte order does not touch them.
        for (int i = 0; i < 4; i++) byte();
        // The count is read once, in the loop's initialiser; the body then consumes that many
        // entries. The loops below work the same way.
        for (uint32_t n = word(); n > 0; n--) word();
        for (uint32_t n = word(); n > 0; n--) {
            // Looked at before byte() moves past it, since the type decides what follows.
            int type = uint8_t(in[at]);
            byte();
            if (type == LUA_TBOOLEAN) byte();
            if (type == LUA_TNUMBER) word();
            if (type == LUA_TSTRING) str();
        }
        for (uint32_t n = word(); n > 0; n--) function();
        for (uint32_t n = word(); n > 0; n--) word();
        // Each local variable is a name followed by two integers.
        for (uint32_t n = word(); n > 0; n--) {
            str();
            word();
            word();
        }
        for (uint32_t n = word(); n > 0; n--) str();
    }
    Bytes run() {
        out = in.substr(0, LUAC_HEADERSIZE);
        // The header is single bytes, so apart from this flag it is copied unchanged.
        out[LUAC_H_ENDIAN] = 0;
        at = LUAC_HEADERSIZE;
        function();
        // Ending exactly at the last byte shows that every count and size was read where the
        // writer put it.
        EXPECT_EQ(at, in.size());
        return out;
    }
};

// Among the values, 16 is the counter after 10 + 1 + 5. The sum is 1 + 2 + 3 = 6, then counted up
// until it exceeds 10, giving 11. Numbers are integers here, so 7 / 2 is 3, and the remainder
// takes the sign of the divisor, so -7 % 3 is 2.
const std::string kExpected = "2147483647 -2147483648 3600 53 16 789 11 3 done 3 y... 3 2 1024 ok";

// ---- the writer ------------------------------------------------------------

TEST(LuaChunks, HeaderOfThisSystem) {
    State s;
    ASSERT_EQ(luaL_loadstring(s.L, "local f = function() end"), 0);
    Bytes out;
    ASSERT_EQ(lua_dump(s.L, append_writer, &out), 0);
    const unsigned char want[] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0x00, 0x01, 0x04, 0x04, 0x04, 0x04, 0x01};
    // Has to stop the test if it fails, because the comparison reads that many bytes.
    ASSERT_GE(out.size(), sizeof want);
    EXPECT_EQ(memcmp(out.data(), want, sizeof want), 0);
    // only Lua functions can be dumped
    lua_pushcfunction(s.L, ok_function);
    EXPECT_EQ(lua_dump(s.L, append_writer, &out), 1);
}

TEST(LuaChunks, RoundTripRunsTheSame) {
    State s;
    // Running the source first shows that the expected text is right before any dump is judged
    // against it.
    ASSERT_EQ(run_source(s.L, kProgram), kExpected);
    Bytes full = dump_native(s.L, kProgram);
    Bytes stripped = dump_native(s.L, kProgram, 1);
    EXPECT_LT(stripped.size(), full.size());
    EXPECT_EQ(run_chunk(s.L, full), kExpected);
    EXPECT_EQ(run_chunk(s.L, stripped), kExpected);
    // with a full collection before every allocation, the collector walks
    // each loaded prototype while the chunk runs
    legc_set_mode(s.L, EGC_ALWAYS | EGC_ON_ALLOC_FAILURE, 0);
    EXPECT_EQ(run_chunk(s.L, full), kExpected);
    // Returns to the normal mode, so the rest of the test does not collect at every allocation.
    legc_set_mode(s.L, EGC_ON_ALLOC_FAILURE, 0);
    // a chunk dumped from a loaded chunk is the same chunk
    ASSERT_EQ(luaL_loadbuffer(s.L, full.data(), full.size(), "=again"), 0);
    Bytes again;
    ASSERT_EQ(lua_dump(s.L, append_writer, &again), 0);
    // The name "=again" leaves no trace: the source name stored in the chunk is kept in its place,
    // or the bytes would differ.
    EXPECT_EQ(again, full);
}

TEST(LuaChunks, StrippingDropsNamesAndLines) {
    State s;
    const char* src = "local x\nlocal y = nil\nreturn y.field";
    std::string with = run_chunk(s.L, dump_native(s.L, src));
    std::string without = run_chunk(s.L, dump_native(s.L, src, 1));
    EXPECT_NE(with.find("fixture:3:"), std::string::npos) << with;
    EXPECT_NE(with.find("'y'"), std::string::npos) << with;
    EXPECT_EQ(without.find("fixture"), std::string::npos) << without;
    EXPECT_EQ(without.find("'y'"), std::string::npos) << without;
}

TEST(LuaChunks, BigEndianChunkLoadsAndRunsTheSame) {
    State s;
    Bytes little = dump_native(s.L, kProgram);
    Bytes big = Reverser{little}.run();
    EXPECT_EQ(run_chunk(s.L, big), kExpected);
    Bytes written;
    ASSERT_EQ(dump_source(s.L, kProgram, written, 0, DumpTargetInfo{0, 4, 4, 4, 1, 0}), 0);
    // Two independent routes to the same bytes: the writer producing a big-endian target directly,
    // and the test's own reversal of the little-endian dump.
    EXPECT_EQ(written, big);
}

TEST(LuaChunks, NumberWidthsInEitherByteOrder) {
    struct Case {
        int width;
        const char* src;
        const char* result;
    };
    const Case cases[] = {
        {1, "return 127 .. ' ' .. -128 .. ' ' .. 5", "127 -128 5"},
        {2, "return 32767 .. ' ' .. -32768", "32767 -32768"},
        {4, "return 2147483647 .. ' ' .. -2147483647 - 1", "2147483647 -2147483648"},
        {8, "return 2147483647 .. ' ' .. -2147483647 - 1", "2147483647 -2147483648"},
    };
    State s;
    for (const Case& c : cases) {
        for (int le = 0; le <= 1; le++) {
            Bytes out;
            ASSERT_EQ(dump_source(s.L, c.src, out, 0, DumpTargetInfo{le, 4, 4, c.width, 1, 0}), 0);
            EXPECT_EQ(uint8_t(out[LUAC_H_NUMSIZE]), c.width);
            // The negative values check sign extension from 1 and 2 bytes up to the system's 4,
            // and the 8-byte case checks narrowing back down.
            EXPECT_EQ(run_chunk(s.L, out), c.result) << "width " << c.width << " le " << le;
        }
    }
    // a header representation byte above 1 is taken as integer numbers too
    Bytes out = dump_native(s.L, "return 42");
    out[LUAC_H_INTEGRAL] = 2;
    EXPECT_EQ(run_chunk(s.L, out, "=x"), "42");
}

TEST(LuaChunks, ValuesThatDoNotFitTheTarget) {
    struct Case {
        const char* what;
        const char* src;
        DumpTargetInfo target;
    };
    // With its terminator the string has size 301, too much for one byte. It and late_function
    // need to outlive cases, which stores only their c_str pointers.
    const std::string long_string = "return '" + std::string(300, 'x') + "'";
    const std::string late_function = std::string(200, '\n') + "local f = function() end";
    // The first four cases exceed the range of one field. The last two ask for widths that the
    // writer does not support at all, whatever the values are, and get the same status.
    const Case cases[] = {
        {"1-byte number", "return 128", {1, 4, 4, 1, 1, 0}},
        {"2-byte number", "return -32769", {1, 4, 4, 2, 1, 0}},
        {"1-byte size", long_string.c_str(), {1, 4, 1, 4, 1, 0}},
        {"1-byte int", late_function.c_str(), {1, 1, 4, 4, 1, 0}},
        {"2-byte float", "return 1", {1, 4, 4, 2, 0, 0}},
        {"3-byte int", "return", {1, 3, 4, 4, 1, 0}},
    };
    State s;
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(dump_source(s.L, c.src, out, 0, c.target), LUAC_ERR_TOOBIG) << c.what;
    }
    // the same programs fit wider fields
    Bytes out;
    EXPECT_EQ(dump_source(s.L, late_function.c_str(), out, 0, DumpTargetInfo{1, 2, 1, 1, 1, 0}), 0);
}

int failing_writer(lua_State*, const void*, size_t, void* ud) {
    int* calls = static_cast<int*>(ud);
    // Succeeds once, then returns 7 on the second call, so the failure falls in the middle of the
    // output.
    return ++*calls == 2 ? 7 : 0;
}

TEST(LuaChunks, WriterErrorStopsTheOutput) {
    State s;
    ASSERT_EQ(luaL_loadstring(s.L, kProgram), 0);
    int calls = 0;
    EXPECT_EQ(lua_dump(s.L, failing_writer, &calls), 7);
    // A count of 2 shows that the writer is not called again after its error; the 7 comes back
    // unchanged as the status of the dump.
    EXPECT_EQ(calls, 2);
}

TEST(LuaChunks, FloatingPointTargets) {
    struct Case {
        const char* src;
        int width, fpa, le;
        std::vector<uint8_t> bytes;  // the number field as written
    };
    const Case cases[] = {
        {"return 1", 4, 0, 1, {0x00, 0x00, 0x80, 0x3F}},
        {"return -2147483647 - 1", 4, 0, 1, {0x00, 0x00, 0x00, 0xCF}},
        {"return 16777217", 4, 0, 1, {0x00, 0x00, 0x80, 0x4B}},    // ties to even: 2^24
        {"return 16777219", 4, 0, 1, {0x02, 0x00, 0x80, 0x4B}},    // ties to even: 2^24 + 4
        {"return 2147483647", 4, 0, 0, {0x4F, 0x00, 0x00, 0x00}},  // rounds up to 2^31
        {"return 1", 8, 0, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"return -3", 8, 0, 0, {0xC0, 0x08, 0, 0, 0, 0, 0, 0}},
        {"return 1", 8, 1, 1, {0, 0, 0xF0, 0x3F, 0, 0, 0, 0}},
    };
    State s;
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_EQ(dump_source(s.L, c.src, out, 0, DumpTargetInfo{c.le, 4, 4, c.width, 0, c.fpa}), 0);
        EXPECT_EQ(out[LUAC_H_INTEGRAL], 0);
        Bytes field(1, char(LUA_TNUMBER));
        for (uint8_t b : c.bytes) field += char(b);
        EXPECT_NE(out.find(field), Bytes::npos) << c.src << " width " << c.width;
        // this system refuses floating-point chunks
        EXPECT_EQ(run_chunk(s.L, out, "=f"), "load: f: bad header in precompiled chunk");
    }
}

// ---- the reader ------------------------------------------------------------

TEST(LuaChunks, BadHeaders) {
    struct Case {
        int at;
        char value;
    };
    // Each case changes one header byte of an otherwise good chunk, so a refusal can only come
    // from that byte.
    const Case cases[] = {{1, 'l'}, {4, 0x50}, {5, 1}, {6, 2}, {7, 8}, {8, 2}, {9, 8}, {11, 0}};
    State s;
    Bytes good = dump_native(s.L, "return 'x'");
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[size_t(c.at)] = c.value;
        // named by its own text, as loadstring names it
        EXPECT_EQ(run_chunk(s.L, bad, bad.c_str()), "load: binary string: bad header in precompiled chunk")
            << "byte " << c.at;
    }
    Bytes bad = good;
    bad[LUAC_H_INTEGRAL] = 0;
    EXPECT_EQ(run_chunk(s.L, bad, "=prog"), "load: prog: bad header in precompiled chunk");
    // A leading = or @ in the chunk name is a marker and is left out of the message; a name
    // without one, as in the next check, appears as it is.
    EXPECT_EQ(run_chunk(s.L, bad, "@/rom/prog.lc"), "load: /rom/prog.lc: bad header in precompiled chunk");
    EXPECT_EQ(run_chunk(s.L, bad, "plain"), "load: plain: bad header in precompiled chunk");
}

// Delivers a buffer in blocks of a fixed size, as a file reader does.
struct Pieces {
    const Bytes* data;
    size_t at, block;
};
// Returning null signals the end of the input. The pointer leads straight into the caller's
// buffer, which must stay unchanged until the load is over.
const char* pieces_reader(lua_State*, void* ud, size_t* size) {
    Pieces* p = static_cast<Pieces*>(ud);
    if (p->at >= p->data->size()) return nullptr;
    *size = std::min(p->block, p->data->size() - p->at);
    const char* r = p->data->data() + p->at;
    p->at += *size;
    return r;
}

// Unlike run_chunk, gives a load error without a prefix and marks only run errors. The chunk has
// to return a string or a number, as its result is copied without a null check.
std::string load_in_pieces(lua_State* L, const Bytes& chunk, size_t block) {
    Pieces p{&chunk, 0, block};
    if (lua_load(L, pieces_reader, &p, "=pieces") != 0) {
        std::string msg = lua_tostring(L, -1);
        lua_pop(L, 1);
        return msg;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::string msg = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "run: " + msg;
    }
    std::string r = lua_tostring(L, -1);
    lua_pop(L, 1);
    return r;
}

TEST(LuaChunks, EveryTruncationIsAnUnexpectedEnd) {
    State s;
    Bytes full = dump_native(s.L, kProgram);
    // Blocks of 1 byte split every multi-byte field, blocks of 7 drift against the 4-byte fields,
    // and the last size delivers everything at once.
    for (size_t block : {size_t(1), size_t(7), full.size()}) {
        EXPECT_EQ(load_in_pieces(s.L, full, block), kExpected) << "block " << block;
        // Starts at 1 because an empty input has no first byte to mark it as precompiled.
        for (size_t n = 1; n < full.size(); n++) {
            std::string msg = load_in_pieces(s.L, full.substr(0, n), block);
            ASSERT_EQ(msg, "pieces: unexpected end in precompiled chunk") << n << " bytes, block " << block;
        }
    }
}

// The start of a function record up to its code count.
Bytes record_start(uint32_t code_count) {
    Bytes b = header();
    put32(b, 0);  // source
    put32(b, 0);  // linedefined
    put32(b, 0);  // lastlinedefined
    b += Bytes("\0\0\2\2", 4);
    put32(b, code_count);
    return b;
}

TEST(LuaChunks, HostileCountsCostNoMoreThanTheInput) {
    State s;
    Bytes huge_code = record_start(0x7FFFFFFF);
    put32(huge_code, abc(Op::RETURN, 0, 1, 0));
    Bytes huge_string = header();
    put32(huge_string, 0xFFFFFFF0u);  // source size
    huge_string += "abc";
    for (const Bytes* chunk : {&huge_code, &huge_string}) {
        for (size_t block : {size_t(1), size_t(5), size_t(1000)}) {
            int before_kb = lua_gc(s.L, LUA_GCCOUNT, 0);
            EXPECT_EQ(load_in_pieces(s.L, *chunk, block), "pieces: unexpected end in precompiled chunk");
            EXPECT_LT(lua_gc(s.L, LUA_GCCOUNT, 0), before_kb + 8) << "kilobytes held after a failed load";
            lua_gc(s.L, LUA_GCCOLLECT, 0);
        }
    }
    EXPECT_EQ(run_chunk(s.L, record_start(0xFFFFFFFFu), "=n"), "load: n: bad integer in precompiled chunk");
}

TEST(LuaChunks, MalformedRecords) {
    // The smallest useful function: load constant 0 into register 0 and return it. A B field of 2
    // means one value. The cases below copy it and spoil one thing each.
    Fn ret{.code = {abx(Op::LOADK, 0, 0), abc(Op::RETURN, 0, 2, 0)}, .k = {{LUA_TSTRING, 0, "made"}}};
    State s;
    EXPECT_EQ(run_chunk(s.L, chunk_of(ret)), "made");

    Fn bad_type = ret;
    bad_type.k = {{3}};
    EXPECT_EQ(run_chunk(s.L, chunk_of(bad_type)), "load: chunk: bad constant in precompiled chunk");

    Bytes null_string = header();
    emit(null_string, ret);
    // the constant's size field sits after its type byte; make it "no string"
    size_t at = null_string.find(Bytes("\6\5\0\0\0made", 9));
    ASSERT_NE(at, Bytes::npos);
    // Replaces nine bytes, the 4-byte size and the five bytes of "made" with its terminator, by a
    // size of 0. The rest of the record moves up and stays well formed.
    null_string.replace(at + 1, 9, Bytes(4, '\0'));
    EXPECT_EQ(run_chunk(s.L, null_string), "load: chunk: bad constant in precompiled chunk");

    Fn negative = ret;
    negative.linedefined = -1;
    EXPECT_EQ(run_chunk(s.L, chunk_of(negative)), "load: chunk: bad integer in precompiled chunk");

    Fn number{.code = {abx(Op::LOADK, 0, 0), abc(Op::RETURN, 0, 2, 0)}, .k = {{LUA_TNUMBER, 5}}};
    Bytes odd = chunk_of(number);
    // Changes only the declared width; the constant still has four bytes. The refusal speaks of a
    // bad size, not of a bad header.
    odd[LUAC_H_NUMSIZE] = 3;
    EXPECT_EQ(run_chunk(s.L, odd), "load: chunk: bad size in precompiled chunk");

    // nesting: 200 records are allowed, one more is too deep
    auto nested = [&](int depth) {
        Fn f = ret;
        for (int i = 1; i < depth; i++) {
            Fn outer = ret;
            outer.p = {f};
            f = outer;
        }
        return chunk_of(f);
    };
    EXPECT_EQ(run_chunk(s.L, nested(200)), "made");
    EXPECT_EQ(run_chunk(s.L, nested(201)), "load: chunk: code too deep in precompiled chunk");
}

TEST(LuaChunks, CodeChecks) {
    struct Case {
        const char* what;
        Fn f;
        bool accepted;
    };
    const uint32_t RET0 = abc(Op::RETURN, 0, 1, 0);
    const uint32_t RET1 = abc(Op::RETURN, 0, 2, 0);
    const std::vector<K> one = {{LUA_TNUMBER, 1}};
    Fn child{.nups = 1, .code = {RET0}};
    const Case cases[] = {
        {"no code", Fn{.code = {}}, false},
        {"last is not RETURN", Fn{.code = {abx(Op::LOADK, 0, 0)}, .k = one}, false},
        {"register beyond the frame", Fn{.code = {abc(Op::MOVE, 0, 2, 0), RET1}}, false},
        {"constant beyond the list", Fn{.code = {abx(Op::LOADK, 0, 1), RET1}, .k = one}, false},
        {"RK constant beyond the list", Fn{.code = {abc(Op::ADD, 0, rk_const(1), 0), RET1}, .k = one}, false},
        {"RK constant", Fn{.code = {abc(Op::ADD, 0, rk_const(0), rk_const(0)), RET1}, .k = one}, true},
        {"upvalue beyond nups", Fn{.code = {abc(Op::GETUPVAL, 0, 0, 0), RET1}}, false},
        {"global named by a number", Fn{.code = {abx(Op::GETGLOBAL, 0, 0), RET1}, .k = one}, false},
        {"jump past the end", Fn{.code = {asbx(Op::JMP, 0, 1), RET0}}, false},
        {"jump before the start", Fn{.code = {asbx(Op::JMP, 0, -2), RET0}}, false},
        {"jump to the last word", Fn{.code = {asbx(Op::JMP, 0, 0), RET0}}, true},
        {"skip past the end", Fn{.code = {abc(Op::LOADBOOL, 0, 1, 1), RET1}}, false},
        {"boolean out of range", Fn{.code = {abc(Op::LOADBOOL, 0, 2, 0), RET1}}, false},
        {"test without a jump", Fn{.code = {abc(Op::TEST, 0, 0, 0), RET0, RET0}}, false},
        {"SETLIST block word",
         Fn{.code = {abc(Op::NEWTABLE, 0, 1, 0), abx(Op::LOADK, 1, 0), abc(Op::SETLIST, 0, 1, 0), 1, RET1}, .k = one},
         true},
        {"jump into a block word",
         Fn{.code = {abc(Op::NEWTABLE, 0, 1, 0),
                     abx(Op::LOADK, 1, 0),
                     abc(Op::SETLIST, 0, 1, 0),
                     1,
                     asbx(Op::JMP, 0, -2),
                     RET1},
            .k = one},
         false},
        {"block word last", Fn{.code = {abc(Op::NEWTABLE, 0, 1, 0), abc(Op::SETLIST, 0, 1, 0), RET0}}, false},
        {"prototype beyond the list", Fn{.code = {abx(Op::CLOSURE, 0, 0), RET1}}, false},
        {"closure upvalue from a register",
         Fn{.code = {abx(Op::CLOSURE, 0, 0), abc(Op::MOVE, 0, 1, 0), RET1}, .p = {child}},
         true},
        {"closure upvalue not a descriptor",
         Fn{.code = {abx(Op::CLOSURE, 0, 0), abx(Op::LOADK, 0, 0), RET1}, .k = one, .p = {child}},
         false},
        {"closure upvalue beyond nups",
         Fn{.code = {abx(Op::CLOSURE, 0, 0), abc(Op::GETUPVAL, 0, 0, 0), RET1}, .p = {child}},
         false},
        {"call results beyond the frame", Fn{.code = {abc(Op::CALL, 0, 1, 4), RET0}}, false},
        {"open call consumed", Fn{.code = {abc(Op::CALL, 0, 1, 0), abc(Op::RETURN, 0, 0, 0)}}, true},
        {"open call not consumed", Fn{.code = {abc(Op::CALL, 0, 1, 0), RET0}}, false},
        {"open call consumed above its results", Fn{.code = {abc(Op::CALL, 0, 1, 0), abc(Op::RETURN, 1, 0, 0)}}, false},
        {"vararg without varargs", Fn{.is_vararg = 0, .code = {abc(Op::VARARG, 0, 2, 0), RET1}}, false},
        {"concat of one value", Fn{.code = {abc(Op::CONCAT, 0, 1, 1), RET1}}, false},
        {"iterator frame beyond the stack",
         Fn{.maxstack = 5, .code = {abc(Op::TFORLOOP, 0, 0, 1), asbx(Op::JMP, 0, 0), RET0}},
         false},
        {"parameters beyond the frame", Fn{.numparams = 3, .code = {RET0}}, false},
        {"frame too large", Fn{.maxstack = 251, .code = {RET0}}, false},
        {"line count mismatch", Fn{.code = {RET0}, .nlineinfo = 2}, false},
        {"line count matches", Fn{.code = {RET0}, .nlineinfo = 1}, true},
        {"upvalue names mismatch", Fn{.code = {RET0}, .upnames = {"u"}}, false},
        // the numbers past the instruction set, which the loaded code of
        // some targets uses for specialised forms, never come from a chunk
        {"opcode past the instruction set", Fn{.code = {abc(static_cast<Op>(kv::OP_COUNT), 0, 0, 0), RET1}}, false},
        {"last opcode number", Fn{.code = {abc(static_cast<Op>(63), 0, 0, 0), RET1}}, false},
    };
    State s;
    for (const Case& c : cases) {
        std::string r = run_chunk(s.L, chunk_of(c.f));
        if (c.accepted)
            EXPECT_EQ(r.rfind("load:", 0), std::string::npos) << c.what << ": " << r;
        else
            EXPECT_EQ(r, "load: chunk: bad code in precompiled chunk") << c.what;
    }
}

#ifdef KIVO_CHECK_COMPILED
// The test builds send every compiled function through the same checks: one
// they refuse (a generic loop whose frame lacks the iterator call's three
// registers) stops the program, naming the instruction.
TEST(LuaChunksDeathTest, CompiledCodeTheReaderRefusesStopsTheProgram) {
    kv::Instruction code[] = {abc(Op::TFORLOOP, 0, 0, 1), asbx(Op::JMP, 0, -2), abc(Op::RETURN, 0, 1, 0)};
    kv::Proto p{};
    p.code = code;
    p.code_size = 3;
    p.max_stack = 5;
    EXPECT_DEATH(kv::check_compiled(&p), "fails the chunk checks at pc 0 \\(opcode 33");
    p.max_stack = 6;
    kv::check_compiled(&p);  // passes
}
#else
#error "the engine's tests are built with KIVO_CHECK_COMPILED"
#endif

// Words that are not instructions keep their value in loaded code and in
// a dump of it: SETLIST block numbers whose low bits read as an
// instruction the loader specialises (12 is ADD 0 0 0 on two registers) or
// as a specialised opcode's number (102 has the low bits of 38). Block b
// stores one value at (b - 1) * 50 + 1.
TEST(LuaChunks, BlockNumbersStayNumbers) {
    for (int block : {12, 102}) {
        const std::vector<K> k = {{LUA_TNUMBER, 7}, {LUA_TNUMBER, (block - 1) * 50 + 1}};
        Fn f{.code = {abc(Op::NEWTABLE, 0, 0, 0),
                      abx(Op::LOADK, 1, 0),
                      abc(Op::SETLIST, 0, 1, 0),
                      uint32_t(block),
                      abx(Op::LOADK, 1, 1),
                      abc(Op::GETTABLE, 0, 0, 1),
                      abc(Op::RETURN, 0, 2, 0)},
             .k = k};
        State s;
        Bytes chunk = chunk_of(f);
        EXPECT_EQ(run_chunk(s.L, chunk), "7") << "block " << block;
        ASSERT_EQ(luaL_loadbuffer(s.L, chunk.data(), chunk.size(), "=chunk"), 0);
        Bytes dumped;
        ASSERT_EQ(lua_dump(s.L, append_writer, &dumped), 0);
        lua_pop(s.L, 1);
        EXPECT_EQ(run_chunk(s.L, dumped), "7") << "dump of block " << block;
    }
}

// Any single damaged byte ends in an error or in a function that runs
// within the checks (the sanitizer build sees every stray access).
void stop_hook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget"); }

TEST(LuaChunks, DamagedBytesNeverEscapeTheChecks) {
    State s;
    const char* src =
        "local t = {1, 2, 'x', n = true}\n"
        "local function f(a, ...) local b = {...}; return a + #b, ... end\n"
        "for i = 1, 3 do t[i] = f(i, i, i) end\n"
        "return t[1] .. t[2] .. (t.n and 'y' or 'n')";
    Bytes good = dump_native(s.L, src);
    int loaded = 0;
    for (size_t at = LUAC_HEADERSIZE; at < good.size(); at++) {
        for (int flip : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[at] = char(uint8_t(bad[at]) ^ flip);
            if (luaL_loadbuffer(s.L, bad.data(), bad.size(), "=bad") != 0) {
                int base_ok = lua_isstring(s.L, -1);
                EXPECT_TRUE(base_ok);
                lua_pop(s.L, 1);
                continue;
            }
            loaded++;
            lua_sethook(s.L, stop_hook, LUA_MASKCOUNT, 10000);
            lua_pcall(s.L, 0, 0, 0);
            lua_sethook(s.L, nullptr, 0, 0);
            lua_settop(s.L, 0);
        }
    }
    EXPECT_GT(loaded, 0);  // some damage is harmless (line numbers, names)
    EXPECT_EQ(run_chunk(s.L, good), "34y");
}

// An allocator that refuses every request after a budget is spent.
struct Budget {
    long left = -1;  // -1: unlimited
};
void* budget_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    Budget* b = static_cast<Budget*>(ud);
    // A new size of 0 is Lua's request to free the block, and it costs no budget.
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    // Only growth is counted and refused. Lua relies on shrinking a block not to fail, so those
    // requests pass even when the budget is spent. A refusal leaves the old block untouched, as
    // Lua expects.
    if (nsize > osize && b->left >= 0) {
        if (b->left == 0) return nullptr;
        b->left--;
    }
    return realloc(ptr, nsize);
}

TEST(LuaChunks, MemoryRunningOutMidwayLeavesTheStateSound) {
    // Declared before the state is made and still alive when it is closed, because the state calls
    // the allocator with this pointer to the end.
    Budget budget;
    lua_State* L = lua_newstate(budget_alloc, &budget);
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, ok_function);
    lua_setglobal(L, "native_ok");
    Bytes chunk = dump_native(L, kProgram);
    lua_gc(L, LUA_GCCOLLECT, 0);
    int failures = 0;
    // Each round allows one growing request more than the last, so the refusal moves step by step
    // through the load until a round has enough and succeeds.
    for (long n = 0; n < 5000; n++) {
        budget.left = n;
        int top = lua_gettop(L);
        int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=mem");
        // Lifted before anything else happens, so that reading the message, collecting and the
        // final run are not refused memory.
        budget.left = -1;
        if (status == 0) break;
        failures++;
        ASSERT_EQ(status, LUA_ERRMEM) << n << ": " << lua_tostring(L, -1);
        // A failed load leaves just its message, with no half-built function below it.
        ASSERT_EQ(lua_gettop(L), top + 1);
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    // Guards against a test that proves nothing: the load has to have been interrupted at more
    // than ten different points.
    EXPECT_GT(failures, 10);
    // Removes the function left by the round that succeeded.
    lua_settop(L, 0);
    EXPECT_EQ(run_chunk(L, chunk), kExpected);
    lua_close(L);
}

}  // namespace
