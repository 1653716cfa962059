// The STM32 port run on the host against the register model: start-up, the
// rates it programs, the register effects of GPIO, UART, timer, SPI, PWM and
// CAN operations, and the interrupt paths (UART receive, tick, end of an ADC
// sequence).
#include <gtest/gtest.h>
#include <string.h>
#include "buf.h"
#include "kivo_adc.h"
#include "platform.h"
#include "platform_conf.h"
#include "reg_model.h"
#include "stm32/port.h"
#include "term.h"
#include "xmodem.h"

using namespace stm32;

// ---- What the port needs from the rest of the system -----------------------

namespace {
unsigned disk_ticks;
unsigned eos_steps;
unsigned sequence_updates;
kivo_adc_ch_state ch_states[NUM_ADC];
kivo_adc_dev_state dev_state;
}  // namespace

extern "C" {
extern volatile u32 vtmr_counters[NUM_VTIMER];

// The console device's hooks (genstd.h, which needs the firmware's C library).
void std_set_send_func(void (*)(int fd, char c)) {}
void std_set_get_func(int (*)(s32 timeout)) {}
int std_take_lookahead(void) { return -1; }
void xmodem_init(p_xm_send_func, p_xm_recv_func) {}
void term_init(unsigned, unsigned, p_term_out, p_term_in, p_term_translate) {}

void disk_timerproc(void) { disk_ticks++; }

// The ADC engine, reduced to its records and a count of its steps.
kivo_adc_ch_state* adc_get_ch_state(unsigned id) { return &ch_states[id]; }
kivo_adc_dev_state* adc_get_dev_state(unsigned) { return &dev_state; }
// As the engine's: each channel's initialisation sets the converter's
// clock to sampling on request.
void adc_init_ch_state(unsigned id) {
    ch_states[id].id = id;
    ch_states[id].blocking = 1;
    platform_adc_setclock(id, 0);
}
void adc_update_dev_sequence(unsigned) {
    sequence_updates++;
    unsigned n = 0;
    for (unsigned ch = 0; ch < NUM_ADC; ch++)
        if (dev_state.ch_active & (1u << ch)) dev_state.ch_state[n++] = &ch_states[ch];
    dev_state.seq_len = u8(n);
    platform_adc_update_sequence();
}
int adc_end_of_sequence(void) {
    eos_steps++;
    return dev_state.running && !dev_state.clocked;
}
}  // extern "C"

namespace {

u32 rd(u32 base, u32 off) { return regmodel::peek(base + off); }

// Configuration nibble of one pin.
u32 pin_cfg(unsigned port, unsigned pin) { return gpio_pin_config(port, pin); }

class Stm32Port : public ::testing::Test {
protected:
    void SetUp() override {
        regmodel::reset();
        disk_ticks = eos_steps = sequence_updates = 0;
        memset(ch_states, 0, sizeof ch_states);
        memset(&dev_state, 0, sizeof dev_state);
    }
    void TearDown() override {
        // Whatever a test asked for, the port stayed inside the units.
        EXPECT_TRUE(regmodel::stray_accesses().empty()) << std::hex << regmodel::stray_accesses().front();
        EXPECT_EQ(regmodel::adc_stray_conversions(), 0u);
        // ... and touched none of them while its clock was off.
        EXPECT_TRUE(regmodel::unclocked_accesses().empty())
            << regmodel::unclocked_accesses().size() << " accesses, the first at 0x" << std::hex
            << regmodel::unclocked_accesses().front();
    }
    void boot() { ASSERT_EQ(platform_init(), PLATFORM_OK); }
};

// ---- Start-up -------------------------------------------------------------------

TEST_F(Stm32Port, StartUpProgramsClocksInterruptsPinsAndTick) {
    // Ports D to G as the reset handler leaves them: the external memory bus.
    fsmc_sram_setup();
    const u32 pd_crl = rd(gpio_base(3), gpio::CRL), pf_crh = rd(gpio_base(5), gpio::CRH);
    boot();

    const u32 cfgr = rd(RCC, rcc::CFGR);
    EXPECT_EQ(cfgr & rcc::PLLMUL_MASK, rcc::pllmul(9));
    EXPECT_TRUE(cfgr & rcc::PLLSRC_HSE);
    EXPECT_EQ(cfgr & rcc::PPRE1_MASK, rcc::PPRE1_DIV2);
    EXPECT_EQ(cfgr & (rcc::PPRE2_MASK | rcc::HPRE_MASK), 0u);
    EXPECT_EQ(cfgr & rcc::SW_MASK, rcc::SW_PLL);
    EXPECT_EQ(cfgr & rcc::ADCPRE_MASK, rcc::ADCPRE_DIV8);
    EXPECT_EQ(rd(FLASH_IF, flash::ACR) & (flash::LATENCY_MASK | flash::PRFTBE), flash::PRFTBE | 2u);
    EXPECT_EQ(platform_cpu_get_frequency(), 72000000u);

    EXPECT_EQ(rd(SCB, scb::VTOR), 0x08000000u);
    EXPECT_EQ(rd(SCB, scb::AIRCR) & scb::PRIGROUP_MASK, 5u << 8);
    for (unsigned irq : {irq::USART1, irq::USART2, irq::USART3}) EXPECT_TRUE(nvic_is_enabled(irq)) << irq;
    EXPECT_FALSE(nvic_is_enabled(irq::DMA1_CHANNEL1));
    EXPECT_EQ((rd(NVIC, nvic::ipr(irq::DMA1_CHANNEL1)) >> 24) & 0xFF, 0x70u);  // pre-emption 1, sub 3
    const u32 faults = scb::MEMFAULTENA | scb::BUSFAULTENA | scb::USGFAULTENA;
    EXPECT_EQ(rd(SCB, scb::SHCSR) & faults, faults);

    // Ports A to C all input floating except the UART pins in use.
    EXPECT_EQ(pin_cfg(0, 2), gpio::CFG_AF_PP_50MHZ);  // console transmit
    EXPECT_EQ(pin_cfg(0, 3), gpio::CFG_IN_FLOATING);
    EXPECT_EQ(pin_cfg(0, 9), gpio::CFG_AF_PP_50MHZ);  // UART 0 transmit: fault markers
    for (unsigned port = 0; port < 3; port++)
        for (unsigned pin = 0; pin < 16; pin++) {
            if (port == 0 && (pin == 2 || pin == 9)) continue;
            EXPECT_EQ(pin_cfg(port, pin), gpio::CFG_IN_FLOATING) << port << " " << pin;
        }
    EXPECT_EQ(rd(gpio_base(3), gpio::CRL), pd_crl);
    EXPECT_EQ(rd(gpio_base(5), gpio::CRH), pf_crh);
    EXPECT_EQ(pin_cfg(6, 12), gpio::CFG_OUT_PP_50MHZ);
    EXPECT_TRUE(rd(gpio_base(6), gpio::ODR) & bit(12));

    // Console: 36 MHz / 57600, receive interrupt on; UART 0 set up, polled.
    EXPECT_EQ(rd(USART2, usart::BRR), 625u);
    const u32 on = usart::UE | usart::TE | usart::RE;
    EXPECT_EQ(rd(USART2, usart::CR1) & (on | usart::RXNEIE), on | usart::RXNEIE);
    EXPECT_EQ(rd(USART1, usart::BRR), 1250u);
    EXPECT_EQ(rd(USART1, usart::CR1) & (on | usart::RXNEIE), on);
    EXPECT_EQ(buf_get_size(BUF_ID_UART, CON_UART_ID), 128u);

    for (unsigned id = 0; id < NUM_TIMER; id++) {
        EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0), 50000u) << id;
        EXPECT_EQ(rd(timer_base[id], tim::PSC), 1439u) << id;
        EXPECT_TRUE(rd(timer_base[id], tim::CR1) & tim::CEN) << id;
    }
    EXPECT_EQ(rd(SYSTICK, systick::RVR), 7199999u);
    EXPECT_EQ(rd(SYSTICK, systick::CSR), systick::ENABLE | systick::TICKINT | systick::CLKSOURCE_CPU);
    EXPECT_EQ(rd(SCB, scb::SHPR3) >> 24, 0xF0u);  // lowest priority
}

// The receivers and interrupts of the buffered UARTs (the console, the RPC
// link) come on only once their buffers exist; no other UART gets a receive
// interrupt.
TEST_F(Stm32Port, ConsoleBufferExistsBeforeItsReceiver) {
    int receiver_on_without_buffer = 0, other_rx_interrupts = 0;
    regmodel::set_write_hook([&](u32 addr, u32 value) {
        for (unsigned id = 0; id < NUM_UART; id++) {
            if (addr != usart_base[id] + usart::CR1) continue;
            const bool buffered = id == CON_UART_ID || id == KIVO_RPC_UART_ID;
            const u32 receiving = id == CON_UART_ID ? usart::UE | usart::RE | usart::RXNEIE : usart::RXNEIE;
            if (buffered && (value & receiving) && !buf_is_enabled(BUF_ID_UART, id)) receiver_on_without_buffer++;
            if (!buffered && (value & usart::RXNEIE)) other_rx_interrupts++;
        }
    });
    boot();
    for (unsigned id = 0; id < NUM_UART; id++) platform_uart_setup(id, 9600, 8, PLATFORM_UART_PARITY_NONE, 0);
    EXPECT_EQ(receiver_on_without_buffer, 0);
    EXPECT_EQ(other_rx_interrupts, 0);
    EXPECT_TRUE(rd(USART2, usart::CR1) & usart::RXNEIE);  // the console keeps its interrupt
}

// A missing crystal is waited for by time (tens of milliseconds on the
// core's 8 MHz reset clock, however fast the polls), then reported on the
// console at 57600 baud from the internal oscillator; the board then idles
// without touching a unit whose clock is off.
TEST_F(Stm32Port, StartUpReportsAMissingCrystalOnTheConsoleAndHalts) {
    for (u32 step : {8u, 64u, 4096u}) {
        regmodel::reset();
        regmodel::set_hse_starts(false);
        regmodel::set_systick_step(step);
        EXPECT_EQ(platform_init(), PLATFORM_ERR);
        EXPECT_GE(regmodel::systick_cycles(), 8000u * 20) << step;  // 20 ms at 8 MHz
        EXPECT_LE(regmodel::systick_cycles(), 8000u * 200) << step;
        EXPECT_EQ(rd(SYSTICK, systick::CSR) & systick::ENABLE, 0u);  // left stopped
    }
    EXPECT_EQ(rd(RCC, rcc::CFGR) & rcc::SW_MASK, 0u);  // still on the internal oscillator
    EXPECT_EQ(rd(USART2, usart::BRR), 139u);           // 8 MHz / 57600
    EXPECT_NE(regmodel::uart_sent(USART2).find("crystal (HSE) did not start"), std::string::npos)
        << regmodel::uart_sent(USART2);
    EXPECT_EQ(pin_cfg(0, 2), gpio::CFG_AF_PP_50MHZ);
    EXPECT_EQ(rd(USART1, usart::CR1), 0u);  // nothing else was started
    EXPECT_EQ(rd(ADC1, adc::CR2), 0u);
    for (int i = 0; i < 3; i++) platform_idle();
}

// A crystal that takes 10 ms, five times its typical start-up, is waited for.
TEST_F(Stm32Port, StartUpWaitsForASlowCrystal) {
    regmodel::set_hse_starts(false);
    // The oscillator reports ready once 10 ms of core cycles have passed.
    regmodel::set_read_hook([](u32 addr) {
        if (addr == RCC + rcc::CR && regmodel::systick_cycles() >= 80000) regmodel::set_hse_starts(true);
    });
    boot();
    EXPECT_EQ(rd(RCC, rcc::CFGR) & rcc::SW_MASK, rcc::SW_PLL);
    regmodel::set_read_hook(nullptr);
}

// ---- Hardware timers --------------------------------------------------------------

TEST_F(Stm32Port, TimerClockIsTheNearestReachableRate) {
    boot();
    const struct {
        u32 asked, got, psc;
    } cases[] = {
        {1000, 1098, 65535},  // below the slowest rate: clamped, not wrapped to 11138
        {11138, 11138, 6463},
        {72000000, 72000000, 0},
        {100000000, 72000000, 0},
        {50000, 50000, 1439},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_SET_CLOCK, c.asked), c.got) << c.asked;
        EXPECT_EQ(rd(TIM3, tim::PSC), c.psc) << c.asked;
        EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_GET_CLOCK, 0), c.got) << c.asked;
    }
    // 0 Hz is refused and changes nothing.
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_SET_CLOCK, 0), 0u);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_GET_CLOCK, 0), 50000u);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_GET_MAX_DELAY, 0), 1310700u);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_GET_MIN_DELAY, 0), 20u);
    EXPECT_EQ(platform_s_timer_op(5, PLATFORM_TIMER_OP_SET_CLOCK, 1000), 0u);  // no such timer
}

TEST_F(Stm32Port, TimerStartClearsAndDelaysEndPastTheCounterRange) {
    boot();
    regmodel::poke(TIM2 + tim::CNT, 1234);
    EXPECT_EQ(platform_timer_op(1, PLATFORM_TIMER_OP_START, 0), 0u);
    EXPECT_EQ(rd(TIM2, tim::CNT), 0u);
    EXPECT_EQ(platform_timer_op(1, PLATFORM_TIMER_OP_READ, 0), 1u);  // the model counts per read

    regmodel::set_counter_step(7);
    platform_s_timer_delay(1, 1000);  // 50 counts at 50 kHz
    EXPECT_GE(rd(TIM2, tim::CNT), 50u);
    regmodel::set_counter_step(4099);
    platform_s_timer_delay(1, 3000000);  // 150000 counts: beyond 16 bits, still ends
    platform_timer_delay(1, 3000000);    // split by the common layer
    platform_s_timer_delay(1, 1310700);  // exactly 65535 counts
}

// ---- GPIO -------------------------------------------------------------------------

TEST_F(Stm32Port, GpioOperationsActOnTheirRegisters) {
    boot();
    const unsigned B = 1;
    EXPECT_EQ(platform_pio_op(B, 0x0300, PLATFORM_IO_PIN_SET), 1u);
    EXPECT_EQ(rd(gpio_base(B), gpio::ODR), 0x0300u);
    EXPECT_EQ(platform_pio_op(B, 0x0100, PLATFORM_IO_PIN_CLEAR), 1u);
    EXPECT_EQ(rd(gpio_base(B), gpio::ODR), 0x0200u);

    EXPECT_EQ(platform_pio_op(B, 0x0101, PLATFORM_IO_PIN_DIR_OUTPUT), 1u);
    EXPECT_EQ(pin_cfg(B, 0), gpio::CFG_OUT_PP_50MHZ);
    EXPECT_EQ(pin_cfg(B, 8), gpio::CFG_OUT_PP_50MHZ);
    EXPECT_EQ(pin_cfg(B, 9), gpio::CFG_IN_FLOATING);
    EXPECT_EQ(platform_pio_op(B, 0x0001, PLATFORM_IO_PIN_DIR_INPUT), 1u);
    EXPECT_EQ(pin_cfg(B, 0), gpio::CFG_IN_FLOATING);

    // Pulls: input with pull, the latch choosing the resistor.
    EXPECT_EQ(platform_pio_op(B, 0x0010, PLATFORM_IO_PIN_PULLUP), 1u);
    EXPECT_EQ(pin_cfg(B, 4), gpio::CFG_IN_PULL);
    EXPECT_TRUE(rd(gpio_base(B), gpio::ODR) & 0x0010);
    EXPECT_EQ(platform_pio_op(B, 0x0010, PLATFORM_IO_PIN_GET), 1u);  // pulled up
    EXPECT_EQ(platform_pio_op(B, 0x0010, PLATFORM_IO_PIN_PULLDOWN), 1u);
    EXPECT_FALSE(rd(gpio_base(B), gpio::ODR) & 0x0010);
    EXPECT_EQ(platform_pio_op(B, 0x0010, PLATFORM_IO_PIN_GET), 0u);
    EXPECT_EQ(platform_pio_op(B, 0x0010, PLATFORM_IO_PIN_NOPULL), 1u);
    EXPECT_EQ(pin_cfg(B, 4), gpio::CFG_IN_FLOATING);

    regmodel::drive_inputs(B, 0x00C0, 0x0040);
    EXPECT_EQ(platform_pio_op(B, 0x0080, PLATFORM_IO_PIN_GET), 0u);
    EXPECT_EQ(platform_pio_op(B, 0x00C0, PLATFORM_IO_PIN_GET), 1u);  // any pin of the mask

    EXPECT_EQ(platform_pio_op(B, 0x1234, PLATFORM_IO_PORT_SET_VALUE), 1u);
    EXPECT_EQ(rd(gpio_base(B), gpio::ODR), 0x1234u);
    EXPECT_EQ(platform_pio_op(B, 1, PLATFORM_IO_PORT_GET_VALUE), 0x1234u);  // the latch
    EXPECT_EQ(platform_pio_op(B, 0, PLATFORM_IO_PORT_GET_VALUE), 0x0040u);  // the pin levels
    EXPECT_EQ(platform_pio_op(B, 0, PLATFORM_IO_PORT_DIR_OUTPUT), 1u);
    EXPECT_EQ(rd(gpio_base(B), gpio::CRL), 0x33333333u);
    EXPECT_EQ(rd(gpio_base(B), gpio::CRH), 0x33333333u);
    EXPECT_EQ(platform_pio_op(B, 0, PLATFORM_IO_PORT_GET_VALUE), 0x1234u);  // outputs read their latch
    EXPECT_EQ(platform_pio_op(B, 0, PLATFORM_IO_PORT_DIR_INPUT), 1u);
    EXPECT_EQ(rd(gpio_base(B), gpio::CRH), 0x44444444u);

    EXPECT_EQ(platform_pio_op(B, 1, 12), 0u);                   // unknown operation
    EXPECT_EQ(platform_pio_op(7, 1, PLATFORM_IO_PIN_SET), 0u);  // no port 7: no register touched
}

// The led module's pins PB8 to PB15: led.led(0x01, 1) drives PB8 high and
// leaves the other pins of the range as they were.
TEST_F(Stm32Port, LedPinsThroughThePinOperations) {
    boot();
    platform_pio_op(1, 0x0200, PLATFORM_IO_PIN_PULLUP);
    platform_pio_op(1, 0x0100, PLATFORM_IO_PIN_DIR_OUTPUT);
    platform_pio_op(1, 0x0100, PLATFORM_IO_PIN_SET);
    EXPECT_EQ(pin_cfg(1, 8), gpio::CFG_OUT_PP_50MHZ);
    EXPECT_EQ(pin_cfg(1, 9), gpio::CFG_IN_PULL);
    EXPECT_EQ(platform_pio_op(1, 0x0100, PLATFORM_IO_PIN_GET), 1u);
    platform_pio_op(1, 0x0100, PLATFORM_IO_PIN_CLEAR);
    EXPECT_EQ(platform_pio_op(1, 0x0100, PLATFORM_IO_PIN_GET), 0u);
}

// The external memory bus and the console pins are refused and kept.
TEST_F(Stm32Port, BoardPinsAreKeptFromPrograms) {
    fsmc_sram_setup();
    boot();
    EXPECT_EQ(platform_pio_has_pin(3, 0), 0);   // PD0: data bit 2
    EXPECT_EQ(platform_pio_has_pin(6, 10), 0);  // PG10: chip select
    EXPECT_EQ(platform_pio_has_pin(0, 2), 0);   // PA2, PA3: console
    EXPECT_EQ(platform_pio_has_pin(0, 3), 0);
    EXPECT_EQ(platform_pio_has_pin(3, 2), 1);  // PD2: free (UART 4 receive)
    EXPECT_EQ(platform_pio_has_pin(6, 15), 1);
    EXPECT_EQ(platform_pio_has_pin(1, 8), 1);

    platform_pio_op(3, 0, PLATFORM_IO_PORT_DIR_OUTPUT);
    for (unsigned pin = 0; pin < 16; pin++)
        EXPECT_EQ(pin_cfg(3, pin), (fsmc_pins[0] >> pin) & 1 ? gpio::CFG_AF_PP_50MHZ : gpio::CFG_OUT_PP_50MHZ) << pin;
    platform_pio_op(0, 0x000C, PLATFORM_IO_PIN_DIR_OUTPUT);
    EXPECT_EQ(pin_cfg(0, 2), gpio::CFG_AF_PP_50MHZ);
    EXPECT_EQ(pin_cfg(0, 3), gpio::CFG_IN_FLOATING);
    platform_pio_op(0, 0xFFFF, PLATFORM_IO_PORT_SET_VALUE);
    EXPECT_EQ(rd(gpio_base(0), gpio::ODR), 0xFFF3u);
    platform_pio_op(0, 0x0000, PLATFORM_IO_PORT_SET_VALUE);
    EXPECT_EQ(rd(gpio_base(0), gpio::ODR), 0x0000u);
}

// ---- UARTs ------------------------------------------------------------------------

TEST_F(Stm32Port, UartSetupProgramsTheFrame) {
    boot();
    const u32 frame_bits = usart::M_9BIT | usart::PCE | usart::PS_ODD;
    const struct {
        unsigned id;
        u32 baud;
        int databits, parity, stopbits;
        u32 brr, cr1, stop;
    } cases[] = {
        {0, 9600, 8, PLATFORM_UART_PARITY_NONE, PLATFORM_UART_STOPBITS_1, 7500, 0, usart::STOP_1},
        {2, 9600, 8, PLATFORM_UART_PARITY_NONE, PLATFORM_UART_STOPBITS_1_5, 3750, 0, usart::STOP_2},
        {2,
         115200,
         8,
         PLATFORM_UART_PARITY_EVEN,
         PLATFORM_UART_STOPBITS_2,
         313,
         usart::M_9BIT | usart::PCE,
         usart::STOP_2},
        {3,
         19200,
         7,
         PLATFORM_UART_PARITY_ODD,
         PLATFORM_UART_STOPBITS_1,
         1875,
         usart::PCE | usart::PS_ODD,
         usart::STOP_1},
        {4, 19200, 9, PLATFORM_UART_PARITY_NONE, PLATFORM_UART_STOPBITS_1, 1875, usart::M_9BIT, usart::STOP_1},
    };
    for (const auto& c : cases) {
        const u32 base = usart_base[c.id];
        EXPECT_EQ(platform_uart_setup(c.id, c.baud, c.databits, c.parity, c.stopbits), 1u) << c.id;
        EXPECT_EQ(rd(base, usart::BRR), c.brr) << c.id;
        EXPECT_EQ(rd(base, usart::CR1) & frame_bits, c.cr1) << c.id;
        EXPECT_EQ(rd(base, usart::CR2) & usart::STOP_MASK, c.stop) << c.id;
        // UART 2 carries RPC and has a receive buffer; the others are polled
        EXPECT_EQ((rd(base, usart::CR1) & usart::RXNEIE) != 0, c.id == 2) << c.id;
        EXPECT_TRUE(rd(base, usart::CR1) & usart::UE) << c.id;
    }
    EXPECT_EQ(platform_uart_setup(5, 9600, 8, PLATFORM_UART_PARITY_NONE, PLATFORM_UART_STOPBITS_1), 0u);
}

TEST_F(Stm32Port, UartSendAndPolledReceive) {
    boot();
    platform_uart_send(1, 'K');
    platform_uart_send(1, '!');
    EXPECT_EQ(regmodel::uart_sent(USART2), "K!");

    EXPECT_EQ(platform_uart_recv(0, 0, 0), -1);  // UART 0 has no buffer: the register is read
    regmodel::uart_arrive(USART1, 'a');
    regmodel::uart_arrive(USART1, 'b');  // overwrites 'a', which is lost
    EXPECT_EQ(platform_uart_recv(0, 0, 0), 'b');
    EXPECT_EQ(platform_uart_recv(0, 0, 0), -1);  // reading cleared the flag
    regmodel::uart_arrive(USART1, 'c');
    EXPECT_EQ(platform_s_uart_recv(0, -1), 'c');
}

// Each received byte raises the interrupt, which puts it in the console's
// 128-byte buffer; 130 bytes without a read leave bytes 3 to 130.
TEST_F(Stm32Port, ConsoleReceiveInterruptFillsTheBuffer) {
    boot();
    USART2_IRQHandler();  // nothing waiting: nothing stored
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), -1);
    for (unsigned i = 1; i <= 130; i++) {
        regmodel::uart_arrive(USART2, u16(i));
        USART2_IRQHandler();
    }
    EXPECT_FALSE(rd(USART2, usart::SR) & usart::RXNE);
    for (int i = 3; i <= 130; i++) ASSERT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), i);
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), -1);

    // A UART without a buffer leaves its byte in the register for polling.
    regmodel::uart_arrive(USART1, 'z');
    USART1_IRQHandler();
    EXPECT_EQ(platform_uart_recv(0, 0, 0), 'z');
}

// ---- Tick ----------------------------------------------------------------------------

TEST_F(Stm32Port, TickAdvancesVirtualTimersAndTheCardDriver) {
    boot();
    const u32 before = vtmr_counters[0];
    SysTick_Handler();
    SysTick_Handler();
    EXPECT_EQ(vtmr_counters[0], before + 2);
    EXPECT_EQ(vtmr_counters[3], before + 2);
    EXPECT_EQ(disk_ticks, 2u);
}

// ---- SPI -----------------------------------------------------------------------------

TEST_F(Stm32Port, SpiSetupPicksThePrescalerAndFrame) {
    boot();
    const struct {
        unsigned id;
        int mode;
        u32 clock;
        unsigned cpol, cpha, bits;
        u32 got, br;
    } cases[] = {
        {0, 1, 1000000, 0, 0, 8, 562500, 6},
        {1, 1, 1000000, 0, 0, 8, 562500, 5},
        {0, 1, 100, 1, 1, 16, 281250, 7},
        {0, 0, 36000000, 0, 1, 8, 18000000, 1},
        {0, 1, 0x7FFFFFFF, 0, 0, 8, 18000000, 1},  // the chip's fastest SPI clock
        {1, 1, 0x7FFFFFFF, 0, 0, 8, 18000000, 0},
    };
    for (const auto& c : cases) {
        const u32 base = c.id ? SPI2 : SPI1;
        EXPECT_EQ(platform_spi_setup(c.id, c.mode, c.clock, c.cpol, c.cpha, c.bits), c.got) << c.clock;
        const u32 cr1 = rd(base, spi::CR1);
        EXPECT_EQ(cr1 & spi::BR_MASK, spi::br(c.br)) << c.clock;
        EXPECT_EQ(bool(cr1 & spi::MSTR), c.mode != 0) << c.clock;
        EXPECT_EQ(bool(cr1 & spi::CPOL), c.cpol != 0) << c.clock;
        EXPECT_EQ(bool(cr1 & spi::CPHA), c.cpha != 0) << c.clock;
        EXPECT_EQ(bool(cr1 & spi::DFF_16), c.bits == 16) << c.clock;
        EXPECT_EQ(cr1 & (spi::SSM | spi::SPE | spi::LSBFIRST | spi::CRCEN), spi::SSM | spi::SPE) << c.clock;
    }
    for (unsigned pin : {5u, 6u, 7u}) EXPECT_EQ(pin_cfg(0, pin), gpio::CFG_AF_PP_50MHZ) << pin;
    for (unsigned pin : {13u, 14u, 15u}) EXPECT_EQ(pin_cfg(1, pin), gpio::CFG_AF_PP_50MHZ) << pin;

    const u32 cr1 = rd(SPI2, spi::CR1);
    EXPECT_EQ(platform_spi_setup(1, 1, 0, 0, 0, 8), 0u);  // 0 Hz refused, unit untouched
    EXPECT_EQ(rd(SPI2, spi::CR1), cr1);
    EXPECT_EQ(platform_spi_setup(2, 1, 1000000, 0, 0, 8), 0u);
}

TEST_F(Stm32Port, SpiTransferReturnsTheWordReceived) {
    boot();
    platform_spi_setup(0, 1, 1000000, 0, 0, 8);
    EXPECT_EQ(platform_spi_send_recv(0, 0xA5), 0xA5u);  // the model loops the line back
    spi_enable(SPI1, false);
    EXPECT_EQ(platform_spi_send_recv(0, 0xA5), 0xFFFFFFFFu);  // no answer: bounded, reported
}

// ---- PWM -------------------------------------------------------------------------------

TEST_F(Stm32Port, PwmPeriodPulseAndOutputs) {
    boot();
    EXPECT_EQ(platform_pwm_set_clock(10000), 10000u);
    EXPECT_EQ(rd(TIM8, tim::ARR), 7199u);
    EXPECT_EQ(platform_pwm_set_clock(1000), 1098u);  // slowest period, not a wrapped one
    EXPECT_EQ(rd(TIM8, tim::ARR), 65535u);
    EXPECT_EQ(platform_pwm_set_clock(0), 0u);  // refused
    EXPECT_EQ(rd(TIM8, tim::ARR), 65535u);

    EXPECT_EQ(platform_pwm_setup(0, 10000, 25), 10000u);
    EXPECT_EQ(rd(TIM8, tim::ccr(0)), 1800u);
    EXPECT_EQ(rd(TIM8, tim::CCMR1) & 0xFF, tim::OCM_PWM1 | tim::OCPE);
    EXPECT_EQ(pin_cfg(2, 6), gpio::CFG_AF_PP_50MHZ);
    EXPECT_EQ(rd(TIM8, tim::CCER), 0u);  // a stopped channel stays stopped
    EXPECT_TRUE(rd(TIM8, tim::BDTR) & tim::MOE);
    EXPECT_TRUE(rd(TIM8, tim::CR1) & tim::CEN);
    EXPECT_TRUE(rd(TIM8, tim::CR1) & tim::ARPE);
    EXPECT_EQ(platform_pwm_op(0, PLATFORM_PWM_OP_GET_CLOCK, 0), 10000u);

    EXPECT_EQ(platform_pwm_op(3, PLATFORM_PWM_OP_START, 0), 0u);
    EXPECT_EQ(rd(TIM8, tim::CCER), tim::cc_enable(3));
    EXPECT_EQ(platform_pwm_setup(3, 1000, 100), 1098u);
    EXPECT_EQ(rd(TIM8, tim::ccr(3)), 65535u);  // 100% of 65536 counts, held in 16 bits
    EXPECT_EQ(rd(TIM8, tim::CCMR2) >> 8 & 0xFF, tim::OCM_PWM1 | tim::OCPE);
    EXPECT_EQ(rd(TIM8, tim::CCER), tim::cc_enable(3));  // a started channel stays started
    EXPECT_EQ(rd(TIM8, tim::ccr(0)), 1800u);            // others keep their pulse
    EXPECT_EQ(platform_pwm_op(3, PLATFORM_PWM_OP_STOP, 0), 0u);
    EXPECT_EQ(rd(TIM8, tim::CCER), 0u);
    EXPECT_EQ(platform_pwm_op(1, PLATFORM_PWM_OP_SET_CLOCK, 20000), 20000u);
    EXPECT_EQ(platform_pwm_op(1, 9, 0), 0u);
    EXPECT_EQ(platform_pwm_setup(4, 10000, 50), 0u);
}

// ---- CAN -------------------------------------------------------------------------------

TEST_F(Stm32Port, CanSetupPicksTheBitTiming) {
    boot();
    const struct {
        u32 asked, got;
        unsigned pre, bs1, bs2;
    } cases[] = {
        {125000, 125000, 16, 9, 8},
        {300000, 250000, 8, 9, 8},
        {50000, 100000, 20, 9, 8},
        {2000000, 1000000, 4, 5, 3},
        {500000, 500000, 6, 7, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform_can_setup(0, c.asked), c.got) << c.asked;
        EXPECT_EQ(rd(CAN1, can::BTR), can::btr_value(c.pre, c.bs1, c.bs2, 1)) << c.asked;
        EXPECT_EQ(rd(CAN1, can::MCR) & (can::INRQ | can::SLEEP | can::ABOM | can::NART), 0u) << c.asked;
    }
    EXPECT_EQ(rd(AFIO, afio::MAPR) & afio::CAN_REMAP_MASK, afio::CAN_REMAP_PB8_PB9);
    EXPECT_EQ(pin_cfg(1, 8), gpio::CFG_IN_PULL);
    EXPECT_TRUE(rd(gpio_base(1), gpio::ODR) & bit(8));
    EXPECT_EQ(pin_cfg(1, 9), gpio::CFG_AF_PP_50MHZ);
    // Filter 0: 32-bit mask 0, every frame into FIFO 0.
    EXPECT_EQ(rd(CAN1, can::FA1R) & 1, 1u);
    EXPECT_EQ(rd(CAN1, can::FS1R) & 1, 1u);
    EXPECT_EQ(rd(CAN1, can::FM1R) & 1, 0u);
    EXPECT_EQ(rd(CAN1, can::FFA1R) & 1, 0u);
    EXPECT_EQ(rd(CAN1, can::fr2(0)), 0u);
    EXPECT_EQ(rd(CAN1, can::FMR) & can::FINIT, 0u);
    EXPECT_EQ(platform_can_setup(1, 125000), 0u);
}

TEST_F(Stm32Port, CanFramesGoOutAndComeIn) {
    boot();
    platform_can_setup(0, 500000);
    const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(platform_can_send(0, 0x123, 0, 3, data), PLATFORM_OK);
    EXPECT_EQ(platform_can_send(0, 0x1ABCDEF, 1, 8, data), PLATFORM_OK);
    const auto sent = regmodel::can_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ir, 0x123u << 21);
    EXPECT_EQ(sent[0].dtr & 0xF, 3u);
    EXPECT_EQ(sent[0].dlr, 0x030201u);
    EXPECT_EQ(sent[1].ir, (0x1ABCDEFu << 3) | can::IDE);
    EXPECT_EQ(sent[1].dlr, 0x04030201u);
    EXPECT_EQ(sent[1].dhr, 0x08070605u);

    // With nobody acknowledging, the three mailboxes fill and the fourth
    // frame is refused rather than lost silently.
    regmodel::set_can_mailboxes_stick(true);
    for (int i = 0; i < 3; i++) EXPECT_EQ(platform_can_send(0, 1, 0, 0, data), PLATFORM_OK);
    EXPECT_EQ(platform_can_send(0, 1, 0, 0, data), PLATFORM_ERR);

    u32 id = 77;
    u8 type = 9, len = 9, in[8] = {};
    EXPECT_EQ(platform_can_recv(0, &id, &type, &len, in), PLATFORM_ERR);  // nothing waiting
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(len, 9u);
    regmodel::can_arrive({0x7FFu << 21, 2, 0xBBAA, 0});
    regmodel::can_arrive({(0x12345u << 3) | can::IDE, 12, 0x44332211, 0x88776655});  // length code 12
    EXPECT_EQ(platform_can_recv(0, &id, &type, &len, in), PLATFORM_OK);
    EXPECT_EQ(id, 0x7FFu);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(in[0], 0xAA);
    EXPECT_EQ(in[1], 0xBB);
    EXPECT_EQ(platform_can_recv(0, &id, &type, &len, in), PLATFORM_OK);
    EXPECT_EQ(id, 0x12345u);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(len, 8);  // at most 8
    EXPECT_EQ(in[7], 0x88);
    EXPECT_EQ(platform_can_recv(0, &id, &type, &len, in), PLATFORM_ERR);
}

// ---- ADC -------------------------------------------------------------------------------

TEST_F(Stm32Port, AdcClockProgramsThePacingTimer) {
    boot();
    EXPECT_EQ(platform_adc_check_timer_id(0, 2), 1);
    for (unsigned t : {0u, 1u, 3u, 4u}) EXPECT_EQ(platform_adc_check_timer_id(0, t), 0) << t;

    dev_state.timer_id = 2;
    EXPECT_EQ(platform_adc_setclock(0, 1000), 1000u);
    EXPECT_EQ(rd(TIM3, tim::PSC), 1u);
    EXPECT_EQ(rd(TIM3, tim::ARR), 35999u);
    EXPECT_TRUE(rd(TIM3, tim::CR1) & tim::DIR_DOWN);
    EXPECT_EQ(rd(TIM3, tim::CR2) & tim::MMS_MASK, tim::MMS_UPDATE);
    EXPECT_EQ(int(dev_state.clocked), 1);
    EXPECT_EQ(platform_adc_setclock(0, 7), 7u);
    // No faster than the converter: 72 MHz / 112 = 642857 triggers a second.
    for (u32 asked : {100000000u, 0xFFFFFFFFu, 642858u}) {
        EXPECT_EQ(platform_adc_setclock(0, asked), 642857u) << asked;
        EXPECT_EQ(rd(TIM3, tim::PSC), 0u);
        EXPECT_EQ(rd(TIM3, tim::ARR), 111u);
    }
    EXPECT_EQ(platform_adc_setclock(0, 0), 0u);
    EXPECT_EQ(int(dev_state.clocked), 0);

    // A timer that cannot pace the converter is left alone.
    dev_state.timer_id = 1;
    const u32 psc = rd(TIM2, tim::PSC);
    EXPECT_EQ(platform_adc_setclock(0, 1000), 0u);
    EXPECT_EQ(rd(TIM2, tim::PSC), psc);
    dev_state.timer_id = 9;
    EXPECT_EQ(platform_adc_setclock(0, 1000), 0u);
}

TEST_F(Stm32Port, AdcSequenceStartAndStop) {
    boot();
    EXPECT_FALSE(rd(ADC1, adc::CR2) & (adc::CAL | adc::RSTCAL));  // calibrated at start-up
    EXPECT_TRUE(rd(ADC1, adc::CR2) & adc::ADON);
    for (unsigned ch : {3u, 7u, 12u}) {
        ch_states[ch].op_pending = 1;
        dev_state.ch_active = dev_state.ch_active | (1u << ch);
    }
    const unsigned starts = regmodel::adc_software_starts();
    EXPECT_EQ(platform_adc_start_sequence(), PLATFORM_OK);
    EXPECT_EQ(sequence_updates, 1u);
    EXPECT_EQ(int(dev_state.running), 1);
    EXPECT_EQ(regmodel::adc_software_starts(), starts + 1);
    EXPECT_TRUE(nvic_is_enabled(irq::DMA1_CHANNEL1));
    EXPECT_EQ(rd(ADC1, adc::SQR3), 3u | 7u << 5 | 12u << 10);
    // The channels' pins are analog inputs, but the console's PA3 (input
    // 3) stays the console's.
    EXPECT_EQ(pin_cfg(0, 7), gpio::CFG_ANALOG);
    EXPECT_EQ(pin_cfg(2, 2), gpio::CFG_ANALOG);  // input 12: PC2
    EXPECT_EQ(pin_cfg(0, 3), gpio::CFG_IN_FLOATING);
    EXPECT_EQ(pin_cfg(0, 0), gpio::CFG_IN_FLOATING);  // not sampled: untouched
    EXPECT_EQ((rd(ADC1, adc::SQR1) >> 20) & 0xF, 2u);
    EXPECT_EQ(rd(DMA1, dma::cndtr(1)), 3u);
    EXPECT_EQ(rd(DMA1, dma::cpar(1)), ADC1 + adc::DR);
    EXPECT_EQ(rd(DMA1, dma::cmar(1)), u32(reinterpret_cast<uintptr_t>(&dev_state.sample_buf[0])));
    const u32 ccr = rd(DMA1, dma::ccr(1));
    EXPECT_EQ(ccr & (dma::EN | dma::TCIE | dma::CIRC | dma::MINC | dma::DIR_FROM_MEM | dma::PL_MASK),
              dma::EN | dma::TCIE | dma::CIRC | dma::MINC);
    EXPECT_TRUE(rd(ADC1, adc::CR2) & adc::DMA);

    // Already running: the sequence picks up changes at its end.
    EXPECT_EQ(platform_adc_start_sequence(), PLATFORM_OK);
    EXPECT_EQ(sequence_updates, 1u);
    EXPECT_EQ(regmodel::adc_software_starts(), starts + 1);

    platform_adc_stop(7);
    EXPECT_EQ(int(ch_states[7].op_pending), 0);
    EXPECT_EQ(int(dev_state.running), 1);
    platform_adc_stop(3);
    platform_adc_stop(12);
    EXPECT_EQ(int(dev_state.running), 0);
    EXPECT_FALSE(nvic_is_enabled(irq::DMA1_CHANNEL1));
    platform_adc_stop(16);  // no such channel
}

// The end of a sequence runs the engine's step once and starts the next
// software-started sequence once; a timer-paced one starts by itself.
TEST_F(Stm32Port, AdcEndOfSequenceInterrupt) {
    boot();
    dev_state.running = 1;
    const unsigned starts = regmodel::adc_software_starts();
    DMA1_Channel1_IRQHandler();  // no transfer complete: nothing
    EXPECT_EQ(eos_steps, 0u);

    regmodel::dma_complete(1);
    DMA1_Channel1_IRQHandler();
    EXPECT_EQ(eos_steps, 1u);
    EXPECT_FALSE(rd(DMA1, dma::ISR) & dma::tcif(1));
    EXPECT_EQ(regmodel::adc_software_starts(), starts + 1);

    dev_state.clocked = 1;
    regmodel::dma_complete(1);
    DMA1_Channel1_IRQHandler();
    EXPECT_EQ(eos_steps, 2u);
    EXPECT_EQ(regmodel::adc_software_starts(), starts + 1);

    dev_state.clocked = 0;
    dev_state.running = 0;  // the step stopped the last channel
    regmodel::dma_complete(1);
    DMA1_Channel1_IRQHandler();
    EXPECT_EQ(regmodel::adc_software_starts(), starts + 1);
}

}  // namespace
