// The trace writer on the virtual clock, where every time is exact: pin
// edges fall at the microsecond they were made, a PWM wave has the timer's
// period and pulse to the nanosecond, ADC inputs come out in volts.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>
#include "lauxlib.h"
#include "libc_bind.h"
#include "lua.h"
#include "lualib.h"
#include "platform.h"
#include "sim/control.h"
#include "sim/trace.h"

namespace {

// One value change: t is the trace's own time stamp, in nanoseconds, and v is the value exactly as
// written, so levels and real numbers compare as text.
struct Change {
    u64 t;
    std::string v;
    bool operator==(const Change& o) const { return t == o.t && v == o.v; }
};

// The file's changes by signal name, and the declared type of each.
struct Trace {
    std::map<std::string, std::vector<Change>> changes;
    std::map<std::string, std::string> type;
};

// Reads the trace in one pass. Declarations come first and tie each short identifier to a signal
// name; a time line then applies to every change after it until the next one. A file that cannot
// be opened fails the test and gives an empty Trace.
Trace read_trace(const std::string& path) {
    Trace tr;
    std::map<std::string, std::string> name_of;
    FILE* f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return tr;
    char line[256];
    u64 t = 0;
    while (fgets(line, sizeof line, f)) {
        char a[64], b[64], c[64], d[64], e[64];
        // The fields are type, width, identifier, name and the closing keyword; only a line with
        // all five counts as a declaration.
        if (sscanf(line, "$var %63s %63s %63s %63s %63s", a, b, c, d, e) == 5) {
            name_of[c] = d;
            tr.type[d] = a;
        } else if (line[0] == '#') {
            t = strtoull(line + 1, nullptr, 10);
        } else if (line[0] == 'r' && sscanf(line, "r%63s %63s", a, b) == 2) {
            // A real value is separated from its identifier by a space, while a one-character
            // level is followed by it directly.
            tr.changes[name_of[b]].push_back({t, a});
        } else if (strchr("01z", line[0]) && line[1] > ' ') {
            std::string id(line + 1);
            // fgets keeps the line end, which would stop the identifier from matching the key
            // sscanf stored.
            id.erase(id.find_last_not_of("\r\n") + 1);
            tr.changes[name_of[id]].push_back({t, std::string(1, line[0])});
        }
    }
    fclose(f);
    return tr;
}

class TraceWriter : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        // read_trace opens a path under /tmp, so fopen has to reach the host's files and not the
        // device table.
        kivo_host_unbind_stdio();
        sim_clock_virtual(10);
        char tmpl[] = "/tmp/kivo-trace-XXXXXX";
        // mkstemp writes the unique name into tmpl, so the array must be writable; only the name
        // is kept.
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override {
        // Also ends the trace when a failed ASSERT made a test return early.
        sim_trace_finish();
        sim_clock_virtual(0);
        unlink(path.c_str());
    }
    void start(const char* signals) {
        sim_trace_options opt = {signals, 0, 0, 0};
        char err[128];
        ASSERT_EQ(sim_trace_start(path.c_str(), &opt, err, sizeof err), 0) << err;
    }
};

TEST_F(TraceWriter, PinEdgesFallWhereTheClockWas) {
    start("PA_5,PB_0");
    const u32 pa5 = 1u << 5;
    platform_pio_op(0, pa5, PLATFORM_IO_PIN_DIR_OUTPUT);
    sim_clock_advance_us(100);
    platform_pio_op(0, pa5, PLATFORM_IO_PIN_SET);
    sim_clock_advance_us(250);
    platform_pio_op(0, pa5, PLATFORM_IO_PIN_SET);  // no change, no line
    platform_pio_op(0, pa5, PLATFORM_IO_PIN_CLEAR);
    sim_clock_advance_us(1);
    platform_pio_op(0, pa5, PLATFORM_IO_PIN_DIR_INPUT);
    sim_trace_finish();
    const Trace tr = read_trace(path);
    // The clock has not moved when the pin becomes an output, so "z" and "0" share time 0. The
    // edges follow at 100 us, 100 + 250 = 350 us and 351 us.
    EXPECT_EQ(tr.changes.at("PA_5"),
              (std::vector<Change>{{0, "z"}, {0, "0"}, {100000, "1"}, {350000, "0"}, {351000, "z"}}));
    // Asked for by name, declared though it never moved.
    EXPECT_EQ(tr.changes.at("PB_0"), (std::vector<Change>{{0, "z"}}));
}

TEST_F(TraceWriter, PwmWaveHasTheTimersPeriodAndPulse) {
    start("PWM1");
    ASSERT_EQ(platform_pwm_setup(1, 10000, 25), 10000u);  // 7200 counts, 1800 high
    platform_pwm_op(1, PLATFORM_PWM_OP_START, 0);
    // Three whole 100 us periods and 10 us of a fourth: stopping cuts that 25 us pulse short, so
    // the last fall is at 310 us, not 325.
    sim_clock_advance_us(310);
    platform_pwm_op(1, PLATFORM_PWM_OP_STOP, 0);
    sim_trace_finish();
    const Trace tr = read_trace(path);
    EXPECT_EQ(tr.changes.at("PWM1"),
              (std::vector<Change>{{0, "0"},
                                   {0, "1"},
                                   {25000, "0"},
                                   {100000, "1"},
                                   {125000, "0"},
                                   {200000, "1"},
                                   {225000, "0"},
                                   {300000, "1"},
                                   {310000, "0"}}));
}

TEST_F(TraceWriter, AdcInputsAreRealVolts) {
    start("ADC2");
    ASSERT_EQ(sim_adc_set_value(2, 4095), 0);
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // A failed assert inside the script makes luaL_dostring return nonzero and leaves its message
    // on top of the stack.
    EXPECT_EQ(luaL_dostring(L, "adc.sample(2, 1) assert(adc.getsample(2) == 4095)"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(sim_adc_set_value(2, 0), 0);
    EXPECT_EQ(luaL_dostring(L, "adc.sample(2, 1) assert(adc.getsample(2) == 0)"), 0) << lua_tostring(L, -1);
    lua_close(L);
    sim_trace_finish();
    const Trace tr = read_trace(path);
    EXPECT_EQ(tr.type.at("ADC2"), "real");
    const std::vector<Change>& c = tr.changes.at("ADC2");
    // One entry precedes the two samples, so they are at index 1 and 2; full scale, 4095, reads as
    // 3.3 volts.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].v, "3.3");
    EXPECT_EQ(c[2].v, "0");
    EXPECT_LT(c[1].t, c[2].t);
}

}  // namespace
