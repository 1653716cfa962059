// Loading chunks from memory and from files. Files are opened with the
// runtime library's fopen, so a path names a file of whichever device the
// device manager finds for it ("/rom", "/mmc", ...). Source text and
// precompiled chunks load the same way: the engine's loader tells them
// apart by the first byte. A first line starting with '#' is skipped, but
// its line feed is kept so that line numbers stay those of the file.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include "lauxlib.h"
#include "load.h"

namespace {

struct MemoryChunk {
    const char* text;
    size_t size;  // what is still to be handed out
    size_t full;
};

bool rewind_memory(void* ud) {
    MemoryChunk* m = static_cast<MemoryChunk*>(ud);
    m->size = m->full;
    return true;
}

const char* read_memory(lua_State*, void* ud, size_t* size) {
    MemoryChunk* m = static_cast<MemoryChunk*>(ud);
    if (m->size == 0) return nullptr;
    *size = m->size;
    m->size = 0;
    return m->text;
}

// Reads a file in pieces of the auxiliary buffer's size. `first` is a byte
// already taken from the file (or EOF), handed out before the rest.
struct FileChunk {
    FILE* file;
    int first;
    char piece[LUAL_BUFFERSIZE];
};

// Takes the first byte; a first line starting with '#' is skipped up to its
// line feed, which stays.
void start_file(FileChunk* c) {
    c->first = getc(c->file);
    if (c->first == '#') {
        int ch;
        while ((ch = getc(c->file)) != EOF && ch != '\n') {
        }
        c->first = ch == '\n' ? '\n' : EOF;
    }
}

// Only a named file goes back to its start: the console cannot.
bool rewind_file(void* ud) {
    FileChunk* c = static_cast<FileChunk*>(ud);
    if (c->file == stdin || ferror(c->file) || fseek(c->file, 0, SEEK_SET) != 0) return false;
    clearerr(c->file);
    start_file(c);
    return true;
}

const char* read_file(lua_State*, void* ud, size_t* size) {
    FileChunk* c = static_cast<FileChunk*>(ud);
    size_t n = 0;
    if (c->first != EOF) {
        c->piece[n++] = char(c->first);
        c->first = EOF;
    }
    if (!feof(c->file)) n += fread(c->piece + n, 1, sizeof c->piece - n, c->file);
    *size = n;
    return n ? c->piece : nullptr;
}

// Replaces the chunk name at name_index by the message "cannot <what>
// <file>: <reason>" and gives the file status.
int file_error(lua_State* L, const char* what, int name_index, int err) {
    const char* filename = lua_tostring(L, name_index) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, strerror(err));
    lua_remove(L, name_index);
    return LUA_ERRFILE;
}

}  // namespace

extern "C" int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
    MemoryChunk m{buff, size, size};
    return kv::load_chunk(L, read_memory, &m, name, rewind_memory);
}

extern "C" int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, strlen(s), s); }

extern "C" int luaL_loadfile(lua_State* L, const char* filename) {
    int name_index = lua_gettop(L) + 1;
    FileChunk c;
    if (filename) {
        lua_pushfstring(L, "@%s", filename);
        errno = 0;
        c.file = fopen(filename, "r");
        if (!c.file) return file_error(L, "open", name_index, errno ? errno : ENOENT);
    } else {
        lua_pushliteral(L, "=stdin");
        c.file = stdin;
    }
    start_file(&c);
    int status = kv::load_chunk(L, read_file, &c, lua_tostring(L, -1), rewind_file);
    int read_failed = ferror(c.file);
    int err = errno;
    if (filename) fclose(c.file);
    if (read_failed) {
        lua_settop(L, name_index);
        return file_error(L, "read", name_index, err ? err : EIO);
    }
    lua_remove(L, name_index);
    return status;
}
