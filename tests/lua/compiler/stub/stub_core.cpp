// Test-only bodies for the core's side of the compiler seam (see
// stub/core/compiler_support.h): plain heap blocks with accounting and an
// allocation-failure switch, a string intern list, errors by longjmp, and a
// Stream over a memory buffer.
#include "stub_state.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <errno.h>

namespace kv {

// Interns by content: equal bytes give back the String already in L->strings, so equal strings
// share one pointer. A failed allocation leaves the list as it was.
String* str_new(lua_State* L, const char* s, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++) h = (h ^ (unsigned char)s[i]) * 16777619u;
    for (String* p = L->strings; p; p = p->next)
        if (p->hash == h && p->len == len && memcmp(p->text, s, len) == 0) return p;
    // sizeof(String) already counts text[1], which leaves room for the terminator; stub_release
    // has to free with this same sum.
    auto* str = static_cast<String*>(mem_realloc(L, nullptr, 0, sizeof(String) + len));
    str->hash = h;
    str->len = len;
    memcpy(str->text, s, len);
    str->text[len] = '\0';
    str->next = L->strings;
    L->strings = str;
    return str;
}

Proto* proto_new(lua_State* L) {
    auto* p = static_cast<Proto*>(mem_realloc(L, nullptr, 0, sizeof(Proto)));
    // Null pointers and zero counts let stub_release free a prototype that a failed compile left
    // half built.
    memset(p, 0, sizeof *p);
    p->next_object = L->protos;
    L->protos = p;
    return p;
}

void proto_pack(lua_State* L, Proto* p, const uint8_t* lines, size_t) {
    p->lines = static_cast<int*>(mem_realloc(L, nullptr, 0, sizeof(int) * size_t(p->code_size)));
    p->line_count = p->code_size;
    // The first difference is added to line_defined, so the encoder's base must be that line too.
    int line = p->line_defined;
    for (int i = 0; i < p->line_count; i++) {
        if (*lines != 0x80) {
            line += int8_t(*lines++);
        } else {
            line = int(lines[1] | lines[2] << 8 | lines[3] << 16 | uint32_t(lines[4]) << 24);
            lines += 5;
        }
        p->lines[i] = line;
    }
}

// old_size must be the block's true size: L->heap is computed from it, and the driver reports a
// nonzero heap after stub_release as a leak.
void* mem_realloc(lua_State* L, void* block, size_t old_size, size_t new_size) {
    if (new_size == 0) {
        free(block);
        L->heap -= old_size;
        return nullptr;
    }
    // Only growing requests count, so freeing and shrinking never fail here. Counting from 0,
    // fail_after = 2 passes two and refuses each later one; a negative value turns the switch off.
    if (new_size > old_size && L->fail_after >= 0 && L->allocs++ >= L->fail_after) {
        lua_pushfstring(L, "not enough memory");
        throw_error(L, LUA_ERRMEM);
    }
    void* p = realloc(block, new_size);
    if (!p) abort();
    L->heap = L->heap - old_size + new_size;
    if (L->heap > L->peak) L->peak = L->heap;
    return p;
}

// Lands in the setjmp behind L->jump, whose frame must still be active, with status as its nonzero
// result.
void throw_error(lua_State* L, int status) { longjmp(*L->jump, status); }

int stream_next(Stream* s) {
    if (s->pos >= s->size) return -1;
    // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
    return (unsigned char)s->data[s->pos++];
}

unsigned& native_depth(lua_State* L) { return L->depth; }
bool c_stack_low(lua_State*) { return false; }

}  // namespace kv

using namespace kv;

// The messages the compiler builds: %s, %d, %c and %% are all it uses.
const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
    char out[1024];
    size_t n = 0;
    va_list ap;
    va_start(ap, fmt);
    // The 64 spare bytes hold one last number or character and the terminator; longer text is cut.
    for (const char* p = fmt; *p && n < sizeof out - 64; p++) {
        if (*p != '%') { out[n++] = *p; continue; }
        p++;
        if (*p == 's') {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            size_t l = strlen(s);
            if (l > sizeof out - 64 - n) l = sizeof out - 64 - n;
            memcpy(out + n, s, l);
            n += l;
        } else if (*p == 'd') {
            n += snprintf(out + n, 32, "%d", va_arg(ap, int));
        } else if (*p == 'c') {
            out[n++] = (char)va_arg(ap, int);
        } else {
            out[n++] = '%';
            if (*p != '%') out[n++] = *p;
        }
    }
    va_end(ap);
    out[n] = '\0';
    snprintf(L->message, sizeof L->message, "%s", out);
    return L->message_copy(out);
}

const char* lua_State::message_copy(const char* s) {
    size_t l = strlen(s);
    // Plain malloc bypasses the failure switch, so the out-of-memory message can itself be built.
    char* c = static_cast<char*>(malloc(l + 1));
    memcpy(c, s, l + 1);
    pushed.push_back(c);
    return c;
}

void stub_release(lua_State* L) {
    for (char* c : L->pushed) free(c);
    L->pushed.clear();
    while (L->protos) {
        Proto* p = L->protos;
        L->protos = p->next_object;
        mem_realloc(L, p->code, sizeof(Instruction) * p->code_size, 0);
        mem_realloc(L, p->lines, sizeof(int) * p->line_count, 0);
        mem_realloc(L, p->consts, sizeof(TValue) * p->const_count, 0);
        mem_realloc(L, p->protos, sizeof(Proto*) * p->proto_count, 0);
        mem_realloc(L, p->locals, sizeof(LocVar) * p->local_count, 0);
        mem_realloc(L, p->upvalue_names, sizeof(String*) * p->upvalue_name_count, 0);
        mem_realloc(L, p, sizeof(Proto), 0);
    }
    while (L->strings) {
        String* s = L->strings;
        L->strings = s->next;
        mem_realloc(L, s, sizeof(String) + s->len, 0);
    }
}

// The integer rule for numerals and numeric strings: strtol, then strtoul
// in base 16 when an 'x' follows the digits, then only blanks may remain.
extern "C" int luaO_str2d(const char* s, lua_Number* result) {
    char* end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (end == s) return 0;
    if (v > 2147483647L) v = 2147483647L;
    if (v < -2147483647L - 1) v = -2147483647L - 1;
    // "0x1F" stops the decimal read at x and is read again as 31; "12x" stops at x both times and
    // is refused below.
    if (*end == 'x' || *end == 'X') {
        unsigned long u = strtoul(s, &end, 16);
        // Too large a positive value saturates, while "-0x1" wraps near the top of unsigned long
        // and keeps its low 32 bits, giving -1.
        if (u > 0xffffffffUL && u < (unsigned long)-0xffffffffL) u = 0xffffffffUL;
        v = (long)(int32_t)(uint32_t)u;
    }
    if (*end != '\0') {
        while (isspace((unsigned char)*end)) end++;
        if (*end != '\0') return 0;
    }
    *result = (lua_Number)v;
    return 1;
}
