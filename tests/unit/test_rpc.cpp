// The rpc module's bytes on the wire, on UART 2 of the simulated board.
// Client tests script the peer: each step waits for the exact bytes the
// system must send and then answers. Server tests queue a peer's requests
// and read back what the server answered.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "lauxlib.h"
#include "libc_bind.h"
#include "lua.h"
#include "lualib.h"
#include "platform.h"
#include "sim/control.h"

namespace {

constexpr unsigned RPC_UART = 2;

// "03 4C 'LRPC' 00": hex bytes and quoted text.
std::string B(const char* spec) {
    std::string out;
    for (const char* p = spec; *p;) {
        if (*p == ' ') {
            p++;
        } else if (*p == '\'') {
            for (p++; *p && *p != '\''; p++) out += *p;
            if (*p) p++;
        } else {
            unsigned v;
            sscanf(p, "%2x", &v);
            out += char(v);
            p += 2;
        }
    }
    return out;
}

std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

class Rpc : public ::testing::Test {
protected:
    lua_State* L = nullptr;
    struct Step {
        std::string expect, reply;
    };
    std::vector<Step> steps;
    std::vector<std::string> got;  // what was sent for each step
    std::string sent;
    size_t consumed = 0;

    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        kivo_host_unbind_stdio();
        L = lua_open();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        sim_uart_set_tx_hook(RPC_UART, hook, this);
        ASSERT_EQ(run("uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)"), "");
    }
    void TearDown() override {
        sim_uart_set_tx_hook(RPC_UART, nullptr, nullptr);
        if (L) lua_close(L);
    }

    static void hook(unsigned, u8 byte, void* ctx) {
        Rpc* t = static_cast<Rpc*>(ctx);
        t->sent += char(byte);
        const size_t step = t->got.size();
        if (step < t->steps.size() && t->sent.size() - t->consumed == t->steps[step].expect.size()) {
            t->got.push_back(t->sent.substr(t->consumed));
            t->consumed = t->sent.size();
            const std::string& r = t->steps[step].reply;
            if (!r.empty()) sim_uart_queue(RPC_UART, r.data(), r.size());
        }
    }

    // The peer answers reply once the system has sent as many bytes as
    // expect holds.
    void peer(const std::string& expect, const std::string& reply) { steps.push_back({expect, reply}); }
    void check_steps() {
        ASSERT_EQ(got.size(), steps.size()) << "sent so far: " << hex(sent.substr(consumed));
        for (size_t i = 0; i < steps.size(); i++) EXPECT_EQ(hex(got[i]), hex(steps[i].expect)) << "step " << i;
    }

    std::string run(const std::string& code) {
        if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 0, 0)) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return msg;
        }
        return "";
    }
    std::string str(const std::string& expr) {
        EXPECT_EQ(run("__r = tostring(" + expr + ")"), "") << expr;
        lua_getglobal(L, "__r");
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }

    // Server side: queue request bytes, run dispatch steps, take the answer.
    std::string serve(const std::string& request, int steps_to_run = 1) {
        sim_uart_queue(RPC_UART, request.data(), request.size());
        for (int i = 0; i < steps_to_run; i++) EXPECT_EQ(run("rpc.dispatch(sh)"), "");
        std::string out = sent.substr(consumed);
        consumed = sent.size();
        return out;
    }
};

const std::string HELLO = B("03 'LRPC' 03 01 04 01");
const std::string HELLO_ANSWER = B("'LRPC' 03 01 04 01");

// The RPC UART has a receive buffer: a burst that arrives while nobody
// reads is kept (an unbuffered UART keeps only the last byte).
TEST_F(Rpc, TheRpcUartKeepsABurstInItsReceiveBuffer) {
    std::string burst;
    for (int i = 0; i < 200; i++) burst += char(i);
    sim_uart_feed(RPC_UART, burst.data(), burst.size());
    std::string got_bytes;
    for (int c; (c = platform_uart_recv(RPC_UART, 1, 0)) >= 0;) got_bytes += char(c);
    EXPECT_EQ(hex(got_bytes), hex(burst));
}

// ---- client --------------------------------------------------------------------

TEST_F(Rpc, ClientHandshakeAndTheBoardCallOfTheExample) {
    peer(HELLO, HELLO_ANSWER);
    peer(B("01"), B("40"));
    peer(B("08 00 00 00 'pd.board' 00 00 00 00"), B("00 01 00 00 00 03 0D 00 00 00 'STM3210E-EVAL'"));
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    EXPECT_EQ(str("h.pd.board()"), "STM3210E-EVAL");
    check_steps();
}

// The server's answer sets the link's width and byte order: the argument -2
// and the u32 lengths travel in it, and the answer is read in it.
TEST_F(Rpc, ClientTakesEveryWidthAndByteOrderTheServerAnswers) {
    struct Case {
        unsigned width;
        bool little;
        const char* minus2;  // -2 on the link
        const char* one;     // u32 1
    } cases[] = {
        {1, true, "FE", "01 00 00 00"},
        {2, true, "FE FF", "01 00 00 00"},
        {4, true, "FE FF FF FF", "01 00 00 00"},
        {8, true, "FE FF FF FF FF FF FF FF", "01 00 00 00"},
        {1, false, "FE", "00 00 00 01"},
        {2, false, "FF FE", "00 00 00 01"},
        {4, false, "FF FF FF FE", "00 00 00 01"},
        {8, false, "FF FF FF FF FF FF FF FE", "00 00 00 01"},
    };
    for (const Case& c : cases) {
        std::string answer = B("'LRPC' 03");
        answer += char(c.little ? 1 : 0);
        answer += char(c.width);
        answer += char(1);
        peer(HELLO, answer);
        peer(B("01"), B("40"));
        const std::string one = B(c.one);
        peer(one + "f" + one + B("01") + B(c.minus2), B("00") + one + B("01") + B(c.minus2));
    }
    for (const Case& c : cases) {
        ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
        EXPECT_EQ(str("h.f(-2)"), "-2") << c.width << (c.little ? " little" : " big");
    }
    check_steps();
}

// Bytes left on the line (noise, the tail of an earlier session) are
// dropped before the handshake, which then succeeds.
TEST_F(Rpc, ClientDropsStrayBytesBeforeTheHandshake) {
    sim_uart_queue(RPC_UART, "\x40xyz", 4);
    peer(HELLO, HELLO_ANSWER);
    EXPECT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    check_steps();
}

// On a link of 1- or 2-byte numbers a number that the width cannot hold
// is refused before a byte goes out, arguments, keys and table contents
// alike; a server answers such a result with an error.
TEST_F(Rpc, ClientRefusesNumbersTheLinkWidthCannotHold) {
    peer(HELLO, B("'LRPC' 03 01 02 01"));
    peer(B("01"), B("40"));
    peer(B("01 00 00 00 'f' 02 00 00 00 01 FF 7F 01 00 80"), B("00 00 00 00 00"));
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    EXPECT_EQ(run("h.f(32767, -32768)"), "");
    const size_t before = sent.size();
    for (const char* code : {"h.f(1, 32768)", "h.f(-32769)", "h.f({k = 40000})", "h.x = 70000", "h.t[100000] = 1"}) {
        const std::string err = run(code);
        EXPECT_NE(err.find("does not fit the link's 2-byte numbers"), std::string::npos) << code << ": " << err;
    }
    EXPECT_EQ(sent.size(), before);
    check_steps();
}

TEST_F(Rpc, ClientRefusesAServerWidthItCannotRead) {
    for (int w : {0, 3, 16}) {
        std::string answer = B("'LRPC' 03 01");
        answer += char(w);
        answer += char(1);
        peer(HELLO, answer);
    }
    peer(HELLO, B("'LRPC' 03 01 04 00"));  // numbers that are not integers
    peer(HELLO, B("'LRPX' 03 01 04 01"));
    for (int i = 0; i < 5; i++) EXPECT_EQ(run("h = rpc.connect(2, 1, 0)"), "header exchanged failed");
    check_steps();
}

TEST_F(Rpc, ClientEncodesEveryValueTypeAndFetchesAssignsAndCalls) {
    peer(HELLO, HELLO_ANSWER);
    // h.f(nil, true, false, "a\0b", {k = {7}}, h.x): values in order
    peer(B("01"), B("40"));
    peer(B("01 00 00 00 'f' 06 00 00 00"
           "00  02 01  02 00  03 03 00 00 00 'a' 00 'b'"
           "04 03 01 00 00 00 'k' 04 01 01 00 00 00 01 07 00 00 00 05 05"
           "08 01 00 00 00 'x'"),
         B("00 02 00 00 00 01 2A 00 00 00 03 02 00 00 00 'ok'"));
    // h.a.b:get() fetches a.b; the answer is a table
    peer(B("02"), B("40"));
    peer(B("03 00 00 00 'a.b'"), B("04 03 01 00 00 00 'n' 01 05 00 00 00 05"));
    // h.t.k = 5 and h.x = 6 (empty name, the key names the global)
    peer(B("04"), B("40"));
    peer(B("01 00 00 00 't' 03 01 00 00 00 'k' 01 05 00 00 00"), B("00"));
    peer(B("04"), B("40"));
    peer(B("00 00 00 00 03 01 00 00 00 'x' 01 06 00 00 00"), B("00"));
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    ASSERT_EQ(run("a, b = h.f(nil, true, false, 'a\\0b', {k = {7}}, h.x)"), "");
    EXPECT_EQ(str("a"), "42");
    EXPECT_EQ(str("b"), "ok");
    EXPECT_EQ(str("h.a.b:get().n"), "5");
    EXPECT_EQ(run("local g = h.x.get"), "");  // names only: nothing is sent
    EXPECT_EQ(run("h.t.k = 5 h.x = 6"), "");
    check_steps();
}

TEST_F(Rpc, ClientSendsAFunctionAsItsChunk) {
    ASSERT_EQ(run("f = function(x) return x + 1 end; chunk = string.dump(f)"), "");
    lua_getglobal(L, "chunk");
    size_t len;
    const char* chunk = lua_tolstring(L, -1, &len);
    std::string expect = B("01 00 00 00 'g' 01 00 00 00 06 03");
    for (int i = 0; i < 4; i++) expect += char((len >> (8 * i)) & 0xFF);
    expect += std::string(chunk, len) + B("07");
    lua_pop(L, 1);
    peer(HELLO, HELLO_ANSWER);
    peer(B("01"), B("40"));
    peer(expect, B("00 00 00 00 00"));
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0) assert(select('#', h.g(f)) == 0)"), "");
    check_steps();
}

// 250 arguments out and 250 results back; more than the peer takes is
// refused before a byte goes out.
TEST_F(Rpc, ClientSendsAndReceives250ValuesAndRefusesMore) {
    std::string values;
    for (int i = 0; i < 250; i++) values += B("01 07 00 00 00");
    peer(HELLO, HELLO_ANSWER);
    peer(B("01"), B("40"));
    peer(B("01 00 00 00 'f' FA 00 00 00") + values, B("00 FA 00 00 00") + values);
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0) t = {} for i = 1, 250 do t[i] = 7 end"), "");
    EXPECT_EQ(run("local r = {h.f(unpack(t))} assert(#r == 250 and r[1] == 7 and r[250] == 7)"), "");
    check_steps();
    const size_t before = sent.size();
    const std::string err = run("for i = 251, 300 do t[i] = 7 end h.f(unpack(t))");
    EXPECT_NE(err.find("too many arguments"), std::string::npos) << err;
    EXPECT_EQ(sent.size(), before);
}

// An error from the peer, a peer that stops mid-answer, a closed handle:
// each reaches the program as a Lua error, or as a call of the installed
// handler.
TEST_F(Rpc, ClientErrorsArriveAsLuaErrorsOrAtTheHandler) {
    peer(HELLO, HELLO_ANSWER);
    peer(B("01"), B("40"));
    peer(B("01 00 00 00 'f' 00 00 00 00"), B("01 02 00 00 00 05 00 00 00 'boom!'"));
    peer(B("01"), B("40"));
    peer(B("01 00 00 00 'f' 00 00 00 00"), B("00 01 00 00 00 03 05 00 00 00 'ab'"));  // stops
    peer(B("01"), B("41"));
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    EXPECT_EQ(run("h.f()"), "boom!");
    EXPECT_EQ(run("h.f()"), "no data received when attempting to read");
    EXPECT_EQ(run("h.f()"), "error in the received protocol");
    check_steps();
    ASSERT_EQ(run("rpc.close(h)"), "");
    EXPECT_EQ(run("h.f()"), "operation requested on closed transport");
    ASSERT_EQ(run("msgs = {} rpc.on_error(function(m) msgs[#msgs + 1] = m end)"), "");
    EXPECT_EQ(str("select('#', h.f())"), "0");
    EXPECT_EQ(str("msgs[1]"), "operation requested on closed transport");
    ASSERT_EQ(run("rpc.on_error(nil)"), "");
    EXPECT_EQ(got.size(), steps.size());  // nothing more was sent
}

// The handler belongs to the state that installed it: a new state reports
// with Lua errors again.
TEST_F(Rpc, ANewStateStartsWithoutTheHandler) {
    ASSERT_EQ(run("rpc.on_error(function() end)"), "");
    lua_close(L);
    L = lua_open();
    luaL_openlibs(L);
    peer(HELLO, B("'LRPX' 03 01 04 01"));
    EXPECT_EQ(run("h = rpc.connect(2, 1, 0)"), "header exchanged failed");
    check_steps();
}

// Values that cannot travel are refused before a byte of the request goes
// out, so the link stays in step.
TEST_F(Rpc, ClientRefusesUnsendableValuesBeforeSending) {
    peer(HELLO, HELLO_ANSWER);
    ASSERT_EQ(run("h = rpc.connect(2, 1, 0)"), "");
    const size_t before = sent.size();
    struct Case {
        const char* code;
        const char* msg;
    } cases[] = {
        {"h.f(1, string)", "rotable transmission unsupported"},
        {"h.f(pio.pin.sethigh)", "light function transmission unsupported"},
        {"h.f(coroutine.create(function() end))", "thread transmission unsupported"},
        {"h.f(io.stdout)", "userdata transmission unsupported"},
        {"h.f({{{h}}}, h)", "userdata transmission unsupported"},
        {"local t = {} t[1] = t h.f(t)", "table nesting too deep to send"},
        {"h.x = string", "rotable transmission unsupported"},
        {"local _ = h[1]", "can't index a handle with a non-string"},
        {"local _ = h.x[true]", "can't index handle with non-string"},
        {"h[1] = 2", "can't index handle with a non-string"},
        {"local _ = h.a1234567890123456789", "function name too long"},
        {"local _ = h.x.a1234567890123456789", "function name too long"},
        {"h.a1234567890123456789 = 1", "function name too long"},
        {"local _ = h.x.a123456789012345678 assert(false, 'names only')", "names only"},
    };
    for (const Case& c : cases) {
        const std::string err = run(c.code);
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.code << ": " << err;
    }
    EXPECT_EQ(sent.size(), before);
}

// ---- server --------------------------------------------------------------------

class RpcServer : public Rpc {
protected:
    void SetUp() override {
        Rpc::SetUp();
        ASSERT_EQ(run("x = 5 t = {a = {b = 1}}\n"
                      "function echo(...) return ... end\n"
                      "function fail() error('it broke', 0) end\n"
                      "sh = rpc.listen(2, 1, 0)"),
                  "");
    }
    void connect(const std::string& hello = HELLO, const std::string& answer = HELLO_ANSWER) {
        EXPECT_EQ(hex(serve(hello)), hex(answer));
    }
    // x:get() as a probe that the link is in step.
    void expect_in_step() { EXPECT_EQ(hex(serve(B("02 01 00 00 00 'x'"))), hex(B("40 01 05 00 00 00"))); }
};

// After each handshake x:get() is asked and answered in the link's format.
TEST_F(RpcServer, HandshakeTakesTheSmallerWidthAndLittleEndianOnlyWhenBothAre) {
    struct Case {
        const char* offer;   // bytes 5, 6, 7 of the client's header
        const char* answer;  // of the server's
        const char* five;    // x = 5 in the link's format
    } cases[] = {
        {"01 08 01", "01 04 01", "05 00 00 00"},
        {"01 04 01", "01 04 01", "05 00 00 00"},
        {"01 02 01", "01 02 01", "05 00"},
        {"01 01 01", "01 01 01", "05"},
        {"00 08 01", "00 04 01", "00 00 00 05"},
        {"00 04 01", "00 04 01", "00 00 00 05"},
        {"00 02 01", "00 02 01", "00 05"},
        {"00 01 01", "00 01 01", "05"},
        {"01 04 00", "01 04 01", "05 00 00 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(serve(B("03 'LRPC' 03") + B(c.offer))), hex(B("'LRPC' 03") + B(c.answer))) << c.offer;
        const bool little = c.answer[1] == '1';
        EXPECT_EQ(hex(serve(B(little ? "02 01 00 00 00 'x'" : "02 00 00 00 01 'x'"))), hex(B("40 01") + B(c.five)))
            << c.offer;
    }
}

TEST_F(RpcServer, NumbersTravelInTheNegotiatedFormat) {
    connect(B("03 'LRPC' 03 01 02 01"), B("'LRPC' 03 01 02 01"));
    // 300, 40000 and 70000 sent as 16-bit values arrive as 300, -25536, 4464
    EXPECT_EQ(hex(serve(B("01 04 00 00 00 'echo' 03 00 00 00 01 2C 01 01 40 9C 01 70 11"))),
              hex(B("40 00 03 00 00 00 01 2C 01 01 40 9C 01 70 11")));
    EXPECT_EQ(run("assert(select('#', echo()) == 0)"), "");
    connect(B("03 'LRPC' 03 00 04 01"), B("'LRPC' 03 00 04 01"));
    EXPECT_EQ(hex(serve(B("01 00 00 00 04 'echo' 00 00 00 01 01 FF FF FF FE"))),
              hex(B("40 00 00 00 00 01 01 FF FF FF FE")));
}

TEST_F(RpcServer, AnswersAResultTheLinkWidthCannotHoldWithAnError) {
    connect(B("03 'LRPC' 03 01 01 01"), B("'LRPC' 03 01 01 01"));
    ASSERT_EQ(run("function add(a, b) return a + b end"), "");
    EXPECT_EQ(hex(serve(B("01 03 00 00 00 'add' 02 00 00 00 01 40 01 3F"))), hex(B("40 00 01 00 00 00 01 7F")));
    const std::string answer = serve(B("01 03 00 00 00 'add' 02 00 00 00 01 40 01 40"));
    EXPECT_EQ(hex(answer.substr(0, 2)), hex(B("40 01"))) << answer;
    EXPECT_NE(answer.find("number 128 does not fit the link's 1-byte numbers"), std::string::npos) << answer;
    EXPECT_EQ(hex(serve(B("02 01 00 00 00 'x'"))), hex(B("40 01 05")));
}

TEST_F(RpcServer, RefusesBadHeadersAndClosesTheLink) {
    for (const char* h : {"03 'LRPC' 02 01 04 01",
                          "03 'LRPX' 03 01 04 01",
                          "03 'LRPC' 03 01 03 01",
                          "03 'LRPC' 03 01 10 01",
                          "03 'LRPC' 03 01 00 01"}) {
        EXPECT_EQ(hex(serve(B(h))), "") << h;
        connect();  // the link was closed: the next handshake starts afresh
    }
}

TEST_F(RpcServer, ServesEveryRequest) {
    connect();
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        // GET of a table returns it whole, of an unknown global nil
        {"02 01 00 00 00 't'", "40 04 03 01 00 00 00 'a' 04 03 01 00 00 00 'b' 01 01 00 00 00 05 05"},
        {"02 07 00 00 00 'nothing'", "40 00"},
        {"02 05 00 00 00 '..t.a'", "40 04 03 01 00 00 00 'b' 01 01 00 00 00 05"},
        // the board's name through a rotable
        {"01 08 00 00 00 'pd.board' 00 00 00 00", "40 00 01 00 00 00 03 0D 00 00 00 'STM3210E-EVAL'"},
        // not a function: after consuming the arguments
        {"01 03 00 00 00 't.a' 01 00 00 00 03 01 00 00 00 'z'",
         "40 01 02 00 00 00 17 00 00 00 'undefined function: t.a'"},
        {"01 04 00 00 00 'fail' 00 00 00 00", "40 01 02 00 00 00 08 00 00 00 'it broke'"},
        // a helper naming the server's x arrives as the server's x
        {"01 04 00 00 00 'echo' 01 00 00 00 08 01 00 00 00 'x'", "40 00 01 00 00 00 01 05 00 00 00"},
        // NEWINDEX with an empty name sets a global; with a name, a field
        {"04 00 00 00 00 03 01 00 00 00 'y' 01 07 00 00 00", "40 00"},
        {"04 03 00 00 00 't.a' 03 01 00 00 00 'c' 02 01", "40 00"},
        // indexing nil: the error is answered, the link stays in step
        {"01 07 00 00 00 'nope.no' 00 00 00 00", ""},
        {"04 05 00 00 00 'nope.' 03 01 00 00 00 'c' 00", ""},
        {"01 04 00 00 00 'echo' 01 00 00 00 00", "40 00 01 00 00 00 00"},
    };
    for (const Case& c : cases) {
        const std::string answer = serve(B(c.request));
        if (*c.answer)
            EXPECT_EQ(hex(answer), hex(B(c.answer))) << c.request;
        else
            EXPECT_EQ(hex(answer.substr(0, 2)), hex(B("40 01"))) << c.request << ": " << answer;
    }
    EXPECT_EQ(run("assert(y == 7 and t.a.c == true)"), "");
    // a result that cannot travel is answered as an error
    const std::string rotable = serve(B("01 04 00 00 00 'echo' 01 00 00 00 08 06 00 00 00 'string'"));
    EXPECT_NE(rotable.find("rotable transmission unsupported"), std::string::npos) << rotable;
    expect_in_step();
}

TEST_F(RpcServer, RunsAFunctionSentAsAChunkAndAnswersADamagedOneWithTheLoaderMessage) {
    connect();
    ASSERT_EQ(run("chunk = string.dump(function(a) return a * 3 end)"), "");
    lua_getglobal(L, "chunk");
    size_t len;
    const char* chunk = lua_tolstring(L, -1, &len);
    const std::string good(chunk, len);
    lua_pop(L, 1);
    ASSERT_EQ(run("function apply(f, v) return f(v) end"), "");
    auto call_apply = [&](const std::string& body) {
        std::string req = B("01 05 00 00 00 'apply' 02 00 00 00 06 03");
        const u32 n = u32(body.size());
        for (int i = 0; i < 4; i++) req += char((n >> (8 * i)) & 0xFF);
        return serve(req + body + B("07 01 0E 00 00 00"));
    };
    EXPECT_EQ(hex(call_apply(good)), hex(B("40 00 01 00 00 00 01 2A 00 00 00")));
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 0x5A;
    damaged.resize(damaged.size() - 3);
    const std::string answer = call_apply(damaged);
    // apply calls the loader's message: an error answer naming it
    EXPECT_EQ(hex(answer.substr(0, 2)), hex(B("40 01"))) << answer;
    expect_in_step();
}

// 250 arguments and results are served; a function with more results than
// a peer takes is answered with an error, and the link stays in step.
TEST_F(RpcServer, Serves250ValuesAndAnswersMoreResultsWithAnError) {
    connect();
    std::string values;
    for (int i = 0; i < 250; i++) values += B("01 07 00 00 00");
    EXPECT_EQ(hex(serve(B("01 04 00 00 00 'echo' FA 00 00 00") + values)), hex(B("40 00 FA 00 00 00") + values));
    ASSERT_EQ(run("function many() local t = {} for i = 1, 300 do t[i] = i end return unpack(t) end"), "");
    EXPECT_EQ(hex(serve(B("01 04 00 00 00 'many' 00 00 00 00"))),
              hex(B("40 01 02 00 00 00 10 00 00 00 'too many results'")));
    expect_in_step();
}

// Garbage, truncated frames, lengths beyond memory, deep nesting: each ends
// the request, and the next request is served.
TEST_F(RpcServer, BadFramesEndTheRequestAndTheLinkRecovers) {
    connect();
    const char* cases[] = {
        "01 04 00 00 00 'echo' 01 00 00 00 03 FF FF FF 7F 'abc'",      // string beyond memory
        "01 04 00 00 00 'echo' 01 00 00 00 04 03 01 00 00 00 'k' 05",  // a key without a value
        "01 04 00 00 00 'echo' 01 00 00 00 04 00 01 01 00 00 00 05",   // a nil key
        "01 04 00 00 00 'echo' 01 00 00 00 09",                        // no such type
        "01 04 00 00 00 'echo' FF FF FF FF",                           // argument count
        "01 00 10 00 00 'echo'",                                       // name too long
        "01 04 00 00 00 'ec'",                                         // stops mid-frame
        "01 04 00 00 00 'echo' 01 00 00 00 06 01 01 00 00 00 07",      // a function that is a number
        "01 04 00 00 00 'echo' 01 00 00 00 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04",
    };
    for (const char* c : cases) {
        EXPECT_EQ(hex(serve(B(c))), hex(B("40"))) << c;
        expect_in_step();
    }
}

// A request whose values outgrow the memory limit is dropped; the server
// goes on.
TEST_F(RpcServer, ARequestBeyondTheMemoryLimitIsDroppedAndTheServerGoesOn) {
    connect();
    legc_set_mode(L, EGC_ON_MEM_LIMIT | EGC_ON_ALLOC_FAILURE, 48 * 1024);
    std::string req = B("01 04 00 00 00 'echo' 01 00 00 00 04");
    for (int i = 1; i <= 4000; i++) {
        req += B("01");
        for (int k = 0; k < 4; k++) req += char((i >> (8 * k)) & 0xFF);
        req += B("03 08 00 00 00 'abcdefgh'");
    }
    EXPECT_EQ(hex(serve(req + B("05"))), hex(B("40")));
    expect_in_step();
}

// Two bytes that are no request code are answered 0x41 and the link stays;
// the third in a row closes it, and the next byte must start a handshake.
TEST_F(RpcServer, ThirdUnknownCommandInARowClosesTheLink) {
    connect();
    expect_in_step();
    EXPECT_EQ(hex(serve(B("77"))), hex(B("41")));
    EXPECT_EQ(hex(serve(B("00"))), hex(B("41")));
    expect_in_step();  // a served request resets the count
    EXPECT_EQ(hex(serve(B("77"))), hex(B("41")));
    EXPECT_EQ(hex(serve(B("78"))), hex(B("41")));
    EXPECT_EQ(hex(serve(B("79"))), hex(B("41")));
    EXPECT_EQ(hex(serve(B("02"))), "");  // closed: not a handshake, no answer
    connect();
    expect_in_step();
    EXPECT_EQ(str("rpc.peek(sh)"), "1");
    ASSERT_EQ(run("rpc.close(sh)"), "");
    EXPECT_EQ(str("rpc.peek(sh)"), "0");
}

}  // namespace
