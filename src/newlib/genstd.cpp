// Console device "/std": standard input, output and error over two byte
// functions the platform installs. Output turns LF into CR LF; input runs
// the console's line discipline (echo, backspace, Ctrl+Z as end of file,
// and CR, LF, CR LF or LF CR as one line end).
#include <errno.h>
#include "genstd.h"

namespace {

constexpr int KEY_BS = 8;
constexpr int KEY_LF = 10;
constexpr int KEY_CR = 13;
constexpr int KEY_CTRL_Z = 26;
constexpr int KEY_DEL = 127;
// How long a line end waits for its partner (the LF of CR LF, the CR of
// LF CR); a terminal sends the pair back to back, far quicker than this.
constexpr s32 LINE_END_PAIR_US = 10000;

p_std_send_char std_send_char_func;
p_std_get_char std_get_char_func;
// A byte read from the console while looking for a line-end partner, not
// yet delivered; -1 when there is none.
int std_prev_char = -1;

// Checks the byte functions and the descriptor: one of the three standard
// streams, and standard input exactly when reading. Stores the errno and
// returns false when the call must fail.
bool std_check(struct _reent* r, int fd, bool reading) {
    if (std_send_char_func == nullptr || std_get_char_func == nullptr || fd < 0 || fd > 2) {
        r->_errno = EBADF;
        return false;
    }
    if ((fd == 0) != reading) {
        r->_errno = EINVAL;
        return false;
    }
    return true;
}

void echo(int c) { std_send_char_func(1, static_cast<char>(c)); }

_ssize_t std_write(struct _reent* r, int fd, const void* ptr, size_t len) {
    if (!std_check(r, fd, false)) return -1;
    const char* p = static_cast<const char*>(ptr);
    for (size_t i = 0; i < len; i++) {
        if (p[i] == KEY_LF) std_send_char_func(fd, static_cast<char>(KEY_CR));
        std_send_char_func(fd, p[i]);
    }
    return static_cast<_ssize_t>(len);
}

_ssize_t std_read(struct _reent* r, int fd, void* vptr, size_t len) {
    if (!std_check(r, fd, true)) return -1;
    char* ptr = static_cast<char*>(vptr);
    size_t i = 0;
    while (i < len) {
        int c;
        if (std_prev_char != -1) {
            // The look-ahead byte is input like any other: it is echoed and
            // edited, so that typed-ahead or pasted lines keep their echo
            // and a backspace or Ctrl+Z right after Enter keeps its meaning.
            c = std_prev_char;
            std_prev_char = -1;
        } else {
            c = std_get_char_func(-1);
            // The console has no more input: deliver what this call holds
            // (0, end of file, when it holds nothing).
            if (c == -1) return static_cast<_ssize_t>(i);
        }
        if (c == KEY_BS || c == KEY_DEL) {
            if (i > 0) {
                echo(KEY_BS);
                echo(' ');
                echo(KEY_BS);
                i--;
            }
        } else if (c == KEY_CTRL_Z) {
            return 0;
        } else if (c == KEY_CR || c == KEY_LF) {
            echo(c);
            std_prev_char = std_get_char_func(LINE_END_PAIR_US);
            if (c + std_prev_char == KEY_CR + KEY_LF) std_prev_char = -1;
            echo(c == KEY_CR ? KEY_LF : KEY_CR);
            ptr[i] = '\n';
            return static_cast<_ssize_t>(i + 1);
        } else if (c >= ' ' && c <= '~') {
            echo(c);
            ptr[i++] = static_cast<char>(c);
        }
        // Any other byte is neither stored nor echoed.
    }
    return static_cast<_ssize_t>(len);
}

constexpr DM_DEVICE std_device = {
    "/std",
    nullptr,  // open
    nullptr,  // close
    std_write,
    std_read,
    nullptr,  // lseek
    nullptr,  // opendir
    nullptr,  // readdir
    nullptr,  // closedir
};

}  // namespace

extern "C" {

const DM_DEVICE* std_get_desc(void) { return &std_device; }
void std_set_send_func(p_std_send_char pfunc) { std_send_char_func = pfunc; }
void std_set_get_func(p_std_get_char pfunc) { std_get_char_func = pfunc; }

int std_take_lookahead(void) {
    const int c = std_prev_char;
    std_prev_char = -1;
    return c;
}

}  // extern "C"
