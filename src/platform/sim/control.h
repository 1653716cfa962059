// Control interface of the simulated board, for tests and the host program.
// Tests drive the simulated hardware only through these calls: the lines
// of the UARTs, the simulated clock and system tick, the heap regions and
// the levels on the GPIO pins. Nothing above the platform interface knows
// about them.
#pragma once
#include <stddef.h>
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- UART lines -------------------------------------------------------------
// Attaches UART id to host file descriptors: bytes readable on rfd arrive as
// received, sent bytes are written to wfd (either may be -1). Call before
// platform_init for the console (UART 1), or at any time for the others.
// Without an attachment sends are dropped and nothing is received. The
// console's default is unattached, so a unit test that calls platform_init
// never touches the terminal it runs on. Returns 0, or -1 for a bad id.
int sim_uart_attach(unsigned id, int rfd, int wfd);
// Non-zero: the console's line ends go out as LF instead of CR LF (for
// output to a pipe or a file).
void sim_console_lf_only(int on);

// Bytes arrive at once, as from a sender that ignores the receiver: on a
// UART with a receive buffer (the console) each byte goes through the receive
// interrupt into the buffer, the oldest dropped when full; on a UART without
// one each byte lands in the receive register, overwriting a byte nobody read.
// Runs as the interrupt would: held back while interrupts are disabled and
// delivered when they are enabled again.
void sim_uart_feed(unsigned id, const void* bytes, size_t n);

// Bytes wait on the line and are received as the receiver makes room, the
// way a host descriptor is read: nothing is lost however much is queued.
// On a buffered UART they move into the buffer at each platform_idle; a
// UART without a buffer takes them one per polled read.
void sim_uart_queue(unsigned id, const void* bytes, size_t n);
// Bytes still waiting on the line of UART id (queued, not yet received).
size_t sim_uart_queued(unsigned id);

// Called for every byte the system sends on UART id (in the sender's
// context: the main thread), after it is written to the attachment; null
// removes the hook. The hook may call sim_uart_feed/queue to answer.
typedef void (*sim_tx_hook)(unsigned id, u8 byte, void* ctx);
void sim_uart_set_tx_hook(unsigned id, sim_tx_hook fn, void* ctx);

// A capture buffer for what the system sends on UART id (up to 64 KB; the
// oldest bytes are dropped beyond that). Enabling clears it.
void sim_uart_capture(unsigned id, int enable);
// Copies up to max captured bytes to out, removes them from the capture and
// returns how many were copied. A null out with max 0 returns the count.
size_t sim_uart_take(unsigned id, void* out, size_t max);

// ---- Clock and system tick --------------------------------------------------
// Real time (step_us 0, the default): timers count from CLOCK_MONOTONIC and
// the 10 Hz tick is a timer signal. Virtual time (step_us > 0): the clock
// stands still except for sim_clock_advance_us and platform_idle, which
// advances it by step_us instead of sleeping; the tick fires from that clock
// (every 100000 us of it), so time-outs elapse at once and deterministically.
void sim_clock_virtual(u32 step_us);
// Moves the simulated clock forward (in either mode): hardware timers see
// the time pass; in virtual time the ticks due fire before the call returns.
void sim_clock_advance_us(u64 us);
// Microseconds on the simulated clock since an arbitrary origin.
u64 sim_clock_now_us(void);

// Switches the 10 Hz system tick off and on (on after platform_init).
void sim_tick_enable(int on);
// Runs the tick interrupt once, now (held back while interrupts are off).
void sim_tick_fire(void);
// Ticks run since platform_init.
u32 sim_tick_count(void);

// ---- Heap regions -----------------------------------------------------------
// Replaces the bounds of heap region id (0 or 1) that platform_s_get_ram_start
// and platform_s_get_ram_end report; null, null restores the board's regions
// (static blocks of 56 KB and 512 KB).
void sim_set_ram_region(unsigned id, void* start, void* end);

// ---- GPIO pins (the GPIO model) ---------------------------------------------
enum { SIM_PULL_NONE = 0, SIM_PULL_UP = 1, SIM_PULL_DOWN = 2 };
enum { SIM_DRIVE_RELEASE = -1 };
// Drives a pin from outside the chip: 0 low, 1 high, SIM_DRIVE_RELEASE lets
// go. An input reads the external level when driven, else its pull (up 1,
// down 0, floating 0); an output pin reads its own latch.
void sim_gpio_drive(unsigned port, unsigned pin, int level);
// The level the chip puts on a pin: 1/0 for an output, -1 for an input.
int sim_gpio_output_level(unsigned port, unsigned pin);
// The pin's pull setting (SIM_PULL_*), and 1 when it is an output.
int sim_gpio_pull(unsigned port, unsigned pin);
int sim_gpio_is_output(unsigned port, unsigned pin);

// ---- PWM (the PWM model: four channels on one timer) ------------------------
// The signal as the timer makes it: frequency in Hz, counts per period, the
// channel's high counts per period (its compare value) and whether its
// output is on.
u32 sim_pwm_frequency(void);
u32 sim_pwm_period_counts(void);
u32 sim_pwm_pulse(unsigned id);
int sim_pwm_enabled(unsigned id);

// ---- ADC inputs (the ADC model) ---------------------------------------------
// A constant 12-bit level on input ch, or a sequence of n (1 to 256) levels
// taken one per conversion and repeated. Returns 0, or -1 for a bad channel
// or length. Conversions happen on the simulated clock: a sampling request
// completes while the system waits (busy waits call the idle hook), at once
// in virtual time.
int sim_adc_set_value(unsigned ch, u16 value);
int sim_adc_set_sequence(unsigned ch, const u16* values, unsigned n);
// Conversions of input ch so far, and the pacing timer's trigger rate (0
// when sampling on request).
u32 sim_adc_conversions(unsigned ch);
u32 sim_adc_rate(void);

// ---- CAN bus ----------------------------------------------------------------
typedef struct {
    u32 id;
    u8 idtype;  // 0 standard, 1 extended
    u8 len;     // 0 to 8
    u8 data[8];
} sim_can_frame;
// A node of the test's own on the bus: called for each frame the board
// transmits, with its bit rate; returns 1 to acknowledge it. Null removes it.
// Without any node that acknowledges, frames stay in the three transmit
// mailboxes and the fourth send fails.
typedef int (*sim_can_peer)(const sim_can_frame* f, u32 bitrate, void* ctx);
void sim_can_set_peer(sim_can_peer peer, void* ctx);
// A frame from the bus at the sender's bit rate; returns 1 when the board
// took it (its controller set up at that rate), else 0.
int sim_can_inject(const sim_can_frame* f, u32 bitrate);
// Frames waiting in the transmit mailboxes, and the bus statistics.
unsigned sim_can_pending(void);
void sim_can_stats(u32* sent, u32* received, u32* overruns, u32* rate_errors);
// Joins the bus shared by host processes in directory dir (created if
// missing; kivo --can DIR): one datagram socket per board. Null leaves it.
// Returns 0, or -1 with errno set.
int sim_can_join(const char* dir);

// ---- SPI test device (the scriptable device on the SPI bus model) -----------
// Attaches the board's one scriptable device to SPI spi_id with its chip
// select on cs_port/cs_pin (active low; SPI 0 pin PA8 is the card's). While
// selected it answers the scripted words in order (0xFF after them) and logs
// what it receives. Returns 0, or -1 for a bad interface or a taken pin.
int sim_spi_script_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin);
void sim_spi_script_detach(void);
void sim_spi_script_answers(const u32* words, unsigned n);
// Copies up to max received words (the first 64 are kept); returns how many
// were received since the attachment.
unsigned sim_spi_script_received(u32* out, unsigned max);
unsigned sim_spi_script_selections(void);

// ---- Host files behind "/semi" ----------------------------------------------
// Maps the semihosting device onto a host directory (the host program's
// --semi, default the current directory). Returns 0, or -1 when it is not
// a directory that can be opened.
int sim_semi_set_root(const char* dir);

#ifdef __cplusplus
}
#endif

// ---- SD card (the card model on SPI 0, chip select PA8) ---------------------
#ifdef __cplusplus
extern "C" {
#endif
// Card flavours of sim_sd_insert.
enum { SIM_SD_SDHC = 0, SIM_SD_SDSC_V2 = 1, SIM_SD_SDSC_V1 = 2, SIM_SD_MMC = 3 };
// Faults of sim_sd_fault: none; reads never send a data token; the card
// stays busy for ever; written blocks are refused.
enum { SIM_SD_FAULT_NONE = 0, SIM_SD_FAULT_NO_TOKEN = 1, SIM_SD_FAULT_BUSY = 2, SIM_SD_FAULT_REJECT = 3 };
// Puts a card backed by the image file (read and written in place; its
// size in 512-byte sectors is the card's) into the slot, before or after
// platform_init. Returns 0, or -1 when the image cannot be opened.
int sim_sd_insert(const char* image, int flavour);
// Empties the slot and closes the image.
void sim_sd_eject(void);
// Pulls the card out (0) or pushes it back (1) without closing the image;
// a card pushed back starts over as after power-up.
void sim_sd_set_present(int present);
void sim_sd_fault(int fault);
// The card is pulled out while the host sends sector number n (from 0) of
// the writes to come; that sector is not written. -1 never.
void sim_sd_remove_after_writes(int n);
// Copies the last commands the card received (up to 16, oldest first;
// application commands as 0x80 | index) and their arguments; returns how
// many. Either array may be null.
unsigned sim_sd_command_log(u8* cmds, u32* args, unsigned max);
void sim_sd_clear_log(void);
// Stalls SPI interface id (1) or releases it (0): a stalled interface
// never completes an exchange, as a unit without its clock.
void sim_spi_stall(unsigned id, int stalled);

// Words clocked on SPI interface id since platform_init or the last clear.
u32 sim_spi_transfers(unsigned id);
void sim_spi_clear_transfers(unsigned id);
#ifdef __cplusplus
}
#endif
