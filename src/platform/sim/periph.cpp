// PWM, ADC and CAN of the simulated board, on the shared device models.
//
// The converter's end-of-sequence interrupt is a line of the simulated
// interrupt controller (IRQ_ADC), raised from the idle hook when a sequence
// is due on the simulated clock. The CAN bus between host processes is a
// directory of unix datagram sockets, one per board ("node-<pid>"), each
// beside a file ("rate-<pid>") holding the bit rate its controller is set
// up at (0 while it is not): a frame goes to every other socket there, and
// counts as acknowledged only when a board set up at the sender's bit rate
// took it, as on a real bus, where only such a node can acknowledge.
#include <dirent.h>
#include <stddef.h>
#include <stdlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "adc_model.h"
#include "can_model.h"
#include "kivo_adc.h"
#include "model_platform.h"
#include "pwm_model.h"
#include "control.h"
#include "port.h"
#include "spi_script.h"

static_assert(sizeof(sim_can_frame) == sizeof(can_model_frame));
static_assert(offsetof(sim_can_frame, data) == offsetof(can_model_frame, data));

namespace sim {
namespace {

// ---- CAN bus over a directory of datagram sockets ---------------------------

struct BusPacket {
    u32 magic;
    u32 bitrate;
    can_model_frame frame;
};
constexpr u32 BUS_MAGIC = 0x4B43414E;  // "KCAN"

int bus_fd = -1;
char bus_dir[sizeof(sockaddr_un{}.sun_path) - 24];
char bus_self[sizeof(sockaddr_un{}.sun_path)];

sim_can_peer test_peer = nullptr;
void* test_peer_ctx = nullptr;

bool fill_addr(sockaddr_un& a, const char* dir, const char* name) {
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    return snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", dir, name) < int(sizeof a.sun_path);
}

// "<bus>/rate-<pid>" for the node named "node-<pid>".
bool rate_path(char* out, size_t size, const char* node) {
    return snprintf(out, size, "%s/rate-%s", bus_dir, node + 5) < int(size);
}

// The bit rate a node's file holds; 0 (not set up) when it has none. The
// files are the host's, reached past the runtime library's streams (which
// are the board's device manager).
u32 node_rate(const char* node) {
    char path[sizeof bus_self + 8];
    if (!rate_path(path, sizeof path, node)) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? u32(strtoul(text, nullptr, 10)) : 0;
}

char self_node[32];

// Publishes this board's bit rate: written beside and renamed over the old
// file, so a sender never reads half a number.
void bus_publish_rate(u32 rate) {
    if (bus_fd < 0) return;
    char path[sizeof bus_self + 8], tmp[sizeof bus_self + 16];
    if (!rate_path(path, sizeof path, self_node)) return;
    snprintf(tmp, sizeof tmp, "%s.new", path);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[16];
    const int len = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(rate));
    const bool ok = write(fd, text, size_t(len)) == len;
    close(fd);
    if (ok) rename(tmp, path);
}

int bus_offer(const can_model_frame* f, u32 bitrate) {
    if (bus_fd < 0) return 0;
    DIR* d = opendir(bus_dir);
    if (!d) return 0;
    const BusPacket pkt = {BUS_MAGIC, bitrate, *f};
    int acked = 0;
    while (const dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "node-", 5) != 0) continue;
        sockaddr_un a;
        if (!fill_addr(a, bus_dir, e->d_name) || !strcmp(a.sun_path, bus_self)) continue;
        // Sent to every node (one at another rate counts the frame as a
        // rate error); acknowledged only by one at this rate.
        const bool same_rate = node_rate(e->d_name) == bitrate;
        if (sendto(bus_fd, &pkt, sizeof pkt, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
            ssize_t(sizeof pkt)) {
            if (same_rate) acked = 1;
        } else if (errno == ECONNREFUSED || errno == ENOENT) {
            unlink(a.sun_path);  // a board that went away without leaving
            char path[sizeof bus_self + 8];
            if (rate_path(path, sizeof path, e->d_name)) unlink(path);
        }
    }
    closedir(d);
    return acked;
}

// The wire: the test's peer first (in-process tests), then the other boards.
int wire(const can_model_frame* f, u32 bitrate, void*) {
    int acked = 0;
    if (test_peer) acked |= test_peer(reinterpret_cast<const sim_can_frame*>(f), bitrate, test_peer_ctx);
    acked |= bus_offer(f, bitrate);
    return acked;
}

void bus_receive() {
    if (bus_fd < 0) return;
    BusPacket pkt;
    while (recv(bus_fd, &pkt, sizeof pkt, MSG_DONTWAIT) == ssize_t(sizeof pkt))
        if (pkt.magic == BUS_MAGIC) can_model_deliver(&pkt.frame, pkt.bitrate);
}

void bus_leave() {
    if (bus_fd < 0) return;
    close(bus_fd);
    unlink(bus_self);
    char path[sizeof bus_self + 8];
    if (rate_path(path, sizeof path, self_node)) unlink(path);
    bus_fd = -1;
}

}  // namespace

void periph_init(void) {
    pwm_model_reset();
    adc_model_reset();
    can_model_reset();
    can_model_set_wire(wire, nullptr);
    adc_init_dev_state(0);
    for (unsigned ch = 0; ch < NUM_ADC; ch++) adc_init_ch_state(ch);
}

u64 periph_idle(void) {
    bus_receive();
    can_model_retry();
    const u64 now = clock_ns();
    if (adc_model_due(now)) irq_raise(IRQ_ADC);
    return adc_model_wait_ns(clock_ns());
}

void adc_isr(void) { adc_model_run(clock_ns()); }

}  // namespace sim

using namespace sim;

extern "C" {

// PWM, ADC and CAN sending and receiving: models/model_platform.cpp.
u64 model_port_time_ns(void) { return clock_ns(); }
void model_port_can_poll(void) { bus_receive(); }

// ---- PWM --------------------------------------------------------------------

u32 sim_pwm_frequency(void) { return pwm_model_frequency(); }
u32 sim_pwm_period_counts(void) { return pwm_model_period_counts(); }
u32 sim_pwm_pulse(unsigned id) { return pwm_model_pulse(id); }
int sim_pwm_enabled(unsigned id) { return pwm_model_enabled(id); }

// ---- ADC back end -----------------------------------------------------------

int sim_adc_set_value(unsigned ch, u16 value) { return adc_model_set_value(ch, value); }
int sim_adc_set_sequence(unsigned ch, const u16* values, unsigned n) { return adc_model_set_sequence(ch, values, n); }
u32 sim_adc_conversions(unsigned ch) { return adc_model_conversions(ch); }
u32 sim_adc_rate(void) { return adc_model_rate(); }

// ---- CAN --------------------------------------------------------------------

u32 platform_can_setup(unsigned, u32 clock) {
    const u32 rate = can_model_setup(clock);
    bus_publish_rate(rate);
    return rate;
}

void sim_can_set_peer(sim_can_peer peer, void* ctx) {
    test_peer = peer;
    test_peer_ctx = ctx;
}

int sim_can_inject(const sim_can_frame* f, u32 bitrate) {
    return can_model_deliver(reinterpret_cast<const can_model_frame*>(f), bitrate);
}

unsigned sim_can_pending(void) { return can_model_pending(); }

void sim_can_stats(u32* sent, u32* received, u32* overruns, u32* rate_errors) {
    const can_model_stats* s = can_model_get_stats();
    if (sent) *sent = s->sent;
    if (received) *received = s->received;
    if (overruns) *overruns = s->overruns;
    if (rate_errors) *rate_errors = s->rate_errors;
}

int sim_can_join(const char* dir) {
    bus_leave();
    if (!dir) return 0;
    if (strlen(dir) >= sizeof bus_dir) {
        errno = ENAMETOOLONG;
        return -1;
    }
    mkdir(dir, 0777);  // may exist: the other boards made it
    strcpy(bus_dir, dir);
    char name[32];
    snprintf(name, sizeof name, "node-%ld", long(getpid()));
    sockaddr_un a;
    if (!fill_addr(a, bus_dir, name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    unlink(a.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    strcpy(bus_self, a.sun_path);
    strcpy(self_node, name);
    bus_fd = fd;
    bus_publish_rate(can_model_bitrate());
    static bool leave_at_exit = false;
    if (!leave_at_exit) atexit([] { bus_leave(); });
    leave_at_exit = true;
    return 0;
}

// ---- SPI test device --------------------------------------------------------

int sim_spi_script_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin) {
    return spi_script_attach(spi_id, cs_port, cs_pin);
}
void sim_spi_script_detach(void) { spi_script_detach(); }
void sim_spi_script_answers(const u32* words, unsigned n) { spi_script_answers(words, n); }
unsigned sim_spi_script_received(u32* out, unsigned max) { return spi_script_received(out, max); }
unsigned sim_spi_script_selections(void) { return spi_script_selections(); }

}  // extern "C"
