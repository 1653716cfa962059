/*
 * Formats 300000 integers as separate strings, joins them in one buffer of the exact size, and
 * prints its length and tail.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
    enum { N = 300000 };
    char** parts = malloc(sizeof(char*) * N);
    size_t len = 0;
    for (int i = 0; i < N; i++) {
        char buf[16];
        int l = snprintf(buf, sizeof buf, "%d", i + 1);
        parts[i] = malloc(l + 1);
        /* Copies the terminator too, since the joining loop measures each piece with strlen. */
        memcpy(parts[i], buf, l + 1);
        len += l;
    }
    char* s = malloc(len + 1);
    size_t at = 0;
    for (int i = 0; i < N; i++) {
        size_t l = strlen(parts[i]);
        memcpy(s + at, parts[i], l);
        at += l;
        free(parts[i]);
    }
    s[at] = 0;
    /* The last 12 characters are the final two numbers, 299999300000. */
    printf("%zu %s\n", at, s + at - 12);
    free(s);
    free(parts);
    return 0;
}
