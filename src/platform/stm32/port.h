// What the files of the STM32 port share among themselves.
#pragma once
#include "chip.h"
#include "platform.h"

namespace stm32 {

// Units behind the interface's identifiers.
extern const u32 usart_base[NUM_UART];
extern const u32 timer_base[NUM_TIMER];

constexpr u32 VECTOR_TABLE = 0x08000000;
constexpr u32 CONSOLE_BAUD = 57600;
constexpr u32 TIMER_START_HZ = 50000;
constexpr u32 SYSTICK_HZ = 10;
constexpr unsigned PRIO_LOWEST = 15;

// Sends one byte on a UART by polling its transmit flag, bounded, so that
// fault reports still get out with interrupts off and the library unused.
void uart_putc_polled(unsigned id, u8 c);

// Start-up steps kept beside the units they program.
void timers_init();   // TIM1 to TIM5 at 50 kHz, the idle wake-up timer
void systick_init();  // 10 Hz tick, lowest priority
void adc_setup();     // engine channel state, converter, calibration, DMA
u32 timer_set_clock(unsigned id, u32 clock);
u32 timer_get_clock(unsigned id);

}  // namespace stm32

extern "C" {
// TIM8's period for the four PWM channels (pwm.cpp).
u32 platform_pwm_set_clock(u32 clock);

// Interrupt handlers of the port (vector table in startup.cpp).
void SysTick_Handler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void USART3_IRQHandler(void);
void DMA1_Channel1_IRQHandler(void);
void TIM6_IRQHandler(void);
}
