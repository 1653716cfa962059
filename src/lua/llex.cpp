// Lexical analyser: turns the character stream into tokens.
#include <ctype.h>
#include <locale.h>
#include "llex.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lparser.h"
#include "lstring.h"
#include "ltable.h"

namespace {

// Splits a character stream into tokens, with ls->current as its one character of peek.
// luaX_setinput must run first, since it loads that character; luaX_next then advances ls->t,
// using the saved lookahead token if there is one and calling llex otherwise. llex picks a reader
// by the current character, and the readers gather text in ls->buff, emptied at the start of each
// token, before turning it into a number or a string object. Errors leave through luaX_lexerror,
// which throws and so does not return to the scan.
const char* const token_names[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in", "local",
    "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "..", "...", "==", ">=", "<=", "~=", "<number>", "<name>", "<string>", "<eof>"};

constexpr size_t MAX_TOKEN = 2147483646u;

inline void next_char(LexState* ls) { ls->current = zgetc(ls->z); }
inline bool currIsNewline(LexState* ls) { return ls->current == '\n' || ls->current == '\r'; }

void save(LexState* ls, int c) {
    Mbuffer* b = ls->buff;
    if (b->n + 1 > b->buffsize) {
        // Token 0 keeps the buffer out of the message: passing TK_STRING would make txtToken call
        // save again on the same full buffer.
        if (b->buffsize >= MAX_TOKEN) luaX_lexerror(ls, "lexical element too long", 0);
        size_t newsize = b->buffsize < 32 ? 32 : b->buffsize * 2;
        if (newsize > MAX_TOKEN) newsize = MAX_TOKEN;
        luaZ_resizebuffer(ls->L, b, newsize);
    }
    b->buffer[b->n++] = char(c);
}

inline void save_and_next(LexState* ls) {
    save(ls, ls->current);
    next_char(ls);
}

const char* txtToken(LexState* ls, int token) {
    switch (token) {
        case TK_NAME: case TK_STRING: case TK_NUMBER:
            // The buffer carries no terminator while it is being filled, so one is added before it
            // is used as a C string.
            save(ls, '\0');
            return ls->buff->buffer;
        default: return luaX_token2str(ls, token);
    }
}

// Reserved words are recognised by their text, so none of them costs a
// string object in a state that never compiles it. Returns the index of
// the word in token_names, or -1 for an ordinary name.
int reserved_word(const char* s, size_t n) {
    // The words have 2 letters (do, if) to 8 (function) and start with a to w; a new one outside
    // those bounds needs this test changed.
    if (n < 2 || n > 8 || s[0] < 'a' || s[0] > 'w') return -1;
    for (int i = 0; i < NUM_RESERVED; i++) {
        const char* w = token_names[i];
        // s need not be terminated, so n characters are compared and w[n] then rules out a mere
        // prefix: "els" matches the start of "else", but w[3] is 'e'.
        if (w[0] == s[0] && strncmp(w, s, n) == 0 && w[n] == '\0') return i;
    }
    return -1;
}

// Counts a break made of two different characters once: \r\n adds one line, while \n\n adds two,
// the second being left in ls->current for the next call.
void inclinenumber(LexState* ls) {
    int old = ls->current;
    next_char(ls);
    if (currIsNewline(ls) && ls->current != old) next_char(ls);   // \n\r or \r\n
    if (++ls->linenumber >= 2147483644) luaX_syntaxerror(ls, "chunk has too many lines");
}

bool check_next(LexState* ls, const char* set) {
    // strchr also finds the terminator of set, so without the second test a NUL in the input would
    // count as a match.
    if (!strchr(set, ls->current) || ls->current == 0) return false;
    save_and_next(ls);
    return true;
}

// A numeral is converted whole by the integer rules; texts such as 3.5 or
// 1e3 do not convert and are reported as malformed.
void read_numeral(LexState* ls, SemInfo* seminfo) {
    // The scan is greedy and judges nothing: 3..2 or 12ab is gathered as one numeral and left for
    // luaO_str2d to refuse. For .5 the caller has already saved the dot.
    do {
        save_and_next(ls);
    } while (isdigit(ls->current) || ls->current == '.');
    // A sign is taken only right after an exponent letter that follows the leading digits: 1e+5 is
    // one text, but 0xE+1 stops before the plus, because x comes after the 0.
    if (check_next(ls, "Ee")) check_next(ls, "+-");
    while (isalnum(ls->current) || ls->current == '_') save_and_next(ls);
    save(ls, '\0');
    if (luaO_str2d(ls->buff->buffer, &seminfo->r)) return;
    // retry with the locale's decimal point
    char dp = localeconv()->decimal_point[0];
    for (size_t i = 0; i < ls->buff->n; i++)
        if (ls->buff->buffer[i] == '.') ls->buff->buffer[i] = dp;
    if (!luaO_str2d(ls->buff->buffer, &seminfo->r)) {
        // Dots are put back so that the message quotes the numeral as it was written.
        for (size_t i = 0; i < ls->buff->n; i++)
            if (ls->buff->buffer[i] == dp) ls->buff->buffer[i] = '.';
        luaX_lexerror(ls, "malformed number", TK_NUMBER);
    }
}

// Measures a delimiter such as [==[ or ]==], saving all but its second bracket, which stays
// current. A complete one returns its number of = signs, here 2; otherwise the result is negative,
// -1 for a lone [ and -2 for [=x.
int skip_sep(LexState* ls) {
    int count = 0;
    int s = ls->current;
    save_and_next(ls);
    while (ls->current == '=') {
        save_and_next(ls);
        count++;
    }
    return ls->current == s ? count : (-count) - 1;
}

void read_long_string(LexState* ls, SemInfo* seminfo, int sep) {
    save_and_next(ls);   // second '['
    // A line break directly after the opening bracket is counted but not saved, so it is not part
    // of the string.
    if (currIsNewline(ls)) inclinenumber(ls);
    for (;;) {
        switch (ls->current) {
            case EOZ:
                luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
            case ']':
                // On a mismatch the second ] is still unread and may start the real closer: with
                // sep 1, ]]=] fails at its first bracket and ends the string at its second.
                if (skip_sep(ls) == sep) {
                    save_and_next(ls);
                    goto endloop;
                }
                break;
            case '\n':
            case '\r':
                save(ls, '\n');
                inclinenumber(ls);
                // skip_sep saves characters even inside a comment; emptying the buffer at each
                // line stops them from piling up.
                if (!seminfo) ls->buff->n = 0;
                break;
            default:
                if (seminfo) save_and_next(ls);
                else next_char(ls);
        }
    }
endloop:
    // Both delimiters are in the buffer, 2 + sep characters each. For [=[ab]=] that is 8
    // characters with sep 1, so the text starts at 3 and is 8 - 6 = 2 long.
    if (seminfo)
        seminfo->ts = luaX_newstring(ls, ls->buff->buffer + (2 + sep), ls->buff->n - size_t(2 * (2 + sep)));
}

void read_string(LexState* ls, int del, SemInfo* seminfo) {
    save_and_next(ls);
    while (ls->current != del) {
        switch (ls->current) {
            case EOZ: luaX_lexerror(ls, "unfinished string", TK_EOS);
            case '\n':
            case '\r': luaX_lexerror(ls, "unfinished string", TK_STRING);
            case '\\': {
                int c;
                // The backslash itself is not saved. Below, break leads to the shared save of c,
                // while continue returns to the outer loop for cases that have dealt with their
                // own characters.
                next_char(ls);
                switch (ls->current) {
                    case 'a': c = '\a'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    case 'v': c = '\v'; break;
                    case '\n':
                    case '\r':
                        save(ls, '\n');
                        inclinenumber(ls);
                        continue;
                    case EOZ: continue;   // reported as unfinished at the loop
                    default:
                        if (!isdigit(ls->current)) {
                            save_and_next(ls);   // \\, \", \' and any other
                            continue;
                        }
                        c = 0;
                        // At most three digits belong to the escape: \0651 gives character 65
                        // followed by a plain 1. Three digits can reach 999, hence the range test
                        // after the loop.
                        for (int i = 0; i < 3 && isdigit(ls->current); i++) {
                            c = 10 * c + (ls->current - '0');
                            next_char(ls);
                        }
                        if (c > 255) luaX_lexerror(ls, "escape sequence too large", TK_STRING);
                        save(ls, c);
                        continue;
                }
                save(ls, c);
                next_char(ls);
                continue;
            }
            default: save_and_next(ls);
        }
    }
    save_and_next(ls);
    // The quotes are in the buffer too, so the text starts at 1 and is n - 2 long. The length is
    // passed because \0 can put NULs inside the string.
    seminfo->ts = luaX_newstring(ls, ls->buff->buffer + 1, ls->buff->n - 2);
}

int llex(LexState* ls, SemInfo* seminfo) {
    ls->buff->n = 0;
    for (;;) {
        switch (ls->current) {
            case '\n':
            case '\r': inclinenumber(ls); continue;
            case '-': {
                next_char(ls);
                if (ls->current != '-') return '-';
                next_char(ls);
                if (ls->current == '[') {
                    int sep = skip_sep(ls);
                    // Probing for a long comment has saved characters, so they are dropped. After
                    // a negative result the line is skipped as a short comment from where the
                    // probe stopped.
                    ls->buff->n = 0;
                    if (sep >= 0) {
                        read_long_string(ls, nullptr, sep);
                        ls->buff->n = 0;
                        continue;
                    }
                }
                while (!currIsNewline(ls) && ls->current != EOZ) next_char(ls);
                continue;
            }
            case '[': {
                int sep = skip_sep(ls);
                if (sep >= 0) {
                    read_long_string(ls, seminfo, sep);
                    return TK_STRING;
                }
                // A result of -1 is a plain [, already consumed; anything lower, as in [=x, is an
                // opener cut short.
                if (sep == -1) return '[';
                luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
            }
            case '=':
                next_char(ls);
                if (ls->current != '=') return '=';
                next_char(ls);
                return TK_EQ;
            case '<':
                next_char(ls);
                if (ls->current != '=') return '<';
                next_char(ls);
                return TK_LE;
            case '>':
                next_char(ls);
                if (ls->current != '=') return '>';
                next_char(ls);
                return TK_GE;
            case '~':
                next_char(ls);
                if (ls->current != '=') return '~';
                next_char(ls);
                return TK_NE;
            case '"':
            case '\'': read_string(ls, ls->current, seminfo); return TK_STRING;
            case '.':
                save_and_next(ls);
                if (check_next(ls, ".")) {
                    if (check_next(ls, ".")) return TK_DOTS;
                    return TK_CONCAT;
                }
                if (!isdigit(ls->current)) return '.';
                read_numeral(ls, seminfo);
                return TK_NUMBER;
            // ls->current stays at EOZ, so asking again gives TK_EOS again.
            case EOZ: return TK_EOS;
            default:
                if (isspace(ls->current)) {
                    next_char(ls);
                    continue;
                }
                if (isdigit(ls->current)) {
                    read_numeral(ls, seminfo);
                    return TK_NUMBER;
                }
                if (isalpha(ls->current) || ls->current == '_') {
                    do {
                        save_and_next(ls);
                    } while (isalnum(ls->current) || ls->current == '_');
                    // Adding FIRST_RESERVED to the index gives the right token only because
                    // token_names and the RESERVED enum keep the same order.
                    const int word = reserved_word(ls->buff->buffer, ls->buff->n);
                    if (word >= 0) return word + FIRST_RESERVED;
                    seminfo->ts = luaX_newstring(ls, ls->buff->buffer, ls->buff->n);
                    return TK_NAME;
                }
                {
                    int c = ls->current;
                    next_char(ls);
                    return c;
                }
        }
    }
}

}  // namespace

// Nothing to prepare: reserved words live in token_names (reserved_word).
void luaX_init(lua_State*) {}

const char* luaX_token2str(LexState* ls, int token) {
    if (token < FIRST_RESERVED) {
        return iscntrl(token) ? luaO_pushfstring(ls->L, "char(%d)", token) : luaO_pushfstring(ls->L, "%c", token);
    }
    return token_names[token - FIRST_RESERVED];
}

void luaX_lexerror(LexState* ls, const char* msg, int token) {
    char buff[LUA_IDSIZE];
    luaO_chunkid(buff, getstr(ls->source), LUA_IDSIZE);
    msg = luaO_pushfstring(ls->L, "%s:%d: %s", buff, ls->linenumber, msg);
    // Each push leaves its string on the Lua stack, so msg stays valid while the longer text is
    // built from it, and the final message is on top at the throw.
    if (token) luaO_pushfstring(ls->L, "%s near '%s'", msg, txtToken(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState* ls, const char* msg) { luaX_lexerror(ls, msg, ls->t.token); }

// Strings made while compiling stay alive through the function's constant
// table; the collector is blocked during loading anyway.
TString* luaX_newstring(LexState* ls, const char* str, size_t l) { return luaS_newlstr(ls->L, str, l); }

// ls->buff must already be set, as it is only resized here. Reading the first character comes last
// because it needs ls->z.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source) {
    ls->decpoint = '.';
    ls->L = L;
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    luaZ_resizebuffer(ls->L, ls->buff, LUAL_BUFFERSIZE_);
    next_char(ls);
}

void luaX_next(LexState* ls) {
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        // TK_EOS marks the slot as empty. A real end of stream saved there looks the same, which
        // does no harm, since llex then returns TK_EOS once more.
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = llex(ls, &ls->t.seminfo);
    }
}

// Fills the single slot without checking it, so a second call before luaX_next would lose the
// token already waiting.
void luaX_lookahead(LexState* ls) { ls->lookahead.token = llex(ls, &ls->lookahead.seminfo); }
