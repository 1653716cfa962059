// The simulated STM32F103ZE board: start-up, clock, heap regions and GPIO.
// UARTs, timers and interrupts live in uarts.cpp, timers.cpp and
// irq.cpp.
#include <pthread.h>
#include <signal.h>
#include "gpio_model.h"
#include "platform.h"
#include "control.h"
#include "port.h"

// The runtime-library binding routes glibc's standard streams through the
// device manager; a build without it keeps glibc's own streams.
extern "C" void kivo_host_bind_stdio(void) __attribute__((weak));

namespace {

constexpr u32 CPU_HZ = 72000000;

// The board's two heap regions: 56 KB of internal RAM below the stack
// reserve, and the 512 KB external SRAM. glibc's malloc stays the host's
// heap; these serve the system's own heap growth and its tests.
constexpr unsigned RAM0_SIZE = 56 * 1024;
constexpr unsigned RAM1_SIZE = 512 * 1024;
alignas(8) u8 ram0[RAM0_SIZE];
alignas(8) u8 ram1[RAM1_SIZE];

struct Region {
    void* start;
    void* end;  // last address, inclusive
};
Region regions[2] = {{ram0, ram0 + RAM0_SIZE - 1}, {ram1, ram1 + RAM1_SIZE - 1}};

// What the cpu module reaches: a model of the board's internal SRAM and
// of its external SRAM, apart from the host's own memory (so a program
// poking the board's RAM cannot damage the simulator). Flash, the
// peripherals and every other address are unmapped here.
struct MemoryModel {
    u32 base;
    u32 size;
    u8* bytes;
};
alignas(4) u8 sram_model[64 * 1024];
alignas(4) u8 ext_sram_model[512 * 1024];
constexpr MemoryModel MEMORY[] = {
    {0x20000000, sizeof sram_model, sram_model},
    {0x68000000, sizeof ext_sram_model, ext_sram_model},
};

u8* model_bytes(u32 addr, unsigned size) {
    for (const MemoryModel& m : MEMORY)
        if (addr >= m.base && addr - m.base <= m.size - size) return m.bytes + (addr - m.base);
    return nullptr;
}

static_assert(+SIM_PULL_NONE == +GPIO_MODEL_PULL_NONE && +SIM_PULL_UP == +GPIO_MODEL_PULL_UP &&
              +SIM_PULL_DOWN == +GPIO_MODEL_PULL_DOWN && +SIM_DRIVE_RELEASE == +GPIO_MODEL_RELEASE);

}  // namespace

extern "C" {

int platform_init(void) {
    if (kivo_host_bind_stdio) kivo_host_bind_stdio();
    // A console peer that goes away must not kill the board on its next send.
    signal(SIGPIPE, SIG_IGN);
    sim::irq_init();

    // GPIO as the board leaves reset: everything a floating input, then
    // port G pin 12 a push-pull output driven high.
    gpio_model_reset();
    gpio_model_op(6, 1u << 12, PLATFORM_IO_PIN_DIR_OUTPUT);
    gpio_model_op(6, 1u << 12, PLATFORM_IO_PIN_SET);

    sim::uart_init();
    sim::timers_init();
    sim::periph_init();
    sim::spi_init();
    sim::tick_start();
    cmn_platform_init();
    return PLATFORM_OK;
}

u32 platform_s_cpu_get_frequency(void) { return CPU_HZ; }

void* platform_s_get_ram_start(unsigned id) { return id < 2 ? regions[id].start : nullptr; }

void* platform_s_get_ram_end(unsigned id) { return id < 2 ? regions[id].end : nullptr; }

// The running thread's stack bounds, asked once per thread.
const void* platform_cpu_stack_limit(void) {
    static thread_local const void* limit = nullptr;
    static thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) limit = addr;
            pthread_attr_destroy(&attr);
        }
    }
    return limit;
}

int platform_cpu_mem_read(u32 addr, unsigned size, u32* value) {
    const u8* p = model_bytes(addr, size);
    if (!p) return PLATFORM_ERR;
    u32 v = 0;
    for (unsigned i = 0; i < size; i++) v |= u32(p[i]) << (8 * i);
    *value = v;
    return PLATFORM_OK;
}

int platform_cpu_mem_write(u32 addr, unsigned size, u32 value) {
    u8* p = model_bytes(addr, size);
    if (!p) return PLATFORM_ERR;
    for (unsigned i = 0; i < size; i++) p[i] = u8(value >> (8 * i));
    return PLATFORM_OK;
}

// GPIO operations: models/model_platform.cpp.

void sim_set_ram_region(unsigned id, void* start, void* end) {
    if (id >= 2) return;
    if (!start && !end) {
        u8* block = id == 0 ? ram0 : ram1;
        const unsigned size = id == 0 ? RAM0_SIZE : RAM1_SIZE;
        regions[id] = {block, block + size - 1};
        return;
    }
    regions[id] = {start, end};
}

void sim_gpio_drive(unsigned port, unsigned pin, int level) { gpio_model_drive(port, pin, level); }

int sim_gpio_output_level(unsigned port, unsigned pin) { return gpio_model_output_level(port, pin); }

int sim_gpio_pull(unsigned port, unsigned pin) { return gpio_model_pull(port, pin); }

int sim_gpio_is_output(unsigned port, unsigned pin) { return gpio_model_is_output(port, pin); }

}  // extern "C"
