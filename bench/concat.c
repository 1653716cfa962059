/*
 * Joins 20000 short strings in two passes, first making the pieces and summing their lengths, then
 * copying them into one buffer of the exact size, so the result never has to grow.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
    long total = 0;
    for (int rep = 0; rep < 40; rep++) {
        char** parts = malloc(sizeof(char*) * 20000);
        size_t len = 0;
        for (int i = 0; i < 20000; i++) {
            char buf[16];
            int l = snprintf(buf, sizeof buf, "%d,", i + 1);
            parts[i] = malloc(l + 1);
            /* The extra byte is the terminator, which strlen in the second pass relies on. */
            memcpy(parts[i], buf, l + 1);
            len += l;
        }
        char* s = malloc(len + 1);
        size_t at = 0;
        for (int i = 0; i < 20000; i++) {
            size_t l = strlen(parts[i]);
            memcpy(s + at, parts[i], l);
            at += l;
            free(parts[i]);
        }
        s[at] = 0;
        total += (long)strlen(s);
        free(s);
        free(parts);
    }
    printf("%ld\n", total);
    return 0;
}
