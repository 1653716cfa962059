// The lexer (see lexer.h). Line ends are "\n", "\r", "\r\n" or "\n\r", each
// counting once; the token buffer grows on the scratch list and is bounded
// by the token-length limit.
#include "lexer.h"
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace kv {

namespace {

// The order must match the Tok values from TK_AND to TK_WHILE: reserved_kind turns an index into a
// kind and kind_text turns it back, so a word added here needs its enumerator at the same place.
constexpr const char* kReserved[] = {"and", "break",    "do",     "else", "elseif", "end",   "false",
                                     "for", "function", "if",     "in",   "local",  "nil",   "not",
                                     "or",  "repeat",   "return", "then", "true",   "until", "while"};
// Indexed by kind - TK_CONCAT, so this follows the enum from TK_CONCAT to TK_EOS.
constexpr const char* kOthers[] = {"..", "...", "==", ">=", "<=", "~=", "<number>", "<name>", "<string>", "<eof>"};
constexpr int kReservedCount = sizeof(kReserved) / sizeof(kReserved[0]);
constexpr size_t kMaxToken = 2147483646u;  // the token buffer stops growing here
constexpr int kMaxLines = 2147483644;
constexpr size_t kIdSize = 60;  // chunk id in messages, terminator included

// Returns 0 for a plain name, which cannot clash with a keyword since those start at 257. The
// length test passes 2 ("do") to 8 ("function") and spares other names the table scan; a longer
// keyword would need a wider bound.
int reserved_kind(const char* s, size_t len) {
    if (len < 2 || len > 8) return 0;
    for (int i = 0; i < kReservedCount; i++)
        if (strlen(kReserved[i]) == len && memcmp(kReserved[i], s, len) == 0) return TK_AND + i;
    return 0;
}

// The c >= 0 test keeps the end-of-input value -1 away from isalpha and isalnum.
bool is_name_start(int c) { return c >= 0 && (isalpha(c) || c == '_'); }
bool is_name_char(int c) { return c >= 0 && (isalnum(c) || c == '_'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The name a chunk shows in messages: "=name" as given, "@file" with its
// tail kept when long, source text as [string "first line..."].
void chunk_id(char* out, const char* source) {
    if (*source == '=') {
        size_t len = strnlen(source + 1, kIdSize - 1);
        memcpy(out, source + 1, len);
        out[len] = '\0';
        return;
    }
    if (*source == '@') {
        const char* name = source + 1;
        // sizeof counts the terminator, so room is 60 - 8 = 52. A 70-byte name skips its first 18
        // bytes and comes out as "..." plus 52, which fits in out.
        size_t room = kIdSize - sizeof(" '...' ");
        size_t len = strlen(name);
        out[0] = '\0';
        if (len > room) {
            name += len - room;
            strcpy(out, "...");
        }
        strcat(out, name);
        return;
    }
    size_t len = strcspn(source, "\n\r");
    // Here room is 60 - 17 = 43: 9 bytes of prefix, 43 of source, 3 dots, 2 closing bytes and the
    // terminator make 58.
    size_t room = kIdSize - sizeof(" [string \"...\"] ");
    bool cut = false;
    if (len > room) {
        len = room;
        cut = true;
    }
    // Further lines after the first also count as a cut, so a short first line still gets its
    // dots.
    if (source[len] != '\0') cut = true;
    strcpy(out, "[string \"");
    strncat(out, source, len);
    if (cut) strcat(out, "...");
    strcat(out, "\"]");
}

}  // namespace

void Lexer::init(lua_State* state, CompileScratch* s, Stream* in, const char* name) {
    L = state;
    scratch_ = s;
    in_ = in;
    chunkname = name;
    line = 1;
    last_line = 1;
    has_ahead_ = false;
    buf_ = nullptr;
    len_ = cap_ = 0;
    save(0);  // the buffer always exists (and is terminated) from here on
    len_ = 0;
    // advance() loads the first byte that lex() will switch on, and next() then reads the first
    // token. Both come last because lexing can already raise an error, which needs chunkname, line
    // and the buffer.
    advance();
    next();
}

void Lexer::save(int c) {
    // Keeps room for the byte and its terminator. With cap_ 32, the 31st byte lands at index 30
    // and the terminator at 31; the next call grows the buffer to 64.
    if (len_ + 1 >= cap_) {
        if (cap_ >= kMaxToken) error("lexical element too long", 0);
        size_t grown = cap_ ? cap_ * 2 : 32;
        if (grown > kMaxToken) grown = kMaxToken;
        buf_ = static_cast<char*>(scratch_resize(L, scratch_, buf_, grown));
        cap_ = grown;
    }
    buf_[len_++] = static_cast<char>(c);
    buf_[len_] = '\0';
}

void Lexer::next() {
    // Taken before lex() runs, since skipping line ends there moves line on.
    last_line = line;
    if (has_ahead_) {
        tok = ahead_;
        has_ahead_ = false;
    } else {
        tok.kind = lex(&tok);
    }
}

int Lexer::peek() {
    // The token read ahead is kept until next() takes it, so repeated peeks read no further input.
    // Reading it reuses buf_ and may move line, while tok stays as it was.
    if (!has_ahead_) {
        ahead_.kind = lex(&ahead_);
        has_ahead_ = true;
    }
    return ahead_.kind;
}

const char* Lexer::kind_text(int kind, char (&buf)[16]) {
    // Kinds below TK_AND are single bytes and are formatted into the caller's buf; the others
    // return a static string, leaving buf untouched.
    if (kind < TK_AND) {
        if (iscntrl(kind))
            snprintf(buf, sizeof buf, "char(%d)", kind & 0xff);
        else
            snprintf(buf, sizeof buf, "%c", kind);
        return buf;
    }
    if (kind <= TK_WHILE) return kReserved[kind - TK_AND];
    return kOthers[kind - TK_CONCAT];
}

void Lexer::error(const char* msg, int token) {
    char id[kIdSize];
    chunk_id(id, chunkname);
    const char* full = lua_pushfstring(L, "%s:%d: %s", id, line, msg);
    if (token) {
        // Tokens with variable text show the raw bytes gathered so far, so an error in the middle
        // of a string quotes the part already read. Other kinds show their fixed spelling.
        const char* near = (token == TK_NAME || token == TK_STRING || token == TK_NUMBER) ? buf_
                                                                                          : kind_text(token, near_);
        lua_pushfstring(L, "%s near '%s'", full, near);
    }
    throw_error(L, LUA_ERRSYNTAX);
}

void Lexer::newline() {
    int first = current_;
    advance();
    // Only a differing second byte belongs to the same line end: "\r\n" is swallowed whole, while
    // in "\n\n" the second byte stays and counts as another line.
    if (current_is_newline() && current_ != first) advance();
    if (++line >= kMaxLines) error("chunk has too many lines", 0);
}

int Lexer::long_bracket() {
    int bracket = current_;
    int count = 0;
    save_advance();
    while (current_ == '=') {
        save_advance();
        count++;
    }
    // The second bracket is left in current_, not consumed. "[==[" gives 2, "[=x" gives -2 and
    // "[x" gives -1, so a negative result still tells a lone bracket from a broken delimiter.
    return current_ == bracket ? count : -count - 1;
}

// A null t means a comment: the text is skipped and no string is made.
void Lexer::long_string(Token* t, int level) {
    bool is_string = t != nullptr;
    save_advance();                       // the second '['
    if (current_is_newline()) newline();  // a first line end is not part of the text
    for (;;) {
        switch (current_) {
        case -1: error(is_string ? "unfinished long string" : "unfinished long comment", TK_EOS);
        case '[':
            if (long_bracket() == level) {
                save_advance();
                if (level == 0) error("nesting of [[...]] is deprecated", '[');
            }
            break;
        case ']':
            // On a mismatch the second ']' is still current and may start the real closer: at
            // level 1, "]]=]" fails on the first bracket and matches from the second.
            if (long_bracket() == level) {
                save_advance();
                // Both delimiters are in the buffer, each 2 + level bytes long. For "[==[hi]==]"
                // the text starts at 4 and its length is 10 - 8 = 2.
                if (is_string) t->str = intern(buf_ + (2 + level), len_ - 2 * (2 + level));
                return;
            }
            break;
        case '\n':
        case '\r':
            // Whatever form the line end has in the source, the string gets a single '\n'.
            save('\n');
            newline();
            if (!is_string) len_ = 0;  // a comment's text is never needed
            break;
        default:
            if (is_string)
                save_advance();
            else
                advance();
        }
    }
}

void Lexer::quoted_string(Token* t, int delim) {
    // The opening quote is saved too, so that error messages show it; it is cut off again at the
    // end.
    save_advance();
    while (current_ != delim) {
        switch (current_) {
        case -1: error("unfinished string", TK_EOS);
        case '\n':
        case '\r': error("unfinished string", TK_STRING);
        case '\\': {
            int c;
            // The backslash itself is not saved. Each continue below resumes the outer while loop,
            // which looks at current_ afresh.
            advance();
            switch (current_) {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            case '\n':
            case '\r':
                save('\n');
                newline();
                continue;
            case -1: continue;  // reported as an unfinished string
            default:
                if (!is_digit(current_)) {
                    save_advance();  // \\, \", \' and any other character stand for themselves
                    continue;
                }
                c = 0;
                // Takes three digits at most: "\0651" gives byte 65 and then the character '1',
                // while "\300" is rejected below.
                for (int i = 0; i < 3 && is_digit(current_); i++) {
                    c = 10 * c + (current_ - '0');
                    advance();
                }
                if (c > 255) error("escape sequence too large", TK_STRING);
                save(c);
                continue;
            }
            save(c);
            advance();
            continue;
        }
        default: save_advance();
        }
    }
    save_advance();
    t->str = intern(buf_ + 1, len_ - 2);
}

void Lexer::numeral(Token* t) {
    // Entered on a digit, perhaps with a leading '.' already saved. The scan is deliberately
    // greedy and leaves judgement to the conversion, so "3..2" is one malformed number, not a
    // concatenation.
    do {
        save_advance();
    } while (is_digit(current_) || current_ == '.');
    if (current_ == 'E' || current_ == 'e') {
        save_advance();
        // A sign belongs to the numeral only directly after the exponent letter: "1e+5" is one
        // token, "1+5" stops before the '+'.
        if (current_ == '+' || current_ == '-') save_advance();
    }
    while (is_name_char(current_)) save_advance();
    // The locale's decimal point is '.' here (the engine never sets a
    // locale), so the retry with it would read the same text again.
    if (!luaO_str2d(buf_, &t->num)) error("malformed number", TK_NUMBER);
}

int Lexer::lex(Token* t) {
    len_ = 0;
    buf_[0] = '\0';
    for (;;) {
        switch (current_) {
        case '\n':
        case '\r': newline(); continue;
        case '-':
            advance();
            if (current_ != '-') return '-';
            advance();
            if (current_ == '[') {
                // A negative level means a short comment such as "--[=x". long_bracket stops at
                // the first byte that does not fit, so a line end is still there to stop the
                // skipping loop below.
                int level = long_bracket();
                len_ = 0;
                if (level >= 0) {
                    long_string(nullptr, level);
                    len_ = 0;
                    continue;
                }
            }
            while (!current_is_newline() && current_ != -1) advance();
            len_ = 0;
            buf_[0] = '\0';
            continue;
        case '[': {
            int level = long_bracket();
            if (level >= 0) {
                long_string(t, level);
                return TK_STRING;
            }
            // Just -1, a '[' with no '=' after it, is an ordinary bracket; lower values mean "[="
            // without a second '['.
            if (level == -1) return '[';
            error("invalid long string delimiter", TK_STRING);
        }
        case '=':
            advance();
            if (current_ != '=') return '=';
            advance();
            return TK_EQ;
        case '<':
            advance();
            if (current_ != '=') return '<';
            advance();
            return TK_LE;
        case '>':
            advance();
            if (current_ != '=') return '>';
            advance();
            return TK_GE;
        case '~':
            advance();
            if (current_ != '=') return '~';
            advance();
            return TK_NE;
        case '"':
        case '\'': quoted_string(t, current_); return TK_STRING;
        case '.':
            // Saved because the dot may begin a numeral such as ".5", whose text must be complete
            // in the buffer.
            save_advance();
            if (current_ == '.') {
                save_advance();
                if (current_ == '.') {
                    save_advance();
                    return TK_DOTS;
                }
                return TK_CONCAT;
            }
            if (!is_digit(current_)) return '.';
            numeral(t);
            return TK_NUMBER;
        // Nothing is consumed, so further calls return TK_EOS again.
        case -1: return TK_EOS;
        default:
            if (current_ == ' ' || current_ == '\t' || current_ == '\f' || current_ == '\v') {
                advance();
                continue;
            }
            if (is_digit(current_)) {
                numeral(t);
                return TK_NUMBER;
            }
            if (is_name_start(current_)) {
                do {
                    save_advance();
                } while (is_name_char(current_));
                // Keywords return before interning and leave t->str unset; their kind says it all.
                if (int r = reserved_kind(buf_, len_)) return r;
                t->str = intern(buf_, len_);
                return TK_NAME;
            }
            {
                // Copied first, because advance() overwrites current_.
                int c = current_;
                advance();
                return c;
            }
        }
    }
}

}  // namespace kv
