// Lexical analyser.
#pragma once
#include "lobject.h"
#include "lzio.h"

// Defines the token codes and the state that the scanner's functions work on: codes start at 257
// so that every single-byte character can serve as its own token.
constexpr int FIRST_RESERVED = 257;

// The order must match token_names in llex.cpp, which is indexed by code minus FIRST_RESERVED.
enum RESERVED {
    TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR, TK_FUNCTION,
    TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL,
    TK_WHILE,
    // other terminal symbols
    TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER, TK_NAME, TK_STRING, TK_EOS
};
constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;

// The token code tells which member is set: r for TK_NUMBER, ts for TK_NAME and TK_STRING.
union SemInfo {
    lua_Number r;
    TString* ts;
};

struct Token {
    int token;
    SemInfo seminfo;
};

struct FuncState;

struct LexState {
    int current;        // current character
    int linenumber;
    int lastline;       // line of the last token consumed
    Token t;            // current token
    // Its token is TK_EOS while nothing is waiting.
    Token lookahead;
    FuncState* fs;
    lua_State* L;
    ZIO* z;
    Mbuffer* buff;
    TString* source;
    char decpoint;
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
void luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_lexerror(LexState* ls, const char* msg, int token);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
const char* luaX_token2str(LexState* ls, int token);
