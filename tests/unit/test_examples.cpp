// The programs in examples/ on the simulated board, in virtual time: each
// runs as it stands and the test watches the device models (pin levels and
// when they change, PWM duty steps, ADC inputs into CSV lines on the card,
// bytes on the console UART).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "boot.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "platform.h"
#include "sim/control.h"

namespace {

constexpr u32 CLOCK_STEP_US = 50;  // how far one idle turn moves virtual time

std::string example_path(const char* name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/examples/" + name;
}

// What the Lua program printed (print is replaced by a collector).
std::string printed;

int collect_print(lua_State* L) {
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (i > 1) printed += '\t';
        printed += lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    printed += '\n';
    return 0;
}

// A change seen by the watcher: the virtual time and the new value.
struct Change {
    u64 us;
    long value;
};

// Samples one value of the models before every instruction and keeps each
// change of it.
long (*watched)() = nullptr;
std::vector<Change> changes;

void watch_hook(lua_State*, lua_Debug*) {
    const long v = watched();
    if (changes.empty() || changes.back().value != v) changes.push_back({sim_clock_now_us(), v});
}

class Examples : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    void SetUp() override {
        sim_clock_virtual(CLOCK_STEP_US);
        ASSERT_EQ(kivo_boot_devices(), 0);
        L = lua_open();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        lua_register(L, "print", collect_print);
        printed.clear();
        changes.clear();
        watched = nullptr;
    }
    void TearDown() override {
        if (L) lua_close(L);
        sim_clock_virtual(0);
    }

    // Runs examples/name with the given arguments; "" or the error.
    std::string run(const char* name, std::vector<std::string> args = {}) {
        std::ifstream in(example_path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string src = text.str();
        if (src.empty()) return std::string("cannot read ") + name;
        const std::string chunkname = std::string("@examples/") + name;
        if (luaL_loadbuffer(L, src.data(), src.size(), chunkname.c_str()) != 0) return lua_tostring(L, -1);
        for (const auto& a : args) lua_pushstring(L, a.c_str());
        if (watched) lua_sethook(L, watch_hook, LUA_MASKCOUNT, 1);
        const int rc = lua_pcall(L, int(args.size()), 0, 0);
        lua_sethook(L, nullptr, 0, 0);
        return rc == 0 ? "" : lua_tostring(L, -1);
    }
};

long led_level() { return sim_gpio_output_level(1, 8); }  // PB_8

// The times between the LED's changes, from its first rise on.
std::vector<u64> intervals() {
    std::vector<u64> out;
    size_t first = 0;
    while (first < changes.size() && changes[first].value != 1) first++;
    for (size_t i = first + 1; i < changes.size(); i++) out.push_back(changes[i].us - changes[i - 1].us);
    return out;
}

TEST_F(Examples, BlinkTogglesTheLedEveryHalfSecondAndFasterWhileTheButtonIsHeld) {
    for (int pressed = 0; pressed <= 1; pressed++) {
        changes.clear();
        printed.clear();
        // The button pulls PG_8 to ground; released, the pull-up holds it high.
        sim_gpio_drive(6, 8, pressed ? 0 : SIM_DRIVE_RELEASE);
        watched = led_level;
        ASSERT_EQ(run("blink.lua", {"3"}), "");
        EXPECT_EQ(printed, std::string(pressed ? "button pressed\n" : "") + "blinked 3 times\n");
        const u64 half = pressed ? 100000 : 500000;
        const std::vector<u64> got = intervals();
        ASSERT_EQ(got.size(), 5u) << "three blinks: up, down, up, down, up, down";
        for (u64 t : got) {
            EXPECT_GE(t, half);
            EXPECT_LE(t, half + 20 * CLOCK_STEP_US);
        }
        EXPECT_EQ(led_level(), 0);
    }
}

long pwm_pulse() { return sim_pwm_enabled(0) ? long(sim_pwm_pulse(0)) : -1; }

TEST_F(Examples, FadeStepsTheDutyUpAndDownAndSwitchesTheOutputOff) {
    watched = pwm_pulse;
    ASSERT_EQ(run("fade.lua", {"2"}), "");
    EXPECT_EQ(printed, "pwm 0 at 10000 Hz\nfaded 2 times\n");
    EXPECT_EQ(sim_pwm_frequency(), 10000u);
    // At 10 kHz a period is 7200 counts, so each 5 % step is 360 counts.
    std::vector<long> want;
    for (int fade = 0; fade < 2; fade++) {
        for (int d = 0; d < 100; d += 5) want.push_back(d * 72);
        for (int d = 100; d > 0; d -= 5) want.push_back(d * 72);
    }
    want.push_back(-1);  // stopped
    std::vector<long> got;
    for (const Change& c : changes)
        if (c.value != -1 || !got.empty()) got.push_back(c.value);
    EXPECT_EQ(got, want);
    // 20 ms at each step.
    for (size_t i = 1; i + 1 < changes.size(); i++)
        EXPECT_NEAR(double(changes[i + 1].us - changes[i].us), 20000.0, 1000.0);
}

TEST_F(Examples, LoggerAppendsSmoothedReadingsAsCsvLinesOnTheCard) {
    char dir[] = "/tmp/kivo-examples-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/card.img";
    ASSERT_EQ(system(("mkfs.fat -C '" + image + "' 4096 >/dev/null").c_str()), 0);
    ASSERT_EQ(sim_sd_insert(image.c_str(), SIM_SD_SDHC), 0);
    sim_adc_set_value(0, 1000);
    const u16 alternating[] = {100, 300};  // smoothed over 8: 200
    sim_adc_set_sequence(1, alternating, 2);
    ASSERT_EQ(run("logger.lua", {"3"}), "");
    EXPECT_EQ(printed, "logged 3 readings to /mmc/log.csv\n");
    // A second run appends to the same file, without a second header.
    ASSERT_EQ(run("logger.lua", {"1"}), "");
    sim_sd_eject();

    FILE* p = popen(("mtype -i '" + image + "' ::log.csv").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string csv;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) csv.append(buf, n);
    pclose(p);
    std::vector<std::string> lines;
    std::stringstream ss(csv);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[0], "n,ms,adc0,adc1");
    int last_ms = -1;
    for (int i = 1; i <= 3; i++) {
        int n = 0, ms = 0, a = 0, b = 0;
        ASSERT_EQ(sscanf(lines[i].c_str(), "%d,%d,%d,%d", &n, &ms, &a, &b), 4) << lines[i];
        EXPECT_EQ(n, i);
        EXPECT_EQ(a, 1000);
        EXPECT_EQ(b, 200);
        if (last_ms >= 0) {
            EXPECT_NEAR(ms - last_ms, 100, 5) << "a reading every 100 ms";
        }
        last_ms = ms;
    }
    EXPECT_EQ(lines[4].substr(0, 2), "1,");
    (void)!system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST_F(Examples, StopwatchCountsTenthsOnAVirtualTimer) {
    ASSERT_EQ(run("stopwatch.lua", {"15"}), "");
    EXPECT_EQ(printed, "1.5 s\n");
}

TEST_F(Examples, EchoAnswersLinesAndEndsAfterTheTimeOuts) {
    sim_uart_capture(CON_UART_ID, 1);
    // A whole line, then a line that stops half way: answered after the
    // 2 s character time-out; then nothing, so the 10 s wait ends the program.
    const char typed[] = "hello\rhal";
    sim_uart_feed(CON_UART_ID, typed, sizeof typed - 1);
    const u64 t0 = sim_clock_now_us();
    ASSERT_EQ(run("echo.lua"), "");
    const u64 took = sim_clock_now_us() - t0;
    char out[256];
    const size_t n = sim_uart_take(CON_UART_ID, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "echo: HELLO\r\necho: HAL\r\n");
    EXPECT_EQ(printed, "echo: type a line (\"bye\" ends)\necho: nothing for 10 s, bye\n");
    EXPECT_GE(took, 12000000u);
    EXPECT_LE(took, 12500000u);

    sim_uart_feed(CON_UART_ID, "bye\r\n", 5);
    ASSERT_EQ(run("echo.lua"), "");
    EXPECT_NE(printed.find("echo: bye\n"), std::string::npos);
}

}  // namespace
