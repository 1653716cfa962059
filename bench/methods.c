/*
 * Calls two functions through a volatile table, so that each call loads its pointer again, and
 * sums the results modulo 3.
 */
#include <stdio.h>
#include <stdint.h>
typedef struct Point {
    int32_t x, y;
} Point;
typedef struct Vt {
    void (*add)(Point*, Point*);
    int32_t (*len2)(Point*);
} Vt;
static void add(Point* s, Point* o) {
    s->x += o->x;
    s->y += o->y;
}
/* Unsigned products wrap, where signed overflow would be undefined: x reaches 3000000, whose
   square needs more than 32 bits. */
static int32_t len2(Point* s) { return (int32_t)((uint32_t)s->x * (uint32_t)s->x + (uint32_t)s->y * (uint32_t)s->y); }
static int32_t mod3(int32_t a) {
    int32_t r = a % 3;
    /* The wrapped length can be negative, giving a remainder of -1 or -2. */
    if (r < 0) r += 3;
    return r;
}
int main(void) {
    static volatile Vt vt = {add, len2};
    Point p = {0, 0}, d = {1, 2};
    uint32_t s = 0;
    for (int i = 0; i < 3000000; i++) {
        vt.add(&p, &d);
        s += (uint32_t)mod3(vt.len2(&p));
    }
    printf("%d\n", (int32_t)s);
    return 0;
}
