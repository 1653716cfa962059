// The peripheral modules end to end on the simulated board: Lua programs
// drive pins, PWM, the ADC, CAN and SPI, and the test reads and drives the
// device models through the port's control interface.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "lauxlib.h"
#include "libc_bind.h"
#include "lua.h"
#include "lualib.h"
#include "platform.h"
#include "sim/control.h"

namespace {

class Periph : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        kivo_host_unbind_stdio();
        L = lua_open();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override {
        if (L) lua_close(L);
        sim_clock_virtual(0);
    }

    // Runs a chunk; returns "" or the error message.
    std::string run(const std::string& code) {
        if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 0, 0)) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return msg;
        }
        return "";
    }
    // Runs an expression and returns its integer value.
    lua_Integer eval(const std::string& expr) {
        const std::string err = run("__r = " + expr);
        EXPECT_EQ(err, "") << expr;
        lua_getglobal(L, "__r");
        const lua_Integer v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }
    std::vector<lua_Integer> eval_list(const std::string& expr) {
        const std::string err = run("__t = " + expr);
        EXPECT_EQ(err, "") << expr;
        std::vector<lua_Integer> out;
        lua_getglobal(L, "__t");
        for (int i = 1; i <= int(lua_objlen(L, -1)); i++) {
            lua_rawgeti(L, -1, i);
            out.push_back(lua_tointeger(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return out;
    }
};

// ---- pins ---------------------------------------------------------------------

TEST_F(Periph, PinsSetFromLuaShowOnTheModelAndInputsReadWhatIsDriven) {
    ASSERT_EQ(run("pio.pin.setdir(pio.OUTPUT, pio.PA_1, pio.PA_4, pio.PC_15)\n"
                  "for i = 1, 5 do pio.pin.sethigh(pio.PA_1) pio.pin.setlow(pio.PA_1) end\n"
                  "pio.pin.sethigh(pio.PA_4, pio.PC_15)"),
              "");
    EXPECT_EQ(sim_gpio_output_level(0, 1), 0);
    EXPECT_EQ(sim_gpio_output_level(0, 4), 1);
    EXPECT_EQ(sim_gpio_output_level(2, 15), 1);
    EXPECT_EQ(sim_gpio_output_level(0, 5), -1);  // untouched: an input

    // Port B has no pins the board reserves; every one follows the value.
    ASSERT_EQ(run("pio.port.setdir(pio.OUTPUT, pio.PB) pio.port.setval(0x8001, pio.PB)"), "");
    for (unsigned pin = 0; pin < 16; pin++)
        EXPECT_EQ(sim_gpio_output_level(1, pin), pin == 0 || pin == 15 ? 1 : 0) << pin;
    // Port A's console pins stay inputs through a whole-port operation.
    ASSERT_EQ(run("pio.port.setdir(pio.OUTPUT, pio.PA) pio.port.sethigh(pio.PA)"), "");
    EXPECT_EQ(sim_gpio_output_level(0, 2), -1);
    EXPECT_EQ(sim_gpio_output_level(0, 3), -1);
    EXPECT_EQ(sim_gpio_output_level(0, 0), 1);

    ASSERT_EQ(run("pio.pin.setdir(pio.INPUT, pio.PE_3) pio.pin.setpull(pio.PULLUP, pio.PE_4)"), "");
    EXPECT_EQ(sim_gpio_pull(4, 4), SIM_PULL_UP);
    sim_gpio_drive(4, 3, 1);
    EXPECT_EQ(eval("pio.pin.getval(pio.PE_3)"), 1);
    sim_gpio_drive(4, 4, 0);  // overrides the pull-up
    EXPECT_EQ(eval("pio.pin.getval(pio.PE_4)"), 0);

    // A failed call changes no pin, even those named before the bad one.
    EXPECT_NE(run("pio.pin.setlow(pio.PA_4, pio.PA)").find("invalid pin"), std::string::npos);
    EXPECT_EQ(sim_gpio_output_level(0, 4), 1);
}

// ---- PWM ----------------------------------------------------------------------

TEST_F(Periph, PwmFrequencyAndDutyAsTheTimerMakesThem) {
    const struct {
        lua_Integer freq, duty;
        u32 got, counts, pulse;
    } cases[] = {
        {10000, 25, 10000, 7200, 1800},
        {10000, 150, 10000, 7200, 7200},  // duty limited to 100
        {10000, -5, 10000, 7200, 7200},   // negatives too
        {1000, 50, 1098, 65536, 32768},   // below the 16-bit period: the slowest rate
        {1099, 0, 1099, 65514, 0},
        {100000, 33, 100000, 720, 237},
        {36000000, 50, 36000000, 2, 1},  // the fastest: two counts
        {72000000, 100, 36000000, 2, 2},
    };
    for (const auto& c : cases) {
        const std::string call = "pwm.setup(2, " + std::to_string(c.freq) + ", " + std::to_string(c.duty) + ")";
        EXPECT_EQ(eval(call), lua_Integer(c.got)) << call;
        EXPECT_EQ(sim_pwm_frequency(), c.got) << call;
        EXPECT_EQ(sim_pwm_period_counts(), c.counts) << call;
        EXPECT_EQ(sim_pwm_pulse(2), c.pulse) << call;
        EXPECT_EQ(eval("pwm.getclock(2)"), lua_Integer(c.got)) << call;
    }
    // 100% of a 65536-count period does not fit the 16-bit compare: held at 65535.
    eval("pwm.setup(0, 1000, 100)");
    EXPECT_EQ(sim_pwm_pulse(0), 65535u);

    // Set-up leaves the output off; start and stop switch one channel.
    EXPECT_EQ(sim_pwm_enabled(1), 0);
    ASSERT_EQ(run("pwm.setup(1, 20000, 50) pwm.start(1)"), "");
    EXPECT_EQ(sim_pwm_enabled(1), 1);
    EXPECT_EQ(sim_pwm_enabled(0), 0);
    // A new frequency keeps the other channels' compare values.
    EXPECT_EQ(sim_pwm_pulse(1), 1800u);
    EXPECT_EQ(eval("pwm.setclock(3, 10000)"), 10000);
    EXPECT_EQ(sim_pwm_pulse(1), 1800u);
    EXPECT_EQ(sim_pwm_period_counts(), 7200u);
    ASSERT_EQ(run("pwm.stop(1)"), "");
    EXPECT_EQ(sim_pwm_enabled(1), 0);
}

// ---- ADC ----------------------------------------------------------------------

TEST_F(Periph, AdcSamplesAKnownSequenceAtTheTimersRateWithSmoothing) {
    sim_clock_virtual(100);
    std::vector<u16> ramp;
    for (u16 i = 1; i <= 32; i++) ramp.push_back(u16(i * 100));
    ASSERT_EQ(sim_adc_set_sequence(3, ramp.data(), unsigned(ramp.size())), 0);
    ASSERT_EQ(eval("adc.setclock(3, 1000, 2)"), 1000);
    EXPECT_EQ(sim_adc_rate(), 1000u);
    ASSERT_EQ(run("adc.setsmoothing(3, 4)"), "");

    const u64 t0 = sim_clock_now_us();
    // Five conversions prime the window (the first one drops out again), four
    // more are buffered; each read takes one buffered sample into the window.
    EXPECT_EQ(eval_list("(function() adc.sample(3, 4) return adc.getsamples(3, 4) end)()"),
              (std::vector<lua_Integer>{450, 550, 650, 750}));
    EXPECT_EQ(sim_adc_conversions(3), 9u);
    const u64 elapsed = sim_clock_now_us() - t0;
    EXPECT_GE(elapsed, 9000u);  // paced by the timer: 1 ms per conversion
    EXPECT_LT(elapsed, 11000u);
    EXPECT_EQ(eval("adc.isdone(3)"), 1);

    // The window persists across requests: the next value takes one new raw sample.
    EXPECT_EQ(eval_list("(function() adc.sample(3, 1) return {adc.getsample(3)} end)()"),
              (std::vector<lua_Integer>{850}));

    // A constant input gives its value from the first delivered sample on.
    sim_adc_set_value(4, 1234);
    EXPECT_EQ(eval_list("(function() adc.setsmoothing(4, 8) adc.sample(4, 2) return adc.getsamples(4, 2) end)()"),
              (std::vector<lua_Integer>{1234, 1234}));
    EXPECT_EQ(sim_adc_conversions(4), 9u + 2u);
}

TEST_F(Periph, AdcSequencesSeveralChannelsAndKeepsEachChannelsSamples) {
    sim_clock_virtual(10);
    sim_adc_set_value(0, 10);
    sim_adc_set_value(1, 11);
    sim_adc_set_value(7, 4095);
    sim_adc_set_value(8, 0xFFFF);  // cut to 12 bits
    EXPECT_EQ(
        eval_list("(function() adc.sample({7, 1, 0}, 4) local t = {}\n"
                  "for _, ch in ipairs{0, 1, 7} do for _, v in ipairs(adc.getsamples(ch, 4)) do t[#t+1] = v end end\n"
                  "return t end)()"),
        (std::vector<lua_Integer>{10, 10, 10, 10, 11, 11, 11, 11, 4095, 4095, 4095, 4095}));
    EXPECT_EQ(eval("(function() adc.sample(8, 1) return adc.getsample(8) end)()"), 4095);

    // A single sample in the shared result slot survives the slot being handed
    // to another channel: channel 0 (one sample) finishes in slot 0, and
    // channel 1 then converts through that slot.
    sim_adc_set_value(0, 100);
    sim_adc_set_value(1, 200);
    EXPECT_EQ(eval_list("(function() adc.sample({0, 1}, 1) adc.sample(1, 8) local a = adc.getsamples(1, 8)\n"
                        "return {adc.getsample(0), #a, a[8]} end)()"),
              (std::vector<lua_Integer>{100, 8, 200}));

    // A request that is not waited for (blocking off) gives what is there.
    ASSERT_EQ(run("adc.setblocking(5, 0) adc.sample(5, 16)"), "");
    EXPECT_LE(eval("#adc.getsamples(5, 16)"), 16);
    ASSERT_EQ(run("adc.setblocking(5, 1)"), "");
    EXPECT_EQ(eval("#adc.getsamples(5, 16)"), 16);

    // A second request for the same count keeps what the first left unread.
    std::vector<u16> ramp;
    for (u16 i = 0; i < 16; i++) ramp.push_back(i);
    ASSERT_EQ(sim_adc_set_sequence(10, ramp.data(), unsigned(ramp.size())), 0);
    EXPECT_EQ(eval_list("(function() adc.sample(10, 4) local a = adc.getsamples(10, 2)\n"
                        "adc.sample(10, 4) local b = adc.getsamples(10, 4) return {a[1], a[2], unpack(b)} end)()"),
              (std::vector<lua_Integer>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sim_adc_conversions(10), 6u);

    // insertsamples: the request ends after 2 samples; the rest become nil.
    EXPECT_EQ(eval_list("(function() adc.sample(6, 2) local t = {9, 9, 9, 9} adc.insertsamples(6, t, 1, 4)\n"
                        "return {#t, t[1], t[2], t[3] == nil and 1 or 0} end)()"),
              (std::vector<lua_Integer>{2, 0, 0, 1}));
}

// A free-running channel keeps converting after its request: its full
// buffer drops the oldest sample for each new one, never a sample twice.
TEST_F(Periph, AdcFreeRunningBufferKeepsTheNewestSamplesInOrder) {
    sim_clock_virtual(10);
    std::vector<u16> ramp;
    for (u16 i = 0; i < 200; i++) ramp.push_back(i);
    ASSERT_EQ(sim_adc_set_sequence(9, ramp.data(), unsigned(ramp.size())), 0);
    EXPECT_EQ(platform_adc_op(9, PLATFORM_ADC_SET_FREERUNNING, 1), 0u);
    ASSERT_EQ(eval("adc.setclock(9, 10000, 2)"), 10000);
    ASSERT_EQ(run("adc.sample(9, 8)"), "");
    sim_clock_advance_us(5000);  // 50 conversions due
    for (int i = 0; i < 3; i++) platform_idle();
    const u32 made = sim_adc_conversions(9);
    ASSERT_GE(made, 50u);
    EXPECT_EQ(eval("adc.isdone(9)"), 0);
    const auto got = eval_list("adc.getsamples(9, 8)");
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(got[i], got[i - 1] + 1) << i;
    EXPECT_GE(got.back() + 1, lua_Integer(made) - 1);  // the newest, give or take the fresh one
    platform_adc_op(9, PLATFORM_ADC_SET_FREERUNNING, 0);
    EXPECT_EQ(eval("(function() adc.setclock(9, 0) return adc.isdone(9) end)()"), 1);
}

// ---- CAN ----------------------------------------------------------------------

struct Peer {
    std::vector<sim_can_frame> frames;
    u32 bitrate = 0;
    int ack = 1;
};

int peer_hook(const sim_can_frame* f, u32 bitrate, void* ctx) {
    Peer* p = static_cast<Peer*>(ctx);
    if (p->ack) {
        p->frames.push_back(*f);
        p->bitrate = bitrate;
    }
    return p->ack;
}

TEST_F(Periph, CanFramesReachAPeerAndFramesFromItAreReceived) {
    Peer peer;
    sim_can_set_peer(peer_hook, &peer);
    EXPECT_EQ(eval("can.setup(0, 125000)"), 125000);
    ASSERT_EQ(run("assert(can.send(0, 0x123, can.ID_STD, ''))\n"
                  "assert(can.send(0, 0x1ABCDEF0, can.ID_EXT, 'abc\\0defg'))"),
              "");
    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(peer.bitrate, 125000u);
    EXPECT_EQ(peer.frames[0].id, 0x123u);
    EXPECT_EQ(peer.frames[0].idtype, 0);
    EXPECT_EQ(peer.frames[0].len, 0);
    EXPECT_EQ(peer.frames[1].id, 0x1ABCDEF0u);
    EXPECT_EQ(peer.frames[1].idtype, 1);
    ASSERT_EQ(peer.frames[1].len, 8);
    EXPECT_EQ(memcmp(peer.frames[1].data, "abc\0defg", 8), 0);

    // Frames from the bus, oldest first; nothing left gives nothing.
    sim_can_frame in{0x7FF, 0, 3, {'x', 'y', 'z'}};
    EXPECT_EQ(sim_can_inject(&in, 125000), 1);
    in = {0x1FFFFFFF, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(sim_can_inject(&in, 125000), 1);
    EXPECT_EQ(sim_can_inject(&in, 250000), 0);  // another bit rate: not taken
    ASSERT_EQ(run("local id, ty, d = can.recv(0) assert(id == 0x7FF and ty == 0 and d == 'xyz')\n"
                  "id, ty, d = can.recv(0) assert(id == 0x1FFFFFFF and ty == 1 and #d == 8 and d:byte(8) == 8)\n"
                  "assert(select('#', can.recv(0)) == 0)"),
              "");
    u32 sent, received, overruns, rate_errors;
    sim_can_stats(&sent, &received, &overruns, &rate_errors);
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(rate_errors, 1u);

    // A full receive FIFO loses frames (the newest is overwritten).
    for (u8 i = 0; i < 5; i++) {
        in = {i, 0, 1, {i}};
        sim_can_inject(&in, 125000);
    }
    EXPECT_EQ(eval("(function() local n = 0 while can.recv(0) do n = n + 1 end return n end)()"), 3);
    sim_can_stats(nullptr, nullptr, &overruns, nullptr);
    EXPECT_EQ(overruns, 2u);

    // Nobody acknowledges: three frames wait in the mailboxes, the fourth is refused.
    peer.ack = 0;
    EXPECT_EQ(
        run("for i = 1, 3 do assert(can.send(0, i, can.ID_STD, 'p')) end\n"
            "local ok, msg = can.send(0, 4, can.ID_STD, 'q') assert(ok == nil and msg == 'no free transmit mailbox')"),
        "");
    EXPECT_EQ(sim_can_pending(), 3u);
    // Once a node acknowledges, the controller's retries empty the mailboxes in order.
    peer.ack = 1;
    peer.frames.clear();
    platform_idle();
    EXPECT_EQ(sim_can_pending(), 0u);
    ASSERT_EQ(peer.frames.size(), 3u);
    EXPECT_EQ(peer.frames[0].id, 1u);
    EXPECT_EQ(peer.frames[2].id, 3u);
    sim_can_set_peer(nullptr, nullptr);
}

// ---- SPI ----------------------------------------------------------------------

TEST_F(Periph, SpiExchangesWordsWithTheSelectedDevice) {
    ASSERT_EQ(sim_spi_script_attach(1, 1, 12), 0);  // chip select PB12
    const u32 answers[] = {0xA0, 0xA1, 0xA2, 0xA3};
    sim_spi_script_answers(answers, 4);
    EXPECT_EQ(eval("spi.setup(1, spi.MASTER, 4000000, 0, 0, 8)"), 2250000);
    EXPECT_EQ(eval_list("(function() pio.pin.setdir(pio.OUTPUT, pio.PB_12) pio.pin.sethigh(pio.PB_12)\n"
                        "local a = spi.readwrite(1, 1)\n"  // not selected: looped back
                        "pio.pin.setlow(pio.PB_12) local b = spi.readwrite(1, 0x55, 'AB', 7, 9)\n"
                        "pio.pin.sethigh(pio.PB_12) return {a[1], unpack(b)} end)()"),
              (std::vector<lua_Integer>{1, 0xA0, 0xA1, 0xA2, 0xA3, 0xFF}));
    u32 got[8];
    ASSERT_EQ(sim_spi_script_received(got, 8), 5u);
    EXPECT_EQ(got[0], 0x55u);
    EXPECT_EQ(got[1], u32('A'));
    EXPECT_EQ(got[2], u32('B'));
    EXPECT_EQ(got[3], 7u);
    EXPECT_EQ(sim_spi_script_selections(), 1u);
    sim_spi_script_detach();
}

TEST_F(Periph, SpiExchangeThatNeverCompletesIsAnError) {
    EXPECT_EQ(eval("spi.setup(1, spi.MASTER, 4000000, 0, 0, 8)"), 2250000);
    sim_spi_stall(1, 1);
    EXPECT_NE(run("spi.readwrite(1, 0x55)").find("spi 1 does not answer"), std::string::npos);
    EXPECT_NE(run("spi.write(1, 'AB')").find("spi 1 does not answer"), std::string::npos);
    sim_spi_stall(1, 0);
    EXPECT_EQ(eval("spi.readwrite(1, 0x55)[1]"), 0x55);
}

}  // namespace
