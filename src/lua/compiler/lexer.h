// The lexer: turns the byte stream of one chunk into tokens, one token of
// look-ahead. Numerals follow the integer rules (luaO_str2d); the token
// buffer holds the raw text of the last token read (what "near" shows).
#pragma once
#include "scratch.h"

namespace kv {

enum Tok : int {
    // single-character tokens are their own byte value (0..255)
    TK_AND = 257,
    TK_BREAK,
    TK_DO,
    TK_ELSE,
    TK_ELSEIF,
    TK_END,
    TK_FALSE,
    TK_FOR,
    TK_FUNCTION,
    TK_IF,
    TK_IN,
    TK_LOCAL,
    TK_NIL,
    TK_NOT,
    TK_OR,
    TK_REPEAT,
    TK_RETURN,
    TK_THEN,
    TK_TRUE,
    TK_UNTIL,
    TK_WHILE,
    // other multi-character tokens
    TK_CONCAT,
    TK_DOTS,
    TK_EQ,
    TK_GE,
    TK_LE,
    TK_NE,
    TK_NUMBER,
    TK_NAME,
    TK_STRING,
    TK_EOS
};

struct Token {
    int kind;
    union {
        lua_Number num;
        String* str;  // names and strings, interned
    };
};

class Lexer {
public:
    void init(lua_State* L, CompileScratch* s, Stream* in, const char* chunkname);
    void next();  // consume the current token
    int peek();   // kind of the token after the current one
    bool test_next(int kind) {
        if (tok.kind != kind) return false;
        next();
        return true;
    }

    // "chunk:line: msg near 'token'" (no "near" part when token is 0)
    [[noreturn]] void error(const char* msg, int token);
    [[noreturn]] void syntax_error(const char* msg) { error(msg, tok.kind); }
    // the text of a token kind as messages show it ("end", "<eof>", "char(1)");
    // single characters are formatted into buf
    static const char* kind_text(int kind, char (&buf)[16]);
    String* intern(const char* s, size_t len) { return str_new(L, s, len); }

    lua_State* L;
    Token tok;      // current token
    int line;       // line of the current token (where it ends)
    int last_line;  // line of the token consumed last
    const char* chunkname;

private:
    int lex(Token* t);
    void advance() { current_ = stream_next(in_); }
    void save(int c);
    void save_advance() {
        save(current_);
        advance();
    }
    bool current_is_newline() const { return current_ == '\n' || current_ == '\r'; }
    void newline();
    int long_bracket();  // at '[' or ']': count of '=' if a bracket follows, else -count-1
    void long_string(Token* t, int level);
    void quoted_string(Token* t, int delim);
    void numeral(Token* t);

    CompileScratch* scratch_;
    Stream* in_;
    int current_;  // current byte, -1 at the end of input
    Token ahead_;
    bool has_ahead_ = false;
    char* buf_ = nullptr;
    size_t len_ = 0, cap_ = 0;
    char near_[16];
};

}  // namespace kv
