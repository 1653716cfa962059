/*
 * Sorts 200000 pseudo-random integers with qsort, checks their order and prints the smallest and
 * largest.
 */
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
static int cmp(const void* a, const void* b) {
    int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
    /* Gives -1, 0 or 1 without a subtraction that could overflow. */
    return (x > y) - (x < y);
}
int main(void) {
    int n = 200000;
    int32_t seed = 42;
    int32_t* a = malloc(sizeof(int32_t) * n);
    for (int i = 0; i < n; i++) {
        /* The seed stays below 65536, which keeps the product below 2^31. */
        seed = (seed * 25173 + 13849) % 65536;
        a[i] = seed;
    }
    qsort(a, n, sizeof *a, cmp);
    for (int i = 1; i < n; i++)
        if (a[i - 1] > a[i]) return 1;
    printf("%d\t%d\n", a[0], a[n - 1]);
    free(a);
    return 0;
}
