// The port's register layer: the operations the STM32 port and its back ends
// need from the chip, each a few register accesses through regs.h. Units are
// addressed by their base address (regs.h); nothing here keeps state.
#pragma once
#include "chip_rates.h"
#include "regs.h"
#include "../board_pins.h"

namespace stm32 {

// The crystal gets this long to start, timed on the core clock (the
// internal 8 MHz oscillator at reset): its typical start-up is 2 ms and
// longer on a cold board, so 50 ms leaves a wide margin before it is taken
// as missing.
constexpr u32 HSI_HZ = 8000000;
constexpr u32 HSE_STARTUP_MS = 50;
// Polls allowed for the other hardware flags the port waits on: generous
// bounds for events that take microseconds.
constexpr u32 READY_POLLS = 100000;

// ---- Reset and clock control, flash, external memory (chip_core.cpp) ------

// 8 MHz crystal, PLL x9 = 72 MHz system clock, AHB and APB2 at 72 MHz, APB1
// at 36 MHz, flash with prefetch and 2 wait states. False when the
// oscillator or the PLL did not start (the clock is then left on the
// internal oscillator). SysTick is left stopped.
bool clock_setup();
void rcc_ahb_enable(u32 bits);
void rcc_apb2_enable(u32 bits);
void rcc_apb1_enable(u32 bits);
// Holds the units of the mask in reset and releases them.
void rcc_apb2_reset(u32 bits);
void rcc_apb1_reset(u32 bits);
// ADC clock = APB2 / 8.
void rcc_adc_clock_div8();

// The external SRAM of the board on FSMC bank 1 region 3 (0x68000000, chip
// select NE3): its address, data and control pins on ports D to G and the
// controller's timing. Runs before the data copy, with the chip on its reset
// clock.
void fsmc_sram_setup();
// The pins of ports D to G (index port - 3) that the external memory bus
// uses; they must keep their alternate function.
extern const u16 fsmc_pins[4];

// ---- Interrupt controller, system tick, system control (chip_core.cpp) ----

void nvic_set_vector_table(u32 base);
// 2 bits of pre-emption priority and 2 bits of sub-priority.
void nvic_priority_grouping_2_2();
// Priority of an external interrupt in the 2/2 grouping, then enable or
// disable it.
void nvic_init(unsigned irq, unsigned preempt, unsigned sub, bool enable);
void nvic_enable(unsigned irq);
void nvic_disable(unsigned irq);
void nvic_clear_pending(unsigned irq);
bool nvic_is_enabled(unsigned irq);
// Priority (0 to 15, the top four bits of the byte) of a system exception.
void scb_set_priority(unsigned exception, unsigned prio);
// Memory-management, bus and usage faults go to their own handlers instead
// of escalating to a hard fault.
void scb_enable_fault_handlers();
// Reload value, priority (0 to 15); counter cleared, interrupt on, counting
// from the processor clock.
void systick_start(u32 reload, unsigned prio);

// ---- GPIO, AFIO (chip_io.cpp) ---------------------------------------------

// Gives every pin of the 16-bit mask the 4-bit configuration cfg
// (gpio::CFG_*); the other pins keep theirs.
void gpio_init(unsigned port, u32 mask, u32 cfg);
// Input with pull-up (up) or pull-down: the configuration and the output
// latch that selects the resistor.
void gpio_init_pull(unsigned port, u32 mask, bool up);
void gpio_set_bits(unsigned port, u32 mask);
void gpio_reset_bits(unsigned port, u32 mask);
void gpio_write(unsigned port, u32 value);
u32 gpio_read_input(unsigned port);
u32 gpio_read_output(unsigned port);
// The 4-bit configuration of one pin (for tests and checks).
u32 gpio_pin_config(unsigned port, unsigned pin);
// CAN1 receive on PB8, transmit on PB9.
void afio_remap_can1_pb8_pb9();

// ---- USART (chip_io.cpp) --------------------------------------------------

struct UsartSettings {
    u32 baud;
    bool nine_bits;  // word length 9 (the parity bit, when on, is part of the word)
    bool parity;     // parity on
    bool odd;        // odd parity (with parity on)
    bool two_stop;   // 2 stop bits, else 1
};

// Programs the frame, the divisor for the unit's bus clock, receiver and
// transmitter on, no flow control; the unit stays disabled. Returns the
// baud rate the divisor gives (0 for a baud of 0, which leaves the divisor
// as it was).
u32 usart_init(u32 base, u32 bus_hz, const UsartSettings& s);
void usart_enable(u32 base, bool on);
void usart_rx_interrupt(u32 base, bool on);
bool usart_rx_ready(u32 base);  // a byte waits in the data register
bool usart_tx_empty(u32 base);  // the transmitter takes a byte
void usart_send(u32 base, u8 data);
// Reading the data register clears the receive flag and its interrupt.
u32 usart_receive(u32 base);

// ---- Timers (chip_units.cpp) ----------------------------------------------

// Time base: prescaler, auto-reload, up or down counting, no clock division,
// repetition 0; the prescaler is loaded at once by an update event.
void tim_time_base(u32 base, u32 prescaler, u32 period, bool down);
void tim_enable(u32 base, bool on);
void tim_set_counter(u32 base, u32 value);
u32 tim_counter(u32 base);
u32 tim_prescaler(u32 base);
u32 tim_period(u32 base);
// Trigger output on the update event (to start the converter).
void tim_trigger_on_update(u32 base);
// PWM mode 1 on compare channel ch (0 to 3) with the given pulse, high
// polarity, idle state set, complementary output off; the channel's output
// enable is left as it was. Compare preload on.
void tim_pwm_channel(u32 base, unsigned ch, u32 pulse);
void tim_channel_output(u32 base, unsigned ch, bool on);
void tim_auto_reload_preload(u32 base, bool on);
// Main output enable of an advanced timer (TIM1, TIM8).
void tim_main_output(u32 base, bool on);

// ---- SPI (chip_units.cpp) ---------------------------------------------------

struct SpiSettings {
    bool master;
    bool sixteen_bits;
    bool cpol;            // clock idle high
    bool cpha;            // capture on the second edge
    u32 prescaler_index;  // 0 to 7: bus clock / 2^(index + 1)
};
// Full duplex, software slave select, MSB first, CRC polynomial 7 (CRC
// off); the unit is disabled while it is programmed and enabled after.
void spi_init(u32 base, const SpiSettings& s);
void spi_enable(u32 base, bool on);
// Sends one word and returns the word received meanwhile; false when the
// receive flag never came (the unit is not running).
bool spi_transfer(u32 base, u32 out, u32* in);

// ---- bxCAN (chip_units.cpp) ---------------------------------------------------

// Leaves sleep, enters initialisation, programs the options (all off) and the
// bit timing, returns to normal mode. False when the unit did not
// acknowledge a mode change.
bool can_init(u32 base, u32 prescaler, u32 bs1_tq, u32 bs2_tq, u32 sjw_tq);
// Filter bank 0: 32-bit identifier and mask 0 (every frame) into FIFO 0.
void can_accept_all(u32 base);
// Queues a data frame in a free transmit mailbox; false when all three are
// full.
bool can_transmit(u32 base, u32 id, bool extended, u8 len, const u8* data);
// Frames waiting in receive FIFO 0.
unsigned can_pending(u32 base);
// Reads the frame at the head of FIFO 0 and releases it.
void can_receive(u32 base, u32* id, bool* extended, u8* len, u8* data);

// ---- ADC and DMA (chip_units.cpp) ---------------------------------------------

// Independent mode, scan on, single conversion, right-aligned, converter on;
// the calibration reset and the calibration, each awaited. False when the
// converter never finished one of them.
bool adc_init(u32 base);
// Regular sequence: channel of each rank, the shortest sample time, length.
void adc_sequence(u32 base, const u8* channels, unsigned len);
// Trigger source (adc::EXTSEL_*) and whether the trigger is on.
void adc_trigger(u32 base, u32 extsel, bool on);
// Starts one conversion sequence by software.
void adc_software_start(u32 base);
void adc_enable(u32 base, bool on);
void adc_dma_requests(u32 base, bool on);

// DMA1 channel ch: peripheral to memory, circular, 16-bit items, memory
// address incremented, low priority; enabled with its transfer-complete
// interrupt.
void dma_peripheral_to_memory(unsigned ch, u32 peripheral, u32 memory, u32 count);
void dma_enable(unsigned ch, bool on);
void dma_transfer_complete_interrupt(unsigned ch, bool on);
bool dma_transfer_complete(unsigned ch);
void dma_clear_transfer_complete(unsigned ch);

}  // namespace stm32
