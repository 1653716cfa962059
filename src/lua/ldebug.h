// Debug support: positions, variable names in messages, runtime errors.
#pragma once
#include "lstate.h"

// Helpers that map a saved position to an instruction index and source line, beside the error
// functions, which do not return; the saved pointer is one past the current instruction, hence the
// minus one.
inline int pcRel(const Instruction* pc, const Proto* p) { return int(pc - p->code) - 1; }
// Without line data the result is 0.
inline int getline(const Proto* f, int pc) { return f->lineinfo ? f->lineinfo[pc] : 0; }
// Restarts the countdown from the configured interval.
inline void resethookcount(lua_State* L) { L->hookcount = L->basehookcount; }

[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
int luaG_checkcode(const Proto* pt);
int luaG_currentline(lua_State* L, CallInfo* ci);
