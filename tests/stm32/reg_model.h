// A behavioural model of the STM32F103ZE register blocks the port drives,
// for running the port on the host. Plain memory would never raise the
// flags the port waits on; here the oscillator and the PLL report ready,
// calibration completes, UARTs take and give bytes, CAN mailboxes empty and
// fill, bit set/reset registers act on the output latch, counters advance
// as they are read. Accesses outside the modelled blocks are recorded.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include "type.h"

namespace regmodel {

// All registers back to their reset values, every knob to its default.
void reset();

// Raw register contents, without side effects.
u32 peek(u32 addr);
void poke(u32 addr, u32 value);

// The external oscillator starts (default) or never reports ready.
void set_hse_starts(bool starts);

// Levels driven onto input pins from outside (bit n = pin n of the port);
// pins not driven read their pull resistor, outputs read their latch.
void drive_inputs(unsigned port, u16 mask, u16 levels);

// A byte arrives in a UART's receive data register.
void uart_arrive(u32 base, u16 value);
// Bytes written to a UART's transmit data register, in order.
std::string uart_sent(u32 base);

// Counts a timer counter advances per read of CNT (default 1).
void set_counter_step(u32 step);

// ADC: software starts seen since reset, and conversions started by a
// write of ADON to a converter already on with no other bit changing.
unsigned adc_software_starts();
unsigned adc_stray_conversions();

// CAN: frames handed to transmit mailboxes, and frames waiting in FIFO 0.
struct CanFrame {
    u32 ir, dtr, dlr, dhr;  // identifier, length, data low, data high words
};
std::vector<CanFrame> can_sent();
void can_arrive(const CanFrame& f);
// Transmit mailboxes keep every frame queued (a bus with no receiver).
void set_can_mailboxes_stick(bool stick);

// DMA1: the transfer-complete flag of a channel rises.
void dma_complete(unsigned ch);

// Called before every register write the port makes (address, value), and
// before every read (address).
void set_write_hook(std::function<void(u32, u32)> hook);
void set_read_hook(std::function<void(u32)> hook);

// Interrupt mask of the core as the primitives see it (true = blocked).
bool irqs_blocked();

// Addresses accessed outside the modelled blocks, in order.
const std::vector<u32>& stray_accesses();

// Addresses of units accessed while their clock was off in the RCC enable
// registers, in order (the chip would read 0 and ignore the write; the
// model still carries the access out, so that one fault shows alone).
const std::vector<u32>& unclocked_accesses();

// Core clock cycles SysTick's counter advances per read of its current
// value while it runs (default 64), and the cycles counted so far.
void set_systick_step(u32 cycles);
u64 systick_cycles();

}  // namespace regmodel
