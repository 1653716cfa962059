// Line editor driven by scripted keys through the terminal; what it draws
// is captured from the terminal's output function.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "devman.h"
#include "linenoise.h"
#include "mem_exhaust.h"
#include "term.h"

namespace {

// Key script entries below 0 are actions taken when the editor asks for
// the next key, while it is in the middle of a line.
constexpr int EXHAUST = -100;
constexpr int RELEASE = -101;

// Neither the output nor the key script allocates or frees while a test
// has the heap exhausted: a freed block would feed the code under test.
std::string wire;
std::vector<int> script;
size_t script_pos;
MemExhaust* memory;

void out(u8 c) { wire += static_cast<char>(c); }
int in(int) {
    for (;;) {
        if (script_pos == script.size()) {
            ADD_FAILURE() << "the editor asked for more keys than scripted";
            return KC_CTRL_Z;
        }
        const int k = script[script_pos++];
        if (k == EXHAUST) {
            memory->exhaust();
        } else if (k == RELEASE) {
            memory->release();
        } else {
            return k;
        }
    }
}
// The script holds key codes already; the console's decoding is tested
// with the common layer.
int as_is(int c) { return c; }

std::vector<int> text(const std::string& s) { return std::vector<int>(s.begin(), s.end()); }

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string refresh(const std::string& prompt_and_text, int cursor) {
    return "\x1b[0G" + prompt_and_text + "\x1b[0K\x1b[0G\x1b[" + std::to_string(cursor) + "C";
}

class Linenoise : public ::testing::Test {
protected:
    void SetUp() override {
        wire.clear();
        wire.reserve(1 << 16);  // no allocation in the output path while memory is exhausted
        script.clear();
        script_pos = 0;
        memory = &mem;
        term_init(25, 80, out, in, as_is);
    }
    void TearDown() override {
        EXPECT_EQ(script_pos, script.size()) << "keys left over";
        linenoise_cleanup(LINENOISE_ID_LUA);
        linenoise_cleanup(LINENOISE_ID_SHELL);
    }

    // One getline over the given keys; returns the result and the line.
    // With exhaust_first the heap is used up just before the call.
    int get(int id, const std::vector<int>& keys, std::string* line = nullptr, int maxinput = 128,
            const char* prompt = "> ", bool exhaust_first = false) {
        script = keys;
        script_pos = 0;
        wire.clear();
        std::vector<char> buf(static_cast<size_t>(maxinput) + 1, '#');
        if (exhaust_first) mem.exhaust();
        const int n = linenoise_getline(id, buf.data(), maxinput, prompt);
        if (line) *line = buf.data();
        if (n >= 0) {
            EXPECT_EQ(static_cast<size_t>(n), strlen(buf.data()));
        }
        return n;
    }

    // The line recalled by `ups` presses of KC_UP.
    std::string recalled(int id, int ups) {
        std::string line;
        get(id, std::vector<int>(static_cast<size_t>(ups), KC_UP) + std::vector<int>{KC_ENTER}, &line);
        return line;
    }

    void fill(int id, int n) {
        for (int i = 1; i <= n; i++) ASSERT_EQ(linenoise_addhistory(id, ("l" + std::to_string(i)).c_str()), 1);
    }

    MemExhaust mem;
};

TEST_F(Linenoise, TypingAtTheEndSendsOnlyTheCharacters) {
    std::string line;
    EXPECT_EQ(get(0, text("abc") + std::vector<int>{KC_ENTER}, &line), 3);
    EXPECT_EQ(line, "abc");
    EXPECT_EQ(wire, "> abc");
}

TEST_F(Linenoise, InsertingInsideTheLineRedraws) {
    std::string line;
    get(0, text("ac") + std::vector<int>{KC_LEFT, 'b', KC_ENTER}, &line);
    EXPECT_EQ(line, "abc");
    EXPECT_EQ(wire, "> ac" + refresh("> ac", 3) + refresh("> abc", 4));
}

TEST_F(Linenoise, SeventyEighthCharacterScrollsTheLineByOne) {
    std::string typed;
    for (int i = 0; i < 78; i++) typed += static_cast<char>('A' + i % 26);
    std::string line;
    get(0, text(typed) + std::vector<int>{KC_ENTER}, &line);
    EXPECT_EQ(line, typed);
    // 77 characters echoed one by one, then a redraw from the second one
    // with the cursor in the last column.
    EXPECT_EQ(wire, "> " + typed.substr(0, 77) + refresh("> " + typed.substr(1), 79));
}

TEST_F(Linenoise, LongLineIsDrawnFromItsStartWhenTheCursorGoesHome) {
    const std::string typed(100, 'x');
    std::string line;
    get(0, text(typed) + std::vector<int>{KC_HOME, KC_ENTER}, &line);
    EXPECT_EQ(line, typed);
    // The tail that does not fit on the 80 columns is not drawn.
    const std::string home = refresh("> " + typed.substr(0, 78), 2);
    EXPECT_EQ(wire.substr(wire.size() - home.size()), home);
}

TEST_F(Linenoise, EditingKeys) {
    struct Case {
        std::vector<int> keys;
        const char* line;
        int maxinput;
    };
    const Case cases[] = {
        {text("abc") + std::vector<int>{KC_BACKSPACE}, "ab", 128},
        {text("abc") + std::vector<int>{KC_HOME, KC_DEL}, "bc", 128},
        {text("abc") + std::vector<int>{KC_LEFT, KC_LEFT, KC_CTRL_K}, "a", 128},
        {text("abc") + std::vector<int>{KC_CTRL_U} + text("x"), "x", 128},
        {text("abc") + std::vector<int>{KC_HOME, KC_RIGHT, 'X', KC_END, 'Y'}, "aXbcY", 128},
        {text("abc") + std::vector<int>{KC_LEFT, KC_BACKSPACE}, "ac", 128},
        // Keys with nothing to act on.
        {text("ab") + std::vector<int>{KC_HOME, KC_BACKSPACE, KC_LEFT}, "ab", 128},
        {text("ab") + std::vector<int>{KC_DEL, KC_RIGHT}, "ab", 128},
        {std::vector<int>{KC_BACKSPACE, KC_DEL, KC_CTRL_K}, "", 128},
        // Ignored keys and bytes that are not printable.
        {text("a") +
             std::vector<int>{KC_TAB,
                              KC_ESC,
                              KC_CTRL_A,
                              KC_CTRL_E,
                              KC_CTRL_T,
                              KC_PAGEUP,
                              KC_PAGEDOWN,
                              KC_UNKNOWN,
                              '\n',
                              7,
                              127,
                              200} +
             text("b"),
         "ab",
         128},
        // maxinput counts the terminator: 3 characters fit in 4.
        {text("abcdef"), "abc", 4},
        {text("abc") + std::vector<int>{KC_HOME} + text("XY"), "abc", 4},
    };
    for (const Case& c : cases) {
        std::string line;
        get(0, c.keys + std::vector<int>{KC_ENTER}, &line, c.maxinput);
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(Linenoise, UpOnEmptyHistoryDoesNothing) {
    std::string line;
    EXPECT_EQ(get(0, text("ab") + std::vector<int>{KC_UP, KC_DOWN, KC_ENTER}, &line), 2);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(wire, "> ab");
}

TEST_F(Linenoise, RecallWalksTheHistoryAndComesBackToTheTypedText) {
    fill(0, 2);  // l1, l2
    std::string line;
    get(0,
        text("ne") + std::vector<int>{KC_BACKSPACE, 'w', KC_UP, KC_UP, KC_UP, KC_DOWN, KC_DOWN, KC_DOWN, KC_ENTER},
        &line);
    EXPECT_EQ(line, "nw");
    // The oldest line stops the walk without a redraw; so does the line in
    // progress at the other end.
    EXPECT_EQ(wire.substr(0, 4), "> ne");
    EXPECT_EQ(
        wire.substr(4),
        refresh("> n", 3) + "w" + refresh("> l2", 4) + refresh("> l1", 4) + refresh("> l2", 4) + refresh("> nw", 4));
}

TEST_F(Linenoise, EditsToARecalledLineStayInTheHistory) {
    fill(1, 2);
    std::string line;
    get(1, std::vector<int>{KC_UP, KC_BACKSPACE, 'X', KC_DOWN} + text("new") + std::vector<int>{KC_ENTER}, &line);
    EXPECT_EQ(line, "new");
    EXPECT_EQ(recalled(1, 1), "lX");
    EXPECT_EQ(recalled(1, 2), "l1");
}

TEST_F(Linenoise, HistoryCapacities) {
    struct Case {
        int id, capacity;
    };
    for (const Case c : {Case{LINENOISE_ID_SHELL, 10}, Case{LINENOISE_ID_LUA, 50}}) {
        fill(c.id, c.capacity + 1);
        EXPECT_EQ(recalled(c.id, 1), "l" + std::to_string(c.capacity + 1));
        // The oldest line went out; going further up stays at the oldest left.
        EXPECT_EQ(recalled(c.id, c.capacity), "l2");
        EXPECT_EQ(recalled(c.id, c.capacity + 5), "l2");
    }
}

TEST_F(Linenoise, CtrlCStartsAFreshPromptAndAddsNothing) {
    std::string line;
    EXPECT_EQ(
        get(1, text("abc") + std::vector<int>{KC_CTRL_C} + text("x") + std::vector<int>{KC_ENTER}, &line, 50, "Kivo# "),
        1);
    EXPECT_EQ(line, "x");
    EXPECT_EQ(wire, "Kivo# abcKivo# x");
    EXPECT_EQ(linenoise_savehistory(1, "/nowhere/h"), -3);
}

TEST_F(Linenoise, LeavingPromptsDoesNotCostAFullHistoryItsLines) {
    fill(1, 10);
    for (int i = 0; i < 3; i++) EXPECT_EQ(get(1, {KC_CTRL_C, KC_CTRL_Z}), -1);
    EXPECT_EQ(recalled(1, 10), "l1");
    EXPECT_EQ(recalled(1, 1), "l10");
}

TEST_F(Linenoise, CtrlZEndsInputAtOnce) {
    fill(0, 1);
    EXPECT_EQ(get(0, text("typed") + std::vector<int>{KC_CTRL_Z}), -1);
    EXPECT_EQ(wire, "> typed");
    EXPECT_EQ(recalled(0, 1), "l1");
    EXPECT_EQ(recalled(0, 2), "l1");
}

TEST_F(Linenoise, AddHistorySplitsAtLineFeeds) {
    struct Case {
        const char* text;
        std::vector<std::string> newest_first;
    };
    const Case cases[] = {
        {"a\nb\n", {"b", "a"}},
        {"x\n\ny", {"y", "x"}},
        {"one", {"one"}},
    };
    for (const Case& c : cases) {
        linenoise_cleanup(0);
        EXPECT_EQ(linenoise_addhistory(0, c.text), 1);
        for (size_t i = 0; i < c.newest_first.size(); i++)
            EXPECT_EQ(recalled(0, static_cast<int>(i) + 1), c.newest_first[i]) << c.text;
        // Nothing beyond the expected lines.
        EXPECT_EQ(recalled(0, static_cast<int>(c.newest_first.size()) + 1), c.newest_first.back());
    }
    linenoise_cleanup(0);
    EXPECT_EQ(linenoise_addhistory(0, ""), 1);
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -3);  // the empty line was not stored
}

TEST_F(Linenoise, SaveHistoryResults) {
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -3);
    EXPECT_EQ(get(0, text("typed") + std::vector<int>{KC_ENTER}), 5);
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -3);  // getline itself stores nothing
    fill(0, 1);
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -1);
    EXPECT_EQ(linenoise_savehistory(LINENOISE_TOTAL_HISTORIES, "/nowhere/h"), -2);
    linenoise_cleanup(0);
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -3);
}

// A device that keeps what is written to it, or refuses every write.
std::string saved;
bool refuse_writes;
int cap_open(struct _reent*, const char*, int, int) { return 0; }
int cap_close(struct _reent*, int) { return 0; }
_ssize_t cap_write(struct _reent*, int, const void* p, size_t n) {
    if (refuse_writes) return -1;
    saved.append(static_cast<const char*>(p), n);
    return static_cast<_ssize_t>(n);
}
const DM_DEVICE cap_dev = {"/cap", cap_open, cap_close, cap_write, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(Linenoise, SaveHistoryWritesOneLineEachOldestFirst) {
    dm_init();
    ASSERT_GE(dm_register(&cap_dev), 0);
    fill(0, 3);
    EXPECT_EQ(linenoise_savehistory(0, "/cap/hist"), 0);
    EXPECT_EQ(saved, "l1\nl2\nl3\n");
    // A write that does not reach the file is not reported as saved.
    refuse_writes = true;
    EXPECT_EQ(linenoise_savehistory(0, "/cap/hist"), -1);
}

#ifndef KIVO_TEST_NO_EXHAUST
TEST_F(Linenoise, WithoutMemoryTheLineIsStillEditedAndHistoryStaysWhole) {
    fill(1, 2);
    // No memory for the editing slot: no recall, and nothing removed.
    std::string line;
    const int n = get(1, text("ab") + std::vector<int>{KC_UP, KC_ENTER}, &line, 50, "> ", true);
    mem.release();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(wire, "> ab");
    EXPECT_EQ(recalled(1, 1), "l2");
    EXPECT_EQ(recalled(1, 2), "l1");
    EXPECT_EQ(recalled(1, 3), "l1");
}

TEST_F(Linenoise, WithoutMemoryForARecallTheEntriesAreKept) {
    fill(1, 2);
    std::string line;
    // The slot exists; the copy of the line on screen fails at KC_UP, so
    // nothing moves, and no entry is lost or left empty.
    const int n = get(1, text("ab") + std::vector<int>{EXHAUST, KC_UP, KC_UP, RELEASE, KC_ENTER}, &line, 50);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(wire, "> ab");
    EXPECT_EQ(recalled(1, 1), "l2");
    EXPECT_EQ(recalled(1, 2), "l1");
}

TEST_F(Linenoise, FirstUseWithoutMemoryAddsNothing) {
    std::string line;
    const int n = get(0, text("y") + std::vector<int>{KC_UP, KC_ENTER}, &line, 128, "> ", true);
    const int added = linenoise_addhistory(0, "x");
    mem.release();
    EXPECT_EQ(added, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(line, "y");
    EXPECT_EQ(linenoise_savehistory(0, "/nowhere/h"), -3);
}
#endif

}  // namespace

namespace {

// A statement of several lines, stored as one entry, that does not fit in a
// 20-character line: recall gives its first whole lines, drawn with each
// line end as one reverse-video column; once entered, the next line comes
// back with the rest; moving away keeps the entry whole.
TEST_F(Linenoise, RecalledStatementLongerThanTheLineContinuesOnTheNext) {
    ASSERT_EQ(linenoise_addhistory_entry(0, "for i=1,2 do\nx=i\nprint(x)\nend"), 1);
    std::string line;
    EXPECT_EQ(get(0, {KC_UP, KC_ENTER}, &line, 20), 16);
    EXPECT_EQ(line, "for i=1,2 do\nx=i");
    EXPECT_EQ(wire, "> " + refresh("> for i=1,2 do\x1b[7m \x1b[27mx=i", 18));
    EXPECT_EQ(get(0, {KC_ENTER}, &line, 20, ">> "), 12);
    EXPECT_EQ(line, "print(x)\nend");
    // The next fresh line is empty again, and the entry is still whole.
    EXPECT_EQ(get(0, {KC_ENTER}, &line, 20), 0);
    EXPECT_EQ(get(0, {KC_UP, KC_DOWN, KC_UP, KC_ENTER}, &line, 20), 16);
    EXPECT_EQ(get(0, {KC_ENTER}, &line, 20, ">> "), 12);
    EXPECT_EQ(line, "print(x)\nend");
}

TEST_F(Linenoise, EmptyPromptSendsNoZeroMove) {
    get(0, text("ab") + std::vector<int>{KC_HOME, KC_ENTER}, nullptr, 128, "");
    EXPECT_EQ(wire, "ab\x1b[0Gab\x1b[0K\x1b[0G");
}

}  // namespace
