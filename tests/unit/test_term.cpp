// Terminal: control sequences on the wire and the tracked cursor.
#include <gtest/gtest.h>
#include <climits>
#include <deque>
#include <functional>
#include <string>
#include "term.h"

namespace {

std::string wire;
std::deque<int> keys;
// Holds the mode from the latest in() call. SetUp does not reset it, so it carries over from one
// test to the next.
int last_mode = -2;

void out(u8 c) { wire += static_cast<char>(c); }
// Notes the mode even when no key is queued; -1 then stands for no input.
int in(int mode) {
    last_mode = mode;
    if (keys.empty()) return -1;
    const int c = keys.front();
    keys.pop_front();
    return c;
}
int xlate(int c) { return c == 'u' ? KC_UP : c; }

class Term : public ::testing::Test {
protected:
    // The wire is emptied before term_init, so a test that compares it without clearing it first
    // also requires term_init to send nothing.
    void SetUp() override {
        wire.clear();
        keys.clear();
        term_init(25, 80, out, in, xlate);
    }
};

TEST_F(Term, SequencesAndTrackedCursor) {
    struct Step {
        std::function<void()> op;
        const char* sent;
        unsigned cx, cy;
    };
    // Steps build on each other, so their order matters: column 10 + 5 - 3 gives 12, row 5 - 2 + 4
    // gives 7. Printed text leaves the tracked position alone, even the line feed inside
    // term_putstr.
    const Step steps[] = {
        {[] { term_gotoxy(10, 5); }, "\x1b[5;10H", 10, 5},
        {[] { term_right(5); }, "\x1b[5C", 15, 5},
        {[] { term_left(3); }, "\x1b[3D", 12, 5},
        {[] { term_up(2); }, "\x1b[2A", 12, 3},
        {[] { term_down(4); }, "\x1b[4B", 12, 7},
        {[] { term_clreol(); }, "\x1b[K", 12, 7},
        {[] { term_putch('x'); }, "x", 12, 7},
        {[] { term_putstr("a\nb", 3); }, "a\nb", 12, 7},
        {[] { term_clrscr(); }, "\x1b[2J", 0, 0},
        // No clamping: the tracked values wrap like the unsigned they are.
        {[] { term_left(1); }, "\x1b[1D", UINT_MAX, 0},
        {[] { term_up(2); }, "\x1b[2A", UINT_MAX, UINT_MAX - 1},
    };
    for (const Step& s : steps) {
        wire.clear();
        s.op();
        EXPECT_EQ(wire, s.sent);
        EXPECT_EQ(term_get_cx(), s.cx) << s.sent;
        EXPECT_EQ(term_get_cy(), s.cy) << s.sent;
    }
}

// From row 24 a line feed reaches 25, the line count itself; from 25 only the column returns to 0.
TEST_F(Term, LineFeedMovesDownUntilTheLineCount) {
    term_gotoxy(7, 24);
    wire.clear();
    term_putch('\n');
    EXPECT_EQ(term_get_cx(), 0u);
    EXPECT_EQ(term_get_cy(), 25u);
    term_gotoxy(3, 25);
    term_putch('\n');
    EXPECT_EQ(term_get_cx(), 0u);
    EXPECT_EQ(term_get_cy(), 25u);
    EXPECT_EQ(term_get_lines(), 25u);
    EXPECT_EQ(term_get_cols(), 80u);
}

TEST_F(Term, OverlongSequenceIsCutToItsBuffer) {
    // The row goes out first: its ten digits and the semicolon use up the 11 characters, losing
    // the column and the final H.
    term_gotoxy(UINT_MAX, UINT_MAX);
    // 11 characters of parameters fit behind ESC "["; the rest is dropped.
    EXPECT_EQ(wire, "\x1b[4294967295;");
    EXPECT_EQ(term_get_cx(), UINT_MAX);
}

TEST_F(Term, GetchTranslatesAndPassesTheMode) {
    keys = {'u', 'a'};
    EXPECT_EQ(term_getch(TERM_INPUT_WAIT), KC_UP);
    EXPECT_EQ(last_mode, TERM_INPUT_WAIT);
    EXPECT_EQ(term_getch(TERM_INPUT_DONT_WAIT), 'a');
    EXPECT_EQ(last_mode, TERM_INPUT_DONT_WAIT);
    // The queue is empty by now, and xlate passes the -1 through unchanged.
    EXPECT_EQ(term_getch(TERM_INPUT_DONT_WAIT), -1);
}

}  // namespace
