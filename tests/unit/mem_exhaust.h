// Running code with the heap exhausted: forbids the process any further
// data memory (RLIMIT_DATA covers brk and private mappings, not the stack),
// then takes every block the allocator still hands out, so the next malloc
// or realloc of the code under test fails. release() gives it all back and
// restores the limit. Not usable under AddressSanitizer, whose allocator
// aborts instead of failing.
#pragma once
#include <stdlib.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_TEST_NO_EXHAUST 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_TEST_NO_EXHAUST 1
#endif
#endif

class MemExhaust {
public:
    MemExhaust() = default;
    MemExhaust(const MemExhaust&) = delete;
    MemExhaust& operator=(const MemExhaust&) = delete;
    ~MemExhaust() { release(); }

    void exhaust() {
        if (active_) return;
        getrlimit(RLIMIT_DATA, &saved_);
        rlimit lim = saved_;
        lim.rlim_cur = 4096;  // 0 would mean "no limit" to the kernel's workaround for debuggers
        setrlimit(RLIMIT_DATA, &lim);
        active_ = true;
        // Largest blocks first, then every smaller size down to one byte,
        // so no free chunk of any size class is left behind.
        for (size_t size = size_t(1) << 24; size >= sizeof(void*); size /= 2) take(size);
        for (size_t size = 512; size >= 1; size--) take(size);
    }

    void release() {
        if (!active_) return;
        while (held_) {
            void* next = *static_cast<void**>(held_);
            free(held_);
            held_ = next;
        }
        setrlimit(RLIMIT_DATA, &saved_);
        active_ = false;
    }

private:
    void take(size_t size) {
        if (size < sizeof(void*)) size = sizeof(void*);
        while (void* p = malloc(size)) {
            *static_cast<void**>(p) = held_;
            held_ = p;
        }
    }

    void* held_ = nullptr;
    bool active_ = false;
    rlimit saved_{};
};
