// Test-only chunk writer: a compiled prototype in the board's chunk format,
// so the host engine can run what this compiler produced.
#include "stub_state.h"
#include <string.h>

using namespace kv;

namespace {

struct Out {
    // A reference, so bytes are appended to the caller's vector and whatever it already holds
    // stays in front.
    std::vector<unsigned char>& b;
    void byte(int v) { b.push_back((unsigned char)v); }
    void word(uint32_t v) {
        // Low byte first whatever the host's order: 300 goes out as 2c 01 00 00.
        for (int i = 0; i < 4; i++) byte((v >> (8 * i)) & 0xff);
    }
    void str(const String* s) {
        if (!s) { word(0); return; }
        // The length counts the closing zero, so an empty string writes 1 and stays distinct from
        // the 0 of a null one.
        word(uint32_t(str_len(s) + 1));
        for (size_t i = 0; i < str_len(s); i++) byte(str_data(s)[i]);
        byte(0);
    }
};

void function(Out& o, const Proto* p, const String* parent_source) {
    // Pointer comparison: a source shared with the enclosing prototype is written as a null
    // string.
    o.str(p->source == parent_source ? nullptr : p->source);
    o.word(p->line_defined);
    o.word(p->last_line_defined);
    o.byte(p->upvalue_count);
    o.byte(p->param_count);
    o.byte(p->vararg_flags);
    o.byte(p->max_stack);
    o.word(p->code_size);
    for (int i = 0; i < p->code_size; i++) o.word(p->code[i]);
    o.word(p->const_count);
    for (int i = 0; i < p->const_count; i++) {
        const TValue* v = &p->consts[i];
        // The tag tells a reader which payload follows; a nil constant is the tag alone.
        o.byte(v->tt);
        if (v->tt == LUA_TBOOLEAN) o.byte(v->value.b);
        else if (v->tt == LUA_TNUMBER) o.word(uint32_t(v->value.n));
        else if (v->tt == LUA_TSTRING) o.str(string_of(v));
    }
    o.word(p->proto_count);
    // Passes this prototype's own source, so each child is compared with its direct parent.
    for (int i = 0; i < p->proto_count; i++) function(o, p->protos[i], p->source);
    o.word(p->line_count);
    for (int i = 0; i < p->line_count; i++) o.word(p->lines[i]);
    o.word(p->local_count);
    for (int i = 0; i < p->local_count; i++) {
        o.str(p->locals[i].name);
        o.word(p->locals[i].start_pc);
        o.word(p->locals[i].end_pc);
    }
    o.word(p->upvalue_name_count);
    for (int i = 0; i < p->upvalue_name_count; i++) o.str(p->upvalue_names[i]);
}

}  // namespace

void stub_dump(const Proto* p, std::vector<unsigned char>& out) {
    Out o{out};
    // Declares the byte order and field sizes that word() produces, so the two must change
    // together.
    const unsigned char header[12] = {0x1b, 'L', 'u', 'a', 0x51, 0, 1, 4, 4, 4, 4, 1};
    for (unsigned char c : header) o.byte(c);
    function(o, p, nullptr);
}
