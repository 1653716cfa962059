// Conversions between the UTF-8 names of the system's callers and the
// UTF-16 of long names on the card. Characters outside the basic plane
// take a surrogate pair, as the computer's tools write them; decoding
// refuses overlong forms, lone surrogates and truncated sequences, so
// every name has exactly one spelling on the card.
#include "fat_internal.h"

namespace fat {

bool utf8_to_utf16(const char* str, unsigned len, u16* out, unsigned* n) {
    const u8* s = reinterpret_cast<const u8*>(str);
    unsigned k = 0;
    for (unsigned i = 0; i < len;) {
        u32 c = s[i];
        unsigned more;
        u32 min;
        if (c < 0x80) {
            more = 0;
            min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        if (more > len - i - 1) return false;
        for (unsigned j = 1; j <= more; j++) {
            if ((s[i + j] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + j] & 0x3F);
        }
        i += more + 1;
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            if (k + 2 > MAX_LFN) return false;
            c -= 0x10000;
            out[k++] = static_cast<u16>(0xD800 | (c >> 10));
            out[k++] = static_cast<u16>(0xDC00 | (c & 0x3FF));
        } else {
            if (k + 1 > MAX_LFN) return false;
            out[k++] = static_cast<u16>(c);
        }
    }
    *n = k;
    return true;
}

bool utf16_to_utf8(const u16* w, unsigned n, char* out, u32 size) {
    u32 k = 0;
    for (unsigned i = 0; i < n; i++) {
        u32 c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';  // a broken pair written by someone else
        }
        u8 b[4];
        unsigned nb;
        if (c < 0x80) {
            b[0] = static_cast<u8>(c);
            nb = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<u8>(0xC0 | (c >> 6));
            b[1] = static_cast<u8>(0x80 | (c & 0x3F));
            nb = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<u8>(0xE0 | (c >> 12));
            b[1] = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<u8>(0x80 | (c & 0x3F));
            nb = 3;
        } else {
            b[0] = static_cast<u8>(0xF0 | (c >> 18));
            b[1] = static_cast<u8>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<u8>(0x80 | (c & 0x3F));
            nb = 4;
        }
        if (k + nb + 1 > size) return false;
        for (unsigned j = 0; j < nb; j++) out[k++] = static_cast<char>(b[j]);
    }
    if (k + 1 > size) return false;
    out[k] = '\0';
    return true;
}

}  // namespace fat
