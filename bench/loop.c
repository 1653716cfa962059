/*
 * Sums floored remainders and quotients over a long loop, in unsigned arithmetic so that the sum
 * may wrap.
 */
#include <stdio.h>
#include <stdint.h>
static int32_t fdiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    /* C division truncates toward zero: -7 / 5 gives -1, lowered here to the floor, -2. */
    if ((a < 0) != (b < 0) && q * b != a) q--;
    return q;
}
static int32_t fmod_(int32_t a, int32_t b) {
    int32_t r = a % b;
    if (r != 0 && (a < 0) != (b < 0)) r += b;
    return r;
}
int main(void) {
    volatile int32_t n = 30000000, seven = 7, five = 5;
    uint32_t s = 0;
    for (int32_t i = 1; i <= n; i++) s = s + (uint32_t)(fmod_(i, seven) * 3) - (uint32_t)fdiv(i, five);
    printf("%d\n", (int32_t)s);
    return 0;
}
