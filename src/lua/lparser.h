// Parser: builds function prototypes from the token stream.
#pragma once
#include "llex.h"
#include "lobject.h"
#include "lzio.h"
#include "llimits.h"

// Kinds of expression descriptors.
enum expkind {
    VVOID,       // no value
    VNIL,
    VTRUE,
    VFALSE,
    VK,          // info = constant index
    VKNUM,       // nval = number value
    VLOCAL,      // info = local register
    VUPVAL,      // info = upvalue index
    VGLOBAL,     // info = constant index of the name
    VINDEXED,    // info = table register, aux = key RK
    VJMP,        // info = pc of the jump
    VRELOCABLE,  // info = pc of an instruction whose A is still to be set
    VNONRELOC,   // info = result register
    VCALL,       // info = pc of the call
    VVARARG      // info = pc of the vararg instruction
};

struct expdesc {
    expkind k;
    union {
        struct {
            int info, aux;
        } s;
        lua_Number nval;
    } u;
    int t;   // jumps taken when the expression is true
    int f;   // jumps taken when it is false
};

struct upvaldesc {
    lu_byte k;
    lu_byte info;
};

struct BlockCnt;

struct FuncState {
    Proto* f;
    Table* h;            // constant -> index
    FuncState* prev;
    LexState* ls;
    lua_State* L;
    BlockCnt* bl;
    int pc;              // next instruction
    int lasttarget;      // pc of the last jump target
    int jpc;             // jumps pending to the next instruction
    int freereg;
    int nk;
    int np;
    short nlocvars;
    lu_byte nactvar;
    upvaldesc upvalues[LUAI_MAXUPVALUES];
    unsigned short actvar[LUAI_MAXVARS];
};

Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name);
