/*
 * Fills a chained hash table with 1000 string keys, looks each one up and frees the table, 200
 * times over. Entries point into one shared key array, so freeing a table leaves the keys ready
 * for the next round. Bucket counts stay powers of two, which lets a mask pick the bucket.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* a string-keyed chained hash table, as a C program would write it */
typedef struct Ent {
    const char* k;
    int v;
    struct Ent* next;
} Ent;
static unsigned hash(const char* s) {
    unsigned h = 2166136261u;
    while (*s) {
        h ^= (unsigned char)*s++;
        h *= 16777619u;
    }
    return h;
}
int main(void) {
    static char keys[1000][12];
    for (int i = 0; i < 1000; i++) snprintf(keys[i], 12, "key%d", i + 1);
    long hits = 0;
    for (int rep = 0; rep < 200; rep++) {
        int size = 16, n = 0;
        Ent** tab = calloc(size, sizeof(Ent*));
        for (int i = 0; i < 1000; i++) {
            /* Doubling once entries equal buckets keeps chains at one entry or less on average:
               the 17th key grows 16 buckets to 32, and 1000 keys end in 1024. */
            if (n >= size) {
                int ns = size * 2;
                Ent** nt = calloc(ns, sizeof(Ent*));
                for (int j = 0; j < size; j++)
                    for (Ent* e = tab[j]; e;) {
                        /* Saved first, because relinking overwrites e->next. */
                        Ent* nx = e->next;
                        /* Entries do not store their hash, so each move computes it again. */
                        unsigned h = hash(e->k) & (ns - 1);
                        e->next = nt[h];
                        nt[h] = e;
                        e = nx;
                    }
                free(tab);
                tab = nt;
                size = ns;
            }
            Ent* e = malloc(sizeof *e);
            e->k = keys[i];
            e->v = i + 1;
            unsigned h = hash(keys[i]) & (size - 1);
            /* Inserts without looking for a duplicate, which holds because the keys are distinct. */
            e->next = tab[h];
            tab[h] = e;
            n++;
        }
        for (int i = 0; i < 1000; i++) {
            unsigned h = hash(keys[i]) & (size - 1);
            for (Ent* e = tab[h]; e; e = e->next)
                if (strcmp(e->k, keys[i]) == 0) {
                    if (e->v == i + 1) hits++;
                    break;
                }
        }
        for (int j = 0; j < size; j++)
            for (Ent* e = tab[j]; e;) {
                Ent* nx = e->next;
                free(e);
                e = nx;
            }
        free(tab);
    }
    printf("%ld\n", hits);
    return 0;
}
