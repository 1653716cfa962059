// Line editor: in-line editing on an 80-column ANSI terminal and one
// history per editor id (0: the Lua prompt, 1: the shell).
//
// While a line is edited its history holds one extra entry at the end, the
// editing slot, so that recall can move between the line in progress and
// the stored lines with the same indexing. The pointer array has room for
// that slot beyond the capacity: opening the slot never pushes a stored
// line out, so a prompt left with Ctrl+C or Ctrl+Z costs no history.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "linenoise.h"
#include "term.h"

namespace {

constexpr int history_max_lengths[LINENOISE_TOTAL_HISTORIES] = {50, 10};
char** histories[LINENOISE_TOTAL_HISTORIES];
int history_lengths[LINENOISE_TOTAL_HISTORIES];

// The editor assumes this screen width and redraws when a line scrolls.
constexpr int LINENOISE_COLS = 80;

// A recalled entry (a statement the Lua prompt read over several lines)
// may not fit in the caller's buffer. The buffer then gets its first lines,
// cut at a line end, and the rest waits here: kept whole in the history
// when recall moves on, and, once the line is entered, offered as the text
// of the next line (the prompt's continuation), a part per line read.
// `rest_armed` is set when the line was entered with its rest pending.
char* recall_rest[LINENOISE_TOTAL_HISTORIES];
bool rest_armed[LINENOISE_TOTAL_HISTORIES];

void drop_rest(int id) {
    free(recall_rest[id]);
    recall_rest[id] = nullptr;
    rest_armed[id] = false;
}

bool valid_id(int id) { return id >= 0 && id < LINENOISE_TOTAL_HISTORIES; }

// Allocates the pointer array on first use: capacity entries plus the
// editing slot, all null.
bool history_array(int id) {
    if (histories[id]) return true;
    const size_t n = static_cast<size_t>(history_max_lengths[id]) + 1;
    histories[id] = static_cast<char**>(calloc(n, sizeof(char*)));
    if (!histories[id]) {
        fputs("out of memory in linenoise while trying to allocate history buffer.\n", stderr);
        return false;
    }
    return true;
}

// Adds each line-feed separated piece of text as the newest line, pushing
// the oldest out once `limit` lines are stored. Empty pieces are skipped
// unless forced. Returns 1 when done, 0 when the id has no history or
// memory ran out (pieces added before that stay).
int history_add(int id, const char* text, bool force, int limit) {
    if (!valid_id(id) || history_max_lengths[id] == 0) return 0;
    if (!history_array(id)) return 0;
    char** h = histories[id];
    const char* piece = text;
    for (;;) {
        const char* nl = strchr(piece, '\n');
        const size_t n = nl ? static_cast<size_t>(nl - piece) : strlen(piece);
        if (n > 0 || force) {
            char* copy = static_cast<char*>(malloc(n + 1));
            if (!copy) {
                fputs("out of memory in linenoise while trying to add a line to history.\n", stderr);
                return 0;
            }
            memcpy(copy, piece, n);
            copy[n] = '\0';
            if (history_lengths[id] >= limit) {
                free(h[0]);
                memmove(h, h + 1, static_cast<size_t>(history_lengths[id] - 1) * sizeof(char*));
                history_lengths[id]--;
            }
            h[history_lengths[id]++] = copy;
        }
        if (!nl || nl[1] == '\0') break;
        piece = nl + 1;
    }
    return 1;
}

char* dup_line(const char* s) {
    const size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, s, n);
    return copy;
}

void history_drop_slot(int id) {
    const int last = --history_lengths[id];
    free(histories[id][last]);
    histories[id][last] = nullptr;
}

// Copies as much of text into buf (capacity maxinput, terminator included)
// as fits; when all of it does not, cuts after the last whole line that
// fits and keeps what follows that line end as the id's pending rest.
// Returns the length copied. Without memory for the rest the text is cut
// where the buffer ends.
int take_part(int id, char* buf, int maxinput, const char* text) {
    drop_rest(id);
    const size_t n = strlen(text);
    size_t fit = static_cast<size_t>(maxinput - 1);
    if (n <= fit) {
        memcpy(buf, text, n + 1);
        return static_cast<int>(n);
    }
    size_t cut = fit;
    while (cut > 0 && text[cut] != '\n') cut--;
    if (cut > 0) {
        char* rest = dup_line(text + cut + 1);
        if (rest)
            recall_rest[id] = rest;
        else
            cut = fit;  // no memory for the rest: recall what fits
    } else {
        cut = fit;  // one line longer than the buffer: its tail is lost
    }
    memcpy(buf, text, cut);
    buf[cut] = '\0';
    return static_cast<int>(cut);
}

// The text a history entry keeps for the line on screen: the buffer, and
// the rest of a recalled entry that did not fit behind it.
char* entry_text(int id, const char* buf) {
    if (!recall_rest[id]) return dup_line(buf);
    const size_t a = strlen(buf), b = strlen(recall_rest[id]);
    char* t = static_cast<char*>(malloc(a + b + 2));
    if (!t) return nullptr;
    memcpy(t, buf, a);
    t[a] = '\n';
    memcpy(t + a + 1, recall_rest[id], b + 1);
    return t;
}

// ESC "[" <n> <final> into a 16-byte buffer; returns its length.
int ansi_seq(char* seq, int n, char final) {
    char digits[12];
    int nd = 0;
    unsigned v = n < 0 ? 0u : static_cast<unsigned>(n);
    do {
        digits[nd++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    int k = 0;
    seq[k++] = '\x1B';
    seq[k++] = '[';
    while (nd) seq[k++] = digits[--nd];
    seq[k++] = final;
    return k;
}

void send_seq(int n, char final) {
    char seq[16];
    term_putstr(seq, static_cast<unsigned>(ansi_seq(seq, n, final)));
}

// Redraws prompt and line, scrolled left so that the cursor stays on the
// screen and cut where the screen ends; the caller's len and pos are not
// changed.
void refresh(const char* prompt, int plen, const char* buf, int len, int pos) {
    int start = 0;
    while (plen + pos >= LINENOISE_COLS && pos > 0) {
        start++;
        pos--;
        len--;
    }
    while (plen + len > LINENOISE_COLS && len > 0) len--;
    send_seq(0, 'G');
    term_putstr(prompt, static_cast<unsigned>(plen));
    // A line end inside the text (a recalled statement of several lines)
    // is drawn as one reverse-video column: sent raw it would move the
    // terminal's cursor to the next line, and the position sent below
    // would no longer match the text.
    for (int i = 0; i < len; i++) {
        const char ch = buf[start + i];
        if (ch == '\n')
            term_putstr("\x1B[7m \x1B[27m", 10);
        else
            term_putch(static_cast<u8>(ch));
    }
    send_seq(0, 'K');
    send_seq(0, 'G');
    // A zero move is not sent: terminals read ESC [ 0 C as one column.
    if (plen + pos > 0) send_seq(plen + pos, 'C');
}

}  // namespace

extern "C" {

int linenoise_getline(int id, char* buffer, int maxinput, const char* prompt) {
    if (!valid_id(id) || maxinput < 1) return -1;
    if (history_max_lengths[id] == 0) {
        fputs(prompt, stdout);
        fflush(stdout);
        return fgets(buffer, maxinput, stdin) ? 0 : -1;
    }
    const int plen = static_cast<int>(strlen(prompt));
    for (;;) {
        // A fresh prompt. Without the editing slot (no memory for it) the
        // line is still edited, but there is no recall.
        buffer[0] = '\0';
        const bool slot = history_add(id, "", true, history_max_lengths[id] + 1) == 1;
        fflush(stdout);  // what was printed before comes before the prompt
        int len = 0, pos = 0, index = 0;
        if (rest_armed[id]) {
            // The next part of a statement recalled on the line before.
            char* rest = recall_rest[id];
            recall_rest[id] = nullptr;
            len = pos = take_part(id, buffer, maxinput, rest);
            free(rest);
            refresh(prompt, plen, buffer, len, pos);
        } else {
            drop_rest(id);
            term_putstr(prompt, static_cast<unsigned>(plen));
        }
        bool restart = false;
        while (!restart) {
            const int c = term_getch(TERM_INPUT_WAIT);
            switch (c) {
            case KC_ENTER:
                rest_armed[id] = recall_rest[id] != nullptr;
                if (slot) history_drop_slot(id);
                putchar('\n');
                fflush(stdout);
                buffer[len] = '\0';
                return len;
            case KC_CTRL_C:
                drop_rest(id);
                if (slot) history_drop_slot(id);
                putchar('\n');
                fflush(stdout);
                restart = true;
                break;
            case KC_CTRL_Z:
            case -1:  // the console's input has ended: no key can come
                drop_rest(id);
                if (slot) history_drop_slot(id);
                return -1;
            case KC_BACKSPACE:
                if (pos > 0 && len > 0) {
                    memmove(buffer + pos - 1, buffer + pos, static_cast<size_t>(len - pos));
                    pos--;
                    len--;
                    buffer[len] = '\0';
                    refresh(prompt, plen, buffer, len, pos);
                }
                break;
            case KC_DEL:
                if (len > 0 && pos < len) {
                    memmove(buffer + pos, buffer + pos + 1, static_cast<size_t>(len - pos - 1));
                    len--;
                    buffer[len] = '\0';
                    refresh(prompt, plen, buffer, len, pos);
                }
                break;
            case KC_LEFT:
                if (pos > 0) {
                    pos--;
                    refresh(prompt, plen, buffer, len, pos);
                }
                break;
            case KC_RIGHT:
                if (pos < len) {
                    pos++;
                    refresh(prompt, plen, buffer, len, pos);
                }
                break;
            case KC_HOME:
                pos = 0;
                refresh(prompt, plen, buffer, len, pos);
                break;
            case KC_END:
                pos = len;
                refresh(prompt, plen, buffer, len, pos);
                break;
            case KC_CTRL_U:
                buffer[0] = '\0';
                len = pos = 0;
                refresh(prompt, plen, buffer, len, pos);
                break;
            case KC_CTRL_K:
                buffer[pos] = '\0';
                len = pos;
                refresh(prompt, plen, buffer, len, pos);
                break;
            case KC_UP:
            case KC_DOWN: {
                const int hl = history_lengths[id];
                if (!slot || hl <= 1) break;
                char** h = histories[id];
                // The line on screen replaces its entry, so edits made to a
                // recalled line stay in the history. Without memory for the
                // copy the entry is kept as it was and nothing moves.
                char* copy = entry_text(id, buffer);
                if (!copy) break;
                free(h[hl - 1 - index]);
                h[hl - 1 - index] = copy;
                index += c == KC_UP ? 1 : -1;
                if (index < 0) {
                    index = 0;
                    break;
                }
                if (index >= hl) {
                    index = hl - 1;
                    break;
                }
                len = pos = take_part(id, buffer, maxinput, h[hl - 1 - index]);
                refresh(prompt, plen, buffer, len, pos);
                break;
            }
            default:
                if (c >= ' ' && c <= '~' && len < maxinput - 1) {
                    if (pos == len) {
                        buffer[pos++] = static_cast<char>(c);
                        buffer[++len] = '\0';
                        if (plen + len <= LINENOISE_COLS - 1)
                            term_putch(static_cast<u8>(c));
                        else
                            refresh(prompt, plen, buffer, len, pos);
                    } else {
                        memmove(buffer + pos + 1, buffer + pos, static_cast<size_t>(len - pos));
                        buffer[pos++] = static_cast<char>(c);
                        buffer[++len] = '\0';
                        refresh(prompt, plen, buffer, len, pos);
                    }
                }
                // Every other key is ignored.
                break;
            }
        }
    }
}

int linenoise_addhistory(int id, const char* line) {
    if (!valid_id(id) || !line) return 0;
    return history_add(id, line, false, history_max_lengths[id]);
}

int linenoise_savehistory(int id, const char* filename) {
    if (!valid_id(id) || history_max_lengths[id] == 0) return -2;
    if (!histories[id] || history_lengths[id] == 0) return -3;
    FILE* f = fopen(filename, "wb");
    if (!f) return -1;
    bool ok = true;
    for (int i = 0; i < history_lengths[id]; i++) ok = fputs(histories[id][i], f) >= 0 && fputc('\n', f) != EOF && ok;
    // A write that did not reach the file is not reported as saved.
    if (fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

// Stores text as one line, line feeds included: a statement the Lua prompt
// read over several lines is recalled whole.
int linenoise_addhistory_entry(int id, const char* text) {
    if (!valid_id(id) || !text || history_max_lengths[id] == 0) return 0;
    if (text[0] == '\0') return 1;
    if (!history_array(id)) return 0;
    char* copy = dup_line(text);
    if (!copy) {
        fputs("out of memory in linenoise while trying to add a line to history.\n", stderr);
        return 0;
    }
    char** h = histories[id];
    if (history_lengths[id] >= history_max_lengths[id]) {
        free(h[0]);
        memmove(h, h + 1, static_cast<size_t>(history_lengths[id] - 1) * sizeof(char*));
        history_lengths[id]--;
    }
    h[history_lengths[id]++] = copy;
    return 1;
}

void linenoise_cleanup(int id) {
    if (!valid_id(id)) return;
    drop_rest(id);
    if (histories[id]) {
        for (int i = 0; i < history_lengths[id]; i++) free(histories[id][i]);
        free(histories[id]);
        histories[id] = nullptr;
    }
    history_lengths[id] = 0;
}

}  // extern "C"
