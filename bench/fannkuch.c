/*
 * Walks every permutation of n items, counts the prefix reversals that bring 0 to the front of
 * each, and gives the largest count and an alternating sum.
 */
#include <stdio.h>
static void fannkuch(int n, int* checksum, int* maxflips) {
    int perm[16], perm1[16], count[16];
    int r = n, nperm = 0;
    *maxflips = 0;
    *checksum = 0;
    for (int i = 0; i < n; i++) perm1[i] = i;
    for (;;) {
        while (r != 1) {
            /* count[i] is the number of turns left for the first i + 1 items; the shorter prefixes
               start afresh here. */
            count[r - 1] = r;
            r--;
        }
        for (int i = 0; i < n; i++) perm[i] = perm1[i];
        int flips = 0, k = perm[0];
        while (k != 0) {
            for (int i = 0, j = k; i < j; i++, j--) {
                int t = perm[i];
                perm[i] = perm[j];
                perm[j] = t;
            }
            flips++;
            k = perm[0];
        }
        if (flips > *maxflips) *maxflips = flips;
        *checksum += (nperm % 2 == 0) ? flips : -flips;
        /* Turns the first r + 1 items left by one; a prefix out of turns is back in its starting
           order, so the next longer one turns. For n = 3: 012, 102, 120, 210, 201, 021. */
        for (;;) {
            if (r == n) return;
            int p0 = perm1[0];
            for (int i = 0; i < r; i++) perm1[i] = perm1[i + 1];
            perm1[r] = p0;
            if (--count[r] > 0) break;
            r++;
        }
        nperm++;
    }
}
int main(void) {
    volatile int n = 9;
    int c, m;
    fannkuch(n, &c, &m);
    printf("%d\t%d\n", c, m);
    return 0;
}
