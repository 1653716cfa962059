// Console key decoding: bytes on the console UART, as the terminal reads
// them, become characters and key codes; escape sequences wait 100 ms for
// each further byte.
#include <gtest/gtest.h>
#include <string>
#include "platform.h"
#include "sim/control.h"
#include "term.h"

namespace {

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        sim_clock_virtual(1000);
    }
};

TEST_F(Keys, BytesAndSequencesDecode) {
    const struct {
        std::string bytes;
        int key;
        int next;        // what the following read finds (-1: everything consumed)
        unsigned waits;  // 100 ms time-outs spent inside the sequence
    } cases[] = {
        {"\x1B", KC_ESC, -1, 1},
        {"\x1B[A", KC_UP, -1, 0},
        {"\x1BOA", KC_UP, -1, 0},
        {"\x1B[B", KC_DOWN, -1, 0},
        {"\x1B[C", KC_RIGHT, -1, 0},
        {"\x1B[D", KC_LEFT, -1, 0},
        {"\x1B[1~", KC_HOME, -1, 0},
        {"\x1B[4~", KC_END, -1, 0},
        {"\x1B[5~", KC_PAGEUP, -1, 0},
        {"\x1B[6~", KC_PAGEDOWN, -1, 0},
        {"\x1B[2~", KC_UNKNOWN, -1, 0},
        {"\x1B[3~", KC_UNKNOWN, -1, 0},  // Delete: the console never yields KC_DEL
        {"\x1B[5x", KC_UNKNOWN, -1, 0},  // the x is consumed
        // Unknown sequences are consumed up to their final byte.
        {"\x1B[7~q", KC_UNKNOWN, 'q', 0},
        {"\x1B[15~q", KC_UNKNOWN, 'q', 0},   // F5
        {"\x1B[1;5Cq", KC_UNKNOWN, 'q', 0},  // Ctrl+Right
        {"\x1B[3;2~q", KC_UNKNOWN, 'q', 0},
        {"\x1B[Zq", KC_UNKNOWN, 'q', 0},
        {"\x1B[", KC_UNKNOWN, -1, 1},
        {"\x1B[1", KC_UNKNOWN, -1, 1},
        {"a", 'a', -1, 0},
        {" ", ' ', -1, 0},
        {"~", '~', -1, 0},
        {"\r", KC_ENTER, -1, 0},
        {"\n", KC_UNKNOWN, -1, 0},
        {"\t", KC_TAB, -1, 0},
        {"\b", KC_BACKSPACE, -1, 0},
        {"\x7F", KC_BACKSPACE, -1, 0},
        {"\x01", KC_CTRL_A, -1, 0},
        {"\x03", KC_CTRL_C, -1, 0},
        {"\x05", KC_CTRL_E, -1, 0},
        {"\x0B", KC_CTRL_K, -1, 0},
        {"\x14", KC_CTRL_T, -1, 0},
        {"\x15", KC_CTRL_U, -1, 0},
        {"\x1A", KC_CTRL_Z, -1, 0},
        {std::string(1, '\0'), KC_UNKNOWN, -1, 0},
        {"\x02", KC_UNKNOWN, -1, 0},
        {"\x80", KC_UNKNOWN, -1, 0},
        {"\xFF", KC_UNKNOWN, -1, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (unsigned char ch : c.bytes) shown += std::to_string(ch) + " ";
        SCOPED_TRACE(shown);
        sim_uart_feed(CON_UART_ID, c.bytes.data(), c.bytes.size());
        const u64 t0 = sim_clock_now_us();
        EXPECT_EQ(term_getch(TERM_INPUT_WAIT), c.key);
        const u64 elapsed = sim_clock_now_us() - t0;
        EXPECT_GE(elapsed, c.waits * 100000u);
        EXPECT_LT(elapsed, c.waits * 100000u + 5000);
        EXPECT_EQ(term_getch(TERM_INPUT_DONT_WAIT), c.next);
    }
}

// A terminal slower than the escape time-out: ESC alone is the Escape key,
// and the "[" that comes 150 ms after it is a plain character.
TEST_F(Keys, SlowTerminalSplitsTheSequence) {
    sim_uart_feed(CON_UART_ID, "\x1B", 1);
    EXPECT_EQ(term_getch(TERM_INPUT_WAIT), KC_ESC);
    sim_clock_advance_us(50000);
    sim_uart_feed(CON_UART_ID, "[", 1);
    EXPECT_EQ(term_getch(TERM_INPUT_WAIT), '[');
}

}  // namespace
