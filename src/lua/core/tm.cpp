// Metamethod names and lookup. A RAM metatable caches absent events in its
// absent_tm bits (set on a miss, cleared by every write to the table); a
// rotable metatable is searched every time and never written.
#include <string.h>
#include "tm.h"
#include "intern.h"
#include "table.h"
#include "rotable.h"
#include "romstr.h"

namespace kv {

Table* metatable_of(lua_State* L, const TValue* o) {
    switch (o->tt) {
    case LUA_TTABLE: return table_meta(table_of(o));
    case LUA_TUSERDATA: return udata_of(o)->metatable;
    case LUA_TROTABLE: return rotable_as_mt(luaR_getmeta(rotable_of(o)));
    default: return shared_state(L)->mt[o->tt];
    }
}

const TValue* tm_in(lua_State* L, Table* mt, TM event) {
    (void)L;
    if (mt == nullptr) return nullptr;
    int e = static_cast<int>(event);
    if (luaR_isrotable(mt)) {
        // By the read-only string of the name: the lookup's cache answers it.
        const TValue* v = luaR_findstr(as_rotable(mt), rom_event_name(e));
        return (v && !is_nil(v)) ? v : nullptr;
    }
    if (e <= static_cast<int>(TM::EQ) && (mt->absent_tm & (1u << e))) return nullptr;
    const TValue* v = table_get_str(mt, rom_event_name(e));
    if (is_nil(v)) {
        if (e <= static_cast<int>(TM::EQ)) mt->absent_tm |= static_cast<uint8_t>(1u << e);
        return nullptr;
    }
    return v;
}

const TValue* tm_of(lua_State* L, const TValue* o, TM event) { return tm_in(L, metatable_of(L, o), event); }

}  // namespace kv

extern "C" const TValue* luaT_gettm(kv::Table* events, int event, kv::String* ename) {
    (void)ename;
    if (events == nullptr) return nullptr;
    if (luaR_isrotable(events)) {
        const TValue* v = luaR_findstr(as_rotable(events), kv::rom_event_name(event));
        return (v && !kv::is_nil(v)) ? v : nullptr;
    }
    const TValue* v = kv::table_get_str(events, ename);
    if (kv::is_nil(v)) {
        if (event <= static_cast<int>(kv::TM::EQ)) events->absent_tm |= static_cast<uint8_t>(1u << event);
        return nullptr;
    }
    return v;
}

// Absence gives the shared nil here, whereas luaT_gettm returns null.
extern "C" const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, int event) {
    const TValue* v = kv::tm_of(L, o, static_cast<kv::TM>(event));
    return v ? v : &kv::nil_value;
}
