/*
 * Counts the primes up to 100000 with a sieve, thirty times over, using a new array each time.
 */
#include <stdio.h>
#include <stdlib.h>
int main(void) {
    int count = 0;
    for (int rep = 0; rep < 30; rep++) {
        int n = 100000;
        char* flags = malloc(n + 1);
        for (int i = 2; i <= n; i++) flags[i] = 1;
        count = 0;
        for (int i = 2; i <= n; i++)
            if (flags[i]) {
                count++;
                /* Starting at i * i instead would overflow a 32-bit int once i passes 46340. */
                for (int k = i + i; k <= n; k += i) flags[k] = 0;
            }
        free(flags);
    }
    printf("%d\n", count);
    return 0;
}
