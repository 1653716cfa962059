// The platform interface: the one contract between the chip-independent
// system and a port. The common layer (common.cpp, common_tmr.cpp, buf.cpp)
// implements the chip-independent half; every port implements the rest,
// including the platform_s_ operations the common layer calls.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u32 pio_type;
typedef u32 spi_data_type;
typedef u32 timer_data_type;
typedef u8 kivo_int_id;
typedef u16 kivo_int_resnum;
typedef void (*kivo_int_c_handler)(kivo_int_resnum resnum);

enum { PLATFORM_ERR = 0, PLATFORM_OK = 1, PLATFORM_UNDERFLOW = -1 };

// Resource counts of this board (the existence checks answer from these).
enum {
    NUM_PIO = 7,
    NUM_PIO_PINS = 16,
    NUM_UART = 5,
    NUM_TIMER = 5,
    NUM_VTIMER = 4,
    NUM_SPI = 2,
    NUM_PWM = 4,
    NUM_ADC = 16,
    NUM_CAN = 1
};

enum {
    CON_UART_ID = 1,   // console UART
    CON_TIMER_ID = 0,  // times the console's escape and line-end waits
    VTMR_FIRST_ID = 32
};

// GPIO operations
enum {
    PLATFORM_IO_PIN_SET = 0,
    PLATFORM_IO_PIN_CLEAR = 1,
    PLATFORM_IO_PIN_GET = 2,
    PLATFORM_IO_PIN_DIR_INPUT = 3,
    PLATFORM_IO_PIN_DIR_OUTPUT = 4,
    PLATFORM_IO_PIN_PULLUP = 5,
    PLATFORM_IO_PIN_PULLDOWN = 6,
    PLATFORM_IO_PIN_NOPULL = 7,
    PLATFORM_IO_PORT_SET_VALUE = 8,
    PLATFORM_IO_PORT_GET_VALUE = 9,
    PLATFORM_IO_PORT_DIR_INPUT = 10,
    PLATFORM_IO_PORT_DIR_OUTPUT = 11
};

enum { PLATFORM_UART_PARITY_EVEN = 0, PLATFORM_UART_PARITY_ODD = 1, PLATFORM_UART_PARITY_NONE = 2 };
enum { PLATFORM_UART_STOPBITS_1 = 0, PLATFORM_UART_STOPBITS_1_5 = 1, PLATFORM_UART_STOPBITS_2 = 2 };

enum {
    PLATFORM_TIMER_OP_START = 0,
    PLATFORM_TIMER_OP_READ = 1,
    PLATFORM_TIMER_OP_SET_CLOCK = 2,
    PLATFORM_TIMER_OP_GET_CLOCK = 3,
    PLATFORM_TIMER_OP_GET_MAX_DELAY = 4,
    PLATFORM_TIMER_OP_GET_MIN_DELAY = 5
};

enum {
    PLATFORM_PWM_OP_START = 0,
    PLATFORM_PWM_OP_STOP = 1,
    PLATFORM_PWM_OP_SET_CLOCK = 2,
    PLATFORM_PWM_OP_GET_CLOCK = 3
};

enum {
    PLATFORM_ADC_GET_MAXVAL = 0,
    PLATFORM_ADC_SET_SMOOTHING = 1,
    PLATFORM_ADC_SET_BLOCKING = 2,
    PLATFORM_ADC_SET_FREERUNNING = 3,
    PLATFORM_ADC_IS_DONE = 4,
    PLATFORM_ADC_OP_SET_TIMER = 5,
    PLATFORM_ADC_OP_SET_CLOCK = 6
};

// ---- System and memory ----------------------------------------------------
int platform_init(void);       // port; ends by calling cmn_platform_init
void cmn_platform_init(void);  // common: console wiring
u32 platform_cpu_get_frequency(void);
u32 platform_s_cpu_get_frequency(void);  // port
int platform_cpu_set_global_interrupts(int status);
int platform_cpu_get_global_interrupts(void);
void* platform_get_first_free_ram(unsigned id);
void* platform_get_last_free_ram(unsigned id);
// The lowest address the running C stack may reach (the port knows its
// bounds), or null when the port cannot tell. The Lua core keeps a margin
// above it so that deep nesting ends in an error instead of a fault.
const void* platform_cpu_stack_limit(void);

// Port: one load or store of size bytes (1, 2 or 4; little-endian) at a
// board address, for the cpu module. PLATFORM_ERR when the board maps
// nothing there; the Cortex-M ports reach the address itself and never
// refuse, the simulator maps a model of the board's SRAM.
int platform_cpu_mem_read(u32 addr, unsigned size, u32* value);
int platform_cpu_mem_write(u32 addr, unsigned size, u32 value);

// Port: the configured bounds of heap region id (null for an id with no
// region); the common layer rounds them (start up to 8, last down to 8 less 8).
void* platform_s_get_ram_start(unsigned id);
void* platform_s_get_ram_end(unsigned id);

// Port: raw interrupt mask primitives (1 = interrupts blocked).
void arm_enable_ints(void);
void arm_disable_ints(void);
int arm_get_int_status(void);

// Port idle hook, called once per turn of every busy wait of the common
// layer: wfi on a Cortex-M, a short sleep on the host.
void platform_idle(void);

// ---- GPIO -------------------------------------------------------------------
int platform_pio_has_port(unsigned port);
int platform_pio_has_pin(unsigned port, unsigned pin);
pio_type platform_pio_op(unsigned port, pio_type pinmask, int op);
// Port: pins of a port that the board keeps for itself (on the STM32 board
// the external SRAM's bus, which holds heap region 1, and the console's
// pins). platform_pio_has_pin refuses them and the port's GPIO operations
// leave them alone. A port without such pins need not define it: the common
// layer's default reserves none.
pio_type platform_s_pio_reserved_pins(unsigned port);

// ---- UART -------------------------------------------------------------------
int platform_uart_exists(unsigned id);
u32 platform_uart_setup(unsigned id, u32 baud, int databits, int parity, int stopbits);
void platform_uart_send(unsigned id, u8 data);
int platform_uart_recv(unsigned id, unsigned timer_id, s32 timeout);
int platform_s_uart_recv(unsigned id, s32 timeout);
// True when the line of UART id has ended for good and holds no more bytes
// (only the host's lines can: a pipe or file at its end). The common layer
// gives a weak default of 0.
int platform_s_uart_ended(unsigned id);
// Called after a byte was taken from UART id's receive buffer: a port whose
// receiver stopped reading the line while the buffer was full goes on
// reading it. The common layer gives a weak default that does nothing.
void platform_s_uart_room(unsigned id);
int cmn_recv_helper(unsigned id, s32 timeout);

// Console break (Ctrl+C while a program runs). While a handler is set, a
// Ctrl+C byte that arrives on the console is kept out of its buffer and
// calls the handler in interrupt context; from then until the handler is
// changed, reads of the console return at once with nothing (-1).
// Setting a handler (or null) clears that state.
void cmn_console_break_set(void (*handler)(void));
int cmn_console_break_pending(void);
// Called by the buffer writer for every received byte: 1 when it was a
// break and must not be stored.
int cmn_console_break_check(unsigned id, u8 byte);

// ---- Timers -----------------------------------------------------------------
int platform_timer_exists(unsigned id);
timer_data_type platform_timer_op(unsigned id, int op, timer_data_type data);
u32 platform_timer_get_diff_us(unsigned id, timer_data_type end, timer_data_type start);
void platform_timer_delay(unsigned id, u32 delay_us);
timer_data_type platform_s_timer_op(unsigned id, int op, timer_data_type data);
void platform_s_timer_delay(unsigned id, u32 delay_us);
void cmn_virtual_timer_cb(void);
// Interrupt support is off in this build: reports so on stderr, returns 0.
int platform_timer_set_match_int(unsigned id, u32 period_us, int type);

// ---- SPI, PWM, CAN ----------------------------------------------------------
int platform_spi_exists(unsigned id);
u32 platform_spi_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits);
// A word is at most 16 bits: PLATFORM_SPI_NO_ANSWER says the interface
// never completed the exchange (a bounded wait ran out) instead of a word.
#define PLATFORM_SPI_NO_ANSWER 0xFFFFFFFFu
spi_data_type platform_spi_send_recv(unsigned id, spi_data_type data);
void platform_spi_select(unsigned id, int is_select);

int platform_pwm_exists(unsigned id);
u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty);
u32 platform_pwm_op(unsigned id, int op, u32 data);

int platform_can_exists(unsigned id);
u32 platform_can_setup(unsigned id, u32 clock);
// PLATFORM_OK when the frame was queued for sending, PLATFORM_ERR when no
// transmit mailbox was free (the frame is not sent).
int platform_can_send(unsigned id, u32 canid, u8 idtype, u8 len, const u8* data);
// PLATFORM_OK with a received frame (len at most 8), PLATFORM_ERR when no
// frame was waiting; the outputs are then left unchanged.
int platform_can_recv(unsigned id, u32* canid, u8* idtype, u8* len, u8* data);

// ---- ADC --------------------------------------------------------------------
int platform_adc_exists(unsigned id);
u32 platform_adc_op(unsigned id, int op, u32 data);
u32 platform_adc_setclock(unsigned id, u32 frequency);
int platform_adc_check_timer_id(unsigned id, unsigned timer_id);
int platform_adc_start_sequence(void);
int platform_adc_update_sequence(void);
void platform_adc_stop(unsigned id);

#ifdef __cplusplus
}
#endif
