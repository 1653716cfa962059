// Text to number by the integer rules: a decimal strtol prefix, a hex
// retry when an 'x' follows it, and only white space after the number.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include "number.h"

extern "C" int luaO_str2d(const char* s, lua_Number* result) {
    char* end;
    long v = strtol(s, &end, 10);
    if (end == s) return 0;
    if (*end == 'x' || *end == 'X') {
        unsigned long u = strtoul(s, &end, 16);
        if (u > 0xFFFFFFFFul && u < static_cast<unsigned long>(-0xFFFFFFFFl)) u = 0xFFFFFFFFul;
        v = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(u)));
    } else {
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
    }
    while (*end && isspace(static_cast<unsigned char>(*end))) end++;
    if (*end != '\0') return 0;
    *result = static_cast<lua_Number>(v);
    return 1;
}

// strtoul semantics in a base, kept to 32 bits (saturating, a minus sign
// negates): returns the end of the parsed text (s itself when no digit).
const char* parse_uint32(const char* s, int base, uint32_t* out) {
    char* end;
    unsigned long u = strtoul(s, &end, base);
    if (end == s) return s;
    if (u > 0xFFFFFFFFul && u < static_cast<unsigned long>(-0xFFFFFFFFl)) u = 0xFFFFFFFFul;
    *out = static_cast<uint32_t>(u);
    return end;
}
