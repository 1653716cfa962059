/*
 * Stresses malloc, free and recursion by building, counting and freeing complete binary trees
 * while one deep tree stays allocated.
 */
#include <stdio.h>
#include <stdlib.h>
typedef struct Node {
    struct Node *l, *r;
} Node;
static Node* bottomup(int d) {
    Node* n = malloc(sizeof *n);
    if (d == 0) {
        n->l = n->r = NULL;
        return n;
    }
    n->l = bottomup(d - 1);
    n->r = bottomup(d - 1);
    return n;
}
/* Testing l alone is enough because bottomup sets both children or neither. */
static long check(Node* t) { return t->l ? 1 + check(t->l) + check(t->r) : 1; }
static void freet(Node* t) {
    if (t->l) {
        freet(t->l);
        freet(t->r);
    }
    free(t);
}
int main(void) {
    int maxdepth = 14;
    Node* lng = bottomup(maxdepth);
    long total = 0;
    for (int d = 4; d <= maxdepth; d += 2) {
        /* Shallower trees run more often to keep the node count per depth near 2^19: depth 4 gives
           16384 trees of 31 nodes, depth 14 gives 16 of 32767. */
        long iters = 1L << (maxdepth - d + 4);
        for (long i = 0; i < iters; i++) {
            Node* t = bottomup(d);
            total += check(t);
            freet(t);
        }
    }
    printf("%ld\n", total + check(lng));
    freet(lng);
    return 0;
}
