// Module fs: managing the files of the SD card ("/mmc") and of the host
// ("/semi", where the port has it) from Lua: remove, rename, mkdir, rmdir
// and a directory listing. Results follow os.remove of Lua 5.1: true, or
// nil, "path: reason" and the errno value. "/rom" is read-only.
//
// A path names its device by its first component, as the runtime
// library's open does; the device gets the rest.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include "devman.h"
#include "fsdevs.h"
#include "lauxlib.h"
#include "modules.h"

// The module refers to the devices weakly: a program that links the engine
// without them (the chunk compiler) does not pull the file systems in
// through the library list, while the firmware's boot links them anyway.
#pragma weak dm_get_num_devices
#pragma weak dm_get_device_at
#pragma weak mmcfs_remove
#pragma weak mmcfs_rmdir
#pragma weak mmcfs_mkdir
#pragma weak mmcfs_rename
#pragma weak mmcfs_list
#pragma weak semifs_remove
#pragma weak semifs_rename

namespace {

enum class Dev { none, mmc, semi, rom };

struct Target {
    Dev dev;
    const char* rest;  // the path below the device ("" for the device itself)
};

bool registered(const char* name) {
    if (!dm_get_num_devices || !mmcfs_list || !semifs_remove) return false;
    for (int i = 0; i < dm_get_num_devices(); i++)
        if (strcasecmp(dm_get_device_at(i)->name, name) == 0) return true;
    return false;
}

Target resolve(const char* path) {
    static const struct {
        const char* name;
        Dev dev;
    } devices[] = {{"/mmc", Dev::mmc}, {"/semi", Dev::semi}, {"/rom", Dev::rom}};
    for (const auto& d : devices) {
        const size_t n = strlen(d.name);
        if (strncasecmp(path, d.name, n) == 0 && (path[n] == '/' || path[n] == '\0') && registered(d.name)) {
            const char* rest = path + n;
            while (*rest == '/') rest++;
            return {d.dev, rest};
        }
    }
    return {Dev::none, path};
}

int push_failure(lua_State* L, const char* path, int err) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, strerror(err));
    lua_pushinteger(L, err);
    return 3;
}

int push_outcome(lua_State* L, const char* path, int err) {
    if (err == 0) {
        lua_pushboolean(L, 1);
        return 1;
    }
    return push_failure(L, path, err);
}

// The device of a change, or the failure already pushed (returns false).
bool writable_target(lua_State* L, const char* path, Target* t, int* nres) {
    *t = resolve(path);
    int err = 0;
    if (t->dev == Dev::none)
        err = ENODEV;
    else if (t->dev == Dev::rom)
        err = EROFS;
    else if (!*t->rest)
        err = EBUSY;  // the device itself
    if (err) *nres = push_failure(L, path, err);
    return err == 0;
}

int fs_remove(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    Target t;
    int n;
    if (!writable_target(L, path, &t, &n)) return n;
    return push_outcome(L, path, t.dev == Dev::mmc ? mmcfs_remove(t.rest) : semifs_remove(t.rest));
}

int fs_rename(lua_State* L) {
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    Target a, b;
    int n;
    if (!writable_target(L, from, &a, &n)) return n;
    if (!writable_target(L, to, &b, &n)) return n;
    if (a.dev != b.dev) return push_failure(L, from, EXDEV);
    return push_outcome(L, from, a.dev == Dev::mmc ? mmcfs_rename(a.rest, b.rest) : semifs_rename(a.rest, b.rest));
}

// Directories exist on the card only: semihosting makes none.
int dir_change(lua_State* L, int (*op)(const char*)) {
    const char* path = luaL_checkstring(L, 1);
    Target t;
    int n;
    if (!writable_target(L, path, &t, &n)) return n;
    return push_outcome(L, path, t.dev == Dev::mmc ? op(t.rest) : ENOSYS);
}

int fs_mkdir(lua_State* L) { return dir_change(L, mmcfs_mkdir); }
int fs_rmdir(lua_State* L) { return dir_change(L, mmcfs_rmdir); }

struct Listing {
    lua_State* L;
    int n;
};

void add_name(void* ctx, const char* name, u32, int) {
    Listing* l = static_cast<Listing*>(ctx);
    lua_pushstring(l->L, name);
    lua_rawseti(l->L, -2, ++l->n);
}

// fs.list(path): a table of the names in a folder of the card, in
// directory order, sub-folders ending in "/".
int fs_list(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const Target t = resolve(path);
    if (t.dev != Dev::mmc) return push_failure(L, path, t.dev == Dev::none ? ENODEV : ENOSYS);
    lua_newtable(L);
    Listing l{L, 0};
    const int err = mmcfs_list(t.rest, add_name, &l);
    return err ? push_failure(L, path, err) : 1;
}

}  // namespace

LUA_ROTABLE(fs_map) = {
    LRO_FUNC("list", fs_list),
    LRO_FUNC("mkdir", fs_mkdir),
    LRO_FUNC("remove", fs_remove),
    LRO_FUNC("rename", fs_rename),
    LRO_FUNC("rmdir", fs_rmdir),
    LRO_END,
};

extern "C" int luaopen_fs(lua_State*) { return 0; }
