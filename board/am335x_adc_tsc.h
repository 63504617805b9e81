// ADC/touch-screen controller (ADC_TSC) of the AM335x: byte offsets from the
// block's base, and the fields the sampler uses.
#ifndef LARKSPUR_AM335X_ADC_TSC_H
#define LARKSPUR_AM335X_ADC_TSC_H

#include <cstdint>

namespace am335x::adc_tsc {

constexpr std::uint32_t ADC_TSC_BASE                = 0x44E0D000;
constexpr std::uint32_t WINDOW_SIZE                 = 0x2000;

// Raw interrupt flags (IRQSTATUS_RAW), and IRQSTATUS, where a 1 written
// clears a flag. Per FIFO: threshold, overrun (a word found the FIFO full;
// it stores nothing more until the converter is switched off and on) and
// underflow; FIFO1's three sit three places above FIFO0's.
constexpr std::uint32_t IRQSTATUS_RAW               = 0x24;
constexpr std::uint32_t IRQSTATUS                   = 0x28;
constexpr std::uint32_t IRQ_FIFO0_THRESHOLD         = 1u << 2;
constexpr std::uint32_t IRQ_FIFO0_OVERRUN           = 1u << 3;
constexpr std::uint32_t IRQ_FIFO0_UNDERFLOW         = 1u << 4;
constexpr unsigned      IRQ_FIFO1_SHIFT             = 3;

constexpr std::uint32_t CTRL                        = 0x40;
constexpr std::uint32_t CTRL_ENABLE                 = 1u << 0;   // converter on
constexpr std::uint32_t CTRL_STEP_ID_TAG            = 1u << 1;   // step number in each FIFO word
constexpr std::uint32_t CTRL_STEPCONFIG_WRITEPROTECT_N = 1u << 2;  // 1: STEPCONFIG/STEPDELAY writable
constexpr std::uint32_t ADCSTAT                     = 0x44;
constexpr std::uint32_t ADCSTAT_IDLE                = 0x10;      // STEP_ID idle, FSM not busy
constexpr std::uint32_t ADCRANGE                    = 0x48;
constexpr std::uint32_t ADCRANGE_HIGH_RANGE_DATA    = 0xFFFu << 16;
constexpr std::uint32_t ADC_CLKDIV                  = 0x4C;      // ADC clock = 24 MHz / (value + 1)
constexpr std::uint32_t STEPENABLE                  = 0x54;      // bit 0: touch-screen charge step
constexpr std::uint32_t STEPENABLE_STEP(unsigned n) { return 1u << (n + 1); }  // TI's STEP(n+1)

// Step n, 0-based (TI's STEPCONFIG(n+1) and STEPDELAY(n+1)).
constexpr std::uint32_t STEPCONFIG(unsigned n)      { return 0x64 + 8 * n; }
constexpr std::uint32_t STEPDELAY(unsigned n)       { return 0x68 + 8 * n; }
constexpr unsigned      STEPS                       = 16;

// STEPCONFIG fields
constexpr std::uint32_t STEPCONFIG_MODE_MASK        = 0x3u << 0;
constexpr std::uint32_t STEPCONFIG_MODE_SW_ONESHOT  = 0x0u << 0;
constexpr std::uint32_t STEPCONFIG_MODE_SW_CONTINUOUS = 0x1u << 0;
constexpr unsigned      STEPCONFIG_AVERAGING_SHIFT  = 2;         // 1, 2, 4, 8, 16 samples
constexpr std::uint32_t STEPCONFIG_AVERAGING_MASK   = 0x7u << 2;
constexpr std::uint32_t STEPCONFIG_LOW_FIELDS       = 0x1Fu;     // MODE and AVERAGING
constexpr unsigned      STEPCONFIG_SEL_INP_SHIFT    = 19;        // SEL_INP_SWC_3_0: AINn
constexpr std::uint32_t STEPCONFIG_SEL_INP_MASK     = 0xFu << 19;
constexpr unsigned      STEPCONFIG_FIFO_SELECT_SHIFT = 26;       // 0 FIFO0, 1 FIFO1
constexpr std::uint32_t STEPCONFIG_FIFO_SELECT      = 1u << 26;

// STEPDELAY fields
constexpr std::uint32_t STEPDELAY_OPENDELAY_MASK    = 0x3FFFFu;  // ADC clocks before sampling
constexpr unsigned      STEPDELAY_SAMPLEDELAY_SHIFT = 24;        // sampling time = value + 1 clocks

constexpr std::uint32_t FIFO0COUNT                  = 0xE4;
constexpr std::uint32_t FIFO1COUNT                  = 0xF0;
constexpr std::uint32_t FIFO0DATA                   = 0x100;     // a read pops one word
constexpr std::uint32_t FIFO1DATA                   = 0x200;
constexpr unsigned      FIFO_DEPTH                  = 64;

// FIFO word fields
constexpr std::uint32_t FIFODATA_ADCDATA_MASK       = 0xFFFu;
constexpr unsigned      FIFODATA_ADCCHNLID_SHIFT    = 16;        // the step number, 4 bits
constexpr std::uint32_t FIFODATA_ADCCHNLID_MASK     = 0xFu << 16;

}  // namespace am335x::adc_tsc

#endif
