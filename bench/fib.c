/*
 * Computes Fibonacci numbers by plain double recursion, with no stored results.
 */
#include <stdio.h>
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
int main(void) {
    volatile int n = 30;
    printf("%d\n", fib(n));
    return 0;
}
