// Console device: the line discipline of standard input against a scripted
// terminal (bytes with the pause before each), and LF to CR LF on output.
#include <errno.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "devman.h"
#include "genstd.h"

namespace {

struct Key {
    s32 after_us;  // pause before the byte, measured from the previous read
    char byte;
};

// The scripted terminal. A read whose time-out ends before the next byte
// comes returns -1 and uses up that much of the pause; once the script is
// over every read returns -1, as from a console whose input has ended.
std::vector<Key> script;
size_t next_key;
std::string sent;
std::vector<int> sent_fds;

int scripted_get(s32 timeout) {
    if (next_key >= script.size()) return -1;
    Key& k = script[next_key];
    if (timeout >= 0 && k.after_us > timeout) {
        k.after_us -= timeout;
        return -1;
    }
    next_key++;
    return static_cast<unsigned char>(k.byte);
}

void capture_send(int fd, char c) {
    sent += c;
    sent_fds.push_back(fd);
}

// Keys typed back to back.
std::vector<Key> typed(const std::string& s) {
    std::vector<Key> keys;
    for (char c : s) keys.push_back({0, c});
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void install() {
    std_set_send_func(capture_send);
    std_set_get_func(scripted_get);
}

const DM_DEVICE* con() { return std_get_desc(); }

// One read of at most len bytes from standard input; "" for end of file.
std::string read_once(size_t len) {
    char buf[64];
    const _ssize_t n = con()->p_read_r(_REENT, 0, buf, len);
    EXPECT_GE(n, 0);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

TEST(Console, LineDiscipline) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        size_t len;
        std::vector<std::string> reads;  // "" is a read that returned 0
        std::string echo;
    } cases[] = {
        {"backspace edits the line", typed("ab\bc\r"), 64, {"ac\n"}, "ab\b \bc\r\n"},
        {"DEL edits like backspace", typed("ab\x7f\r"), 64, {"a\n"}, "ab\b \b\r\n"},
        {"backspace at the start does nothing", typed("\b\bz\r"), 64, {"z\n"}, "z\r\n"},
        {"CR LF within 10 ms is one line end",
         typed("x\r") + std::vector<Key>{{5000, '\n'}} + typed("y\r"),
         64,
         {"x\n", "y\n"},
         "x\r\ny\r\n"},
        {"LF CR is one line end", typed("a\n\rb\n\r"), 64, {"a\n", "b\n"}, "a\n\rb\n\r"},
        {"a lone CR, then x 20 ms later",
         typed("a\r") + std::vector<Key>{{20000, 'x'}} + typed("\r"),
         64,
         {"a\n", "x\n"},
         "a\r\nx\r\n"},
        {"two CRs are two line ends", typed("\r\r"), 64, {"\n", "\n"}, "\r\n\r\n"},
        {"a byte typed right after Enter is echoed", typed("a\rb\r"), 64, {"a\n", "b\n"}, "a\r\nb\r\n"},
        {"Ctrl+Z mid-line ends the input", typed("ab\x1a"), 64, {""}, "ab"},
        {"Ctrl+Z right after Enter ends the input", typed("a\r\x1a"), 64, {"a\n", ""}, "a\r\n"},
        {"other control bytes are dropped", typed("a\x01\x1b\tb\r"), 64, {"ab\n"}, "ab\r\n"},
        {"a full buffer returns, the line goes on", typed("abc\r"), 2, {"ab", "c\n"}, "abc\r\n"},
        {"input that ends delivers what was typed", typed("ab"), 64, {"ab", ""}, "ab"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.keys;
        next_key = 0;
        sent.clear();
        install();
        for (const std::string& expected : c.reads) EXPECT_EQ(read_once(c.len), expected);
        EXPECT_EQ(sent, c.echo);
        EXPECT_EQ(next_key, script.size());
    }
}

TEST(Console, EchoGoesToStandardOutput) {
    script = typed("ok\r");
    install();
    read_once(64);
    EXPECT_EQ(sent_fds, std::vector<int>(4, 1));
}

TEST(Console, WriteTurnsLineFeedsIntoCrLf) {
    install();
    EXPECT_EQ(con()->p_write_r(_REENT, 1, "a\nb", 3), 3);
    EXPECT_EQ(con()->p_write_r(_REENT, 2, "\n", 1), 1);
    EXPECT_EQ(sent, "a\r\nb\r\n");
    EXPECT_EQ(sent_fds, (std::vector<int>{1, 1, 1, 1, 2, 2}));
}

TEST(Console, DescriptorRules) {
    install();
    char buf[4];
    struct Case {
        bool write;
        int fd;
        int err;
    } cases[] = {
        {false, 1, EINVAL},
        {false, 2, EINVAL},
        {true, 0, EINVAL},
        {false, 3, EBADF},
        {true, 3, EBADF},
        {true, -1, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.fd));
        _REENT->_errno = 0;
        const _ssize_t n = c.write ? con()->p_write_r(_REENT, c.fd, "x", 1) : con()->p_read_r(_REENT, c.fd, buf, 4);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(_REENT->_errno, c.err);
    }
    EXPECT_EQ(sent, "");
}

TEST(Console, WithoutByteFunctionsNothingWorks) {
    char buf[4];
    std_set_send_func(capture_send);  // the receive function is still missing
    _REENT->_errno = 0;
    EXPECT_EQ(con()->p_write_r(_REENT, 1, "x", 1), -1);
    EXPECT_EQ(_REENT->_errno, EBADF);
    _REENT->_errno = 0;
    EXPECT_EQ(con()->p_read_r(_REENT, 0, buf, 4), -1);
    EXPECT_EQ(_REENT->_errno, EBADF);
    EXPECT_EQ(sent, "");
}
