/* The same work as patterns.lua, by hand. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. */
static int is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }
static int is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static int is_digit(int c) { return c >= '0' && c <= '9'; }

int main(void) {
    /* sprintf checks no bound here: 7000 lines of at most 46 characters take 322000 bytes, well
       within this 1 MiB. */
    size_t cap = 1 << 20, len = 0;
    char* text = malloc(cap);
    for (int i = 1; i <= 7000; i++)
        len += (size_t)
            sprintf(text + len, "key%d=%d word%d  the quick,  brown fox;\t%d\n", i % 50, i * 7 % 1000, i % 13, i);
    long total = 0;
    for (int rep = 0; rep < 4; rep++) {
        /* gsub("%s+", " ") */
        char* out = malloc(len + 1);
        size_t o = 0;
        long n = 0;
        for (size_t i = 0; i < len;) {
            if (is_space((unsigned char)text[i])) {
                while (i < len && is_space((unsigned char)text[i])) i++;
                /* A whole run of white space becomes one blank, so out cannot outgrow its len + 1
                   bytes. */
                out[o++] = ' ';
                n++;
            } else {
                out[o++] = text[i++];
            }
        }
        total += n + (long)o;
        free(out);
        /* gmatch("(%a+%d*)=(%d+)") */
        for (size_t i = 0; i < len;) {
            size_t j = i;
            while (j < len && is_alpha((unsigned char)text[j])) j++;
            if (j == i) {
                i++;
                continue;
            }
            while (j < len && is_digit((unsigned char)text[j])) j++;
            size_t klen = j - i;
            /* The digit after "=" is tested before anything is consumed, since the pattern needs
               at least one. */
            if (j < len && text[j] == '=' && j + 1 < len && is_digit((unsigned char)text[j + 1])) {
                long v = 0;
                j++;
                while (j < len && is_digit((unsigned char)text[j])) v = v * 10 + (text[j++] - '0');
                /* Adds the key's length and the number's value: key1=7 adds 4 + 7 = 11. */
                total += (long)klen + v;
                i = j;
            } else {
                /* A failed match moves the start by one character only, as a pattern search does:
                   after word1, ord1 is tried. */
                i++;
            }
        }
        /* find("%f[%a][bq]%a*") */
        for (size_t i = 0; i < len; i++) {
            /* The start of the text counts as a non-letter, so a word there could match too. */
            int prev = i == 0 ? 0 : (unsigned char)text[i - 1];
            if (!is_alpha(prev) && (text[i] == 'b' || text[i] == 'q')) {
                size_t j = i + 1;
                while (j < len && is_alpha((unsigned char)text[j])) j++;
                total += (long)(j - i);
                /* The loop's own i++ then lands on j, the first character after the word. */
                i = j - 1;
            }
        }
        /* gsub("%d+", f) */
        for (size_t i = 0; i < len;) {
            if (is_digit((unsigned char)text[i])) {
                size_t j = i;
                while (j < len && is_digit((unsigned char)text[j])) j++;
                /* Adds the length of the digit run, not its value: 7000 adds 4. */
                total += (long)(j - i);
                i = j;
            } else {
                i++;
            }
        }
    }
    printf("%ld\n", total);
    free(text);
    return 0;
}
