// Tables. Keys 1..sizearray live in the array part; every other key lives
// in the hash part, a power-of-two vector of nodes whose collisions are
// chained through the vector itself (a colliding key that is not in its
// own main position is moved to a free node).
#include "ltable.h"
#include "lmem.h"
#include "lgc.h"
#include "lstate.h"
#include "ldebug.h"
#include "ldo.h"

constexpr int LUA_TDEADKEY = 13;   // key of an emptied node whose object may be gone
constexpr int MAXASIZE = 1 << MAXBITS;

// Shared by every table whose hash part is empty. Its nil key and null link let a lookup run as
// usual and miss. It must stay unwritten, so newkey treats it as occupied, and code that frees a
// node vector first compares against its address.
Node luaH_dummynode_ = {{{nullptr}, LUA_TNIL}, {{nullptr}, LUA_TNIL, nullptr}};
#define dummynode (&luaH_dummynode_)

namespace {

inline Node* hashpow2(const Table* t, unsigned h) { return gnode(t, int(h & unsigned(sizenode(t) - 1))); }
// An odd modulus keeps pointers, whose low bits are often zero, from crowding into a few nodes.
// With 8 nodes it is 7; with one node it is 1, giving index 0. luaH_getnum repeats this formula
// inline, so the two must change together.
inline Node* hashmod(const Table* t, unsigned h) { return gnode(t, int(h % unsigned((sizenode(t) - 1) | 1))); }
inline Node* hashnum(const Table* t, lua_Number n) { return n == 0 ? gnode(t, 0) : hashmod(t, uint32_t(n)); }
inline Node* hashptr(const Table* t, const void* p) { return hashmod(t, unsigned(uintptr_t(p) & 0xFFFFFFFFu)); }

inline TValue* key2tval(Node* n) { return reinterpret_cast<TValue*>(&n->key); }

Node* mainposition(const Table* t, const TValue* key) {
    switch (key->tt) {
        case LUA_TNUMBER: return hashnum(t, nvalue(key));
        case LUA_TSTRING: return hashpow2(t, rawtsvalue(key)->hash);
        case LUA_TBOOLEAN: return hashpow2(t, unsigned(bvalue(key)));
        default: return hashptr(t, pvalue(key));
    }
}

// Index of key for traversal: array slots first, then nodes; -1 for nil.
int findindex(lua_State* L, Table* t, StkId key) {
    if (ttisnil(key)) return -1;
    if (ttisnumber(key)) {
        lua_Number k = nvalue(key);
        if (k > 0 && k <= t->sizearray) return k - 1;
    }
    Node* n = mainposition(t, key);
    do {
        // A traversal may clear the entry it stands on, and the collector may then mark its key
        // dead. Matching the old address still finds the place to go on from.
        if (luaO_rawequalObj(key2tval(n), key) ||
            (n->key.tt == LUA_TDEADKEY && iscollectable(key) && n->key.value.gc == gcvalue(key)))
            return t->sizearray + int(n - gnode(t, 0));
        n = n->key.nextkey;
    } while (n);
    luaG_runerror(L, "invalid key to 'next'");
}

// Chooses the largest power of two n for which more than n/2 of the slots 1..n would be used.
// *narray comes in as the number of integer keys and leaves as n; the result is how many of those
// keys the array takes. Keys 1, 2, 3 and 5 give n = 4 and a result of 3, so key 5 goes to the hash
// part.
int computesizes(int nums[], int* narray) {
    int a = 0, na = 0, n = 0;
    for (int i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a > twotoi / 2) { n = twotoi; na = a; }
        }
        if (a == *narray) break;
    }
    *narray = n;
    return na;
}

int countint(const TValue* key, int* nums) {
    if (!ttisnumber(key)) return 0;
    lua_Number k = nvalue(key);
    if (k > 0 && k <= MAXASIZE) {
        // nums[i] counts the keys k with 2^(i-1) < k <= 2^i, so 5 to 8 all land in nums[3].
        nums[luaO_log2(unsigned(k - 1)) + 1]++;
        return 1;
    }
    return 0;
}

int numusearray(const Table* t, int* nums) {
    int ause = 0, i = 1;
    for (int lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
        int lc = 0, lim = ttlg;
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        for (; i <= lim; i++)
            if (!ttisnil(&t->array[i - 1])) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

int numusehash(const Table* t, int* nums, int* pnasize) {
    int totaluse = 0, ause = 0;
    for (int i = sizenode(t) - 1; i >= 0; i--) {
        Node* n = &t->node[i];
        if (!ttisnil(&n->val)) {
            ause += countint(key2tval(n), nums);
            totaluse++;
        }
    }
    *pnasize += ause;
    return totaluse;
}

Node* getfreepos(Table* t) {
    // lastfree only moves down, so all searches between two rehashes make one pass over the
    // vector. The key is tested, not the value: an emptied node that still has a key may be a link
    // in a chain.
    while (t->lastfree-- > t->node) {
        if (ttisnil(key2tval(t->lastfree))) return t->lastfree;
    }
    return nullptr;
}

void setnodevector(lua_State* L, Table* t, int size) {
    int lsize;
    if (size == 0) {
        t->node = dummynode;
        lsize = 0;
    } else {
        lsize = luaO_log2(unsigned(size - 1)) + 1;
        if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
        size = 1 << lsize;
        t->node = luaM_newvector<Node>(L, size_t(size));
        for (int i = 0; i < size; i++) {
            Node* n = gnode(t, i);
            n->key.nextkey = nullptr;
            setnilvalue(key2tval(n));
            setnilvalue(&n->val);
        }
    }
    t->lsizenode = lu_byte(lsize);
    t->lastfree = gnode(t, size);
}

TValue* newkey(lua_State* L, Table* t, const TValue* key);

void rehash(lua_State* L, Table* t, const TValue* ek) {
    int nums[MAXBITS + 1];
    for (int i = 0; i <= MAXBITS; i++) nums[i] = 0;
    int nasize = numusearray(t, nums);
    int totaluse = nasize;
    totaluse += numusehash(t, nums, &nasize);
    // The key being inserted is counted too, so the new sizes have room for it. Adding key 5 to a
    // full array of 4 with no hash part gives 5 integer keys, an array of 8 and a hash part of 0.
    nasize += countint(ek, nums);
    totaluse++;
    int na = computesizes(nums, &nasize);
    luaH_resize(L, t, nasize, totaluse - na);
}

// Inserts a key known to be absent. Raises the table when it is full.
TValue* newkey(lua_State* L, Table* t, const TValue* key) {
    Node* mp = mainposition(t, key);
    // A main position with a nil value is reused with its nextkey intact, since another key's
    // chain may pass through it.
    if (!ttisnil(&mp->val) || mp == dummynode) {
        Node* n = getfreepos(t);
        if (n == nullptr) {
            rehash(L, t, key);
            // The insertion starts over because every node has moved and the key may now belong in
            // the array part.
            return luaH_set(L, t, key);
        }
        Node* othern = mainposition(t, key2tval(mp));
        if (othern != mp) {
            // the occupant is out of place: move it to the free node
            while (othern->key.nextkey != mp) othern = othern->key.nextkey;
            othern->key.nextkey = n;
            *n = *mp;
            mp->key.nextkey = nullptr;
            setnilvalue(&mp->val);
        } else {
            n->key.nextkey = mp->key.nextkey;
            mp->key.nextkey = n;
            mp = n;
        }
    }
    mp->key.value = key->value;
    mp->key.tt = key->tt;
    // The table may already be marked while the key is not; the barrier keeps the collector from
    // missing it. The returned slot holds nil, and storing the value is left to the caller.
    luaC_barriert(L, t, key);
    return &mp->val;
}

}  // namespace

Table* luaH_new(lua_State* L) {
    Table* t = static_cast<Table*>(luaM_malloc(L, sizeof(Table)));
    t->metatable = nullptr;
    t->flags = lu_byte(~0);
    t->array = nullptr;
    t->sizearray = 0;
    t->lsizenode = 0;
    t->node = dummynode;
    t->lastfree = gnode(t, 0);
    t->gclist = nullptr;
    luaC_link(L, obj2gco(t), LUA_TTABLE);
    return t;
}

void luaH_free(lua_State* L, Table* t) {
    if (t->node != dummynode) luaM_freearray(L, t->node, size_t(sizenode(t)));
    luaM_freearray(L, t->array, size_t(t->sizearray));
    luaM_freemem(L, t, sizeof(Table));
}

// Growing the array comes first and shrinking it last, so a collection
// inside any of the requests sees every entry in a valid part.
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize) {
    int oldasize = t->sizearray;
    if (nasize > MAXASIZE) nasize = MAXASIZE;
    if (nasize > oldasize) {
        luaM_reallocvector(L, t->array, size_t(oldasize), size_t(nasize));
        for (int i = oldasize; i < nasize; i++) setnilvalue(&t->array[i]);
        t->sizearray = nasize;
    }
    int oldhsize = t->node == dummynode ? 0 : sizenode(t);
    Node* nold = t->node;
    // setnodevector requests the new vector before it replaces the old one
    setnodevector(L, t, nhsize);
    if (nasize < oldasize) {
        // entries beyond the new array size move into the hash part
        t->sizearray = nasize;
        // With sizearray already lowered, luaH_setnum looks for these keys in the hash part, while
        // the array memory still holds their values.
        for (int i = nasize; i < oldasize; i++) {
            if (!ttisnil(&t->array[i])) *luaH_setnum(L, t, i + 1) = t->array[i];
        }
    }
    for (int i = oldhsize - 1; i >= 0; i--) {
        Node* old = nold + i;
        if (!ttisnil(&old->val)) *luaH_set(L, t, key2tval(old)) = old->val;
    }
    if (nasize < oldasize) luaM_reallocvector(L, t->array, size_t(oldasize), size_t(nasize));
    if (nold != dummynode) luaM_freearray(L, nold, size_t(oldhsize));
}

const TValue* luaH_getany(Table* t, const TValue* key) {
    for (Node* n = mainposition(t, key); n; n = n->key.nextkey) {
        if (luaO_rawequalObj(key2tval(n), key)) return &n->val;
    }
    return luaO_nilobject;
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
    const TValue* p = luaH_get(t, key);
    t->flags = 0;
    // A miss is recognised by the address of luaO_nilobject, not by a nil value, so an existing
    // slot that holds nil is returned for reuse.
    if (p != luaO_nilobject) return const_cast<TValue*>(p);
    if (ttisnil(key)) luaG_runerror(L, "table index is nil");
    return newkey(L, t, key);
}

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
    const TValue* p = luaH_getnum(t, key);
    if (p != luaO_nilobject) return const_cast<TValue*>(p);
    TValue k;
    setnvalue(&k, key);
    return newkey(L, t, &k);
}

TValue* luaH_setstr(lua_State* L, Table* t, TString* key) {
    const TValue* p = luaH_getstr(t, key);
    if (p != luaO_nilobject) return const_cast<TValue*>(p);
    TValue k;
    setsvalue(L, &k, key);
    return newkey(L, t, &k);
}

int luaH_next(lua_State* L, Table* t, StkId key) {
    int i = findindex(L, t, key);
    for (i++; i < t->sizearray; i++) {
        if (!ttisnil(&t->array[i])) {
            setnvalue(key, i + 1);
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    // Indexes run on from the array into the nodes: with sizearray 4, index 4 is node 0. The dummy
    // node's value is nil, so an empty hash part ends the traversal here.
    for (i -= t->sizearray; i < sizenode(t); i++) {
        if (!ttisnil(&gnode(t, i)->val)) {
            setobj2s(L, key, key2tval(gnode(t, i)));
            setobj2s(L, key + 1, &gnode(t, i)->val);
            return 1;
        }
    }
    return 0;
}

namespace {
// Doubles j until t[j] is nil, then halves the gap, keeping t[i] non-nil (or i = 0) and t[j] nil.
// With keys 1..10 all in the hash part, j stops at 16; probes at 12, 10 and 11 then give 10.
int unbound_search(Table* t, unsigned j) {
    unsigned i = j;
    j++;
    while (!ttisnil(luaH_getnum(t, int(j)))) {
        i = j;
        j *= 2;
        // Keys sitting at powers of two can drive j past the int range; a linear count from 1 then
        // finds a border instead.
        if (j > unsigned(MAX_INT_)) {
            i = 1;
            while (!ttisnil(luaH_getnum(t, int(i)))) i++;
            return int(i - 1);
        }
    }
    while (j - i > 1) {
        unsigned m = (i + j) / 2;
        if (ttisnil(luaH_getnum(t, int(m)))) j = m;
        else i = m;
    }
    return int(i);
}
}  // namespace

// A border: an index n with t[n] non-nil and t[n+1] nil (0 if t[1] is nil).
int luaH_getn(Table* t) {
    unsigned j = unsigned(t->sizearray);
    // A nil last slot means a border lies inside the array, so the hash part is not consulted.
    // With holes the probes decide which one: 1, nil, 3, nil in four slots gives 1, though 3 is a
    // border too.
    if (j > 0 && ttisnil(&t->array[j - 1])) {
        unsigned i = 0;
        while (j - i > 1) {
            unsigned m = (i + j) / 2;
            if (ttisnil(&t->array[m - 1])) j = m;
            else i = m;
        }
        return int(i);
    }
    if (t->node == dummynode) return int(j);
    return unbound_search(t, j);
}

void luaH_resizearray(lua_State* L, Table* t, int nasize) {
    int nsize = t->node == dummynode ? 0 : sizenode(t);
    luaH_resize(L, t, nasize, nsize);
}
