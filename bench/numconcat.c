/*
 * Formats a million short keys, keeps just the latest on the heap, and totals their lengths.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
    long total = 0;
    char* last = NULL;
    for (int i = 1; i <= 1000000; i++) {
        char buf[24];
        int l = snprintf(buf, sizeof buf, "key%d", i);
        /* On the first pass last is NULL, which free ignores. */
        free(last);
        last = malloc(l + 1);
        memcpy(last, buf, l + 1);
        total += l;
    }
    printf("%ld %s\n", total, last);
    free(last);
    return 0;
}
