/*
 * larkspur-native: the BeagleBone Black board library.
 *
 * Register-level access to the AM335x through /dev/mem windows, with the
 * map of the P8 and P9 expansion headers. Everything declared here is
 * exported from liblarkspur.so under its plain C name.
 *
 * Calling order: iolib_init() once per process before any other board
 * operation; then the pin and bank operations; iolib_free() last.
 * Diagnostics are text lines on standard output (the delays: standard error).
 *
 * Threads: any thread may call in. Mapping (iolib_init, iolib_free) and the
 * configuration changes (directions, debouncing, module clocks) are
 * serialised by one library lock, so concurrent calls on different pins of a
 * bank lose nothing and the board is mapped once; the level operations
 * (pin_high, pin_low, is_high, is_low, TARNA_GPIO_high/low/get) take no lock.
 */
#ifndef LARKSPUR_DARODERU_H
#define LARKSPUR_DARODERU_H

#include <stdint.h>

#ifndef LARKSPUR_API
#define LARKSPUR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Register windows and the mapped-board flag ------------------------ */

/* Descriptor of /dev/mem; non-zero once iolib_init has run (mapped board). */
LARKSPUR_API extern int memh;
/* CM_PER (0x44E00000, 16 KB), CM_WKUP (= cm_per_addr + 0x400 bytes) and the
 * control module (0x44E10000, 8 KB). Null until iolib_init maps them. */
LARKSPUR_API extern volatile uint32_t *cm_per_addr;
LARKSPUR_API extern volatile uint32_t *cm_wkup_addr;
LARKSPUR_API extern volatile uint32_t *CM_ptr;
/* GPIO bank windows, 4 KB each, indexed by bank 0-3. */
LARKSPUR_API extern volatile uint32_t *gpio_addr[4];
/* [0] the P8 table, [1] the P9 table; set by iolib_init. */
LARKSPUR_API extern const uint8_t *PortSet_ptr[2];
LARKSPUR_API extern const uint32_t *PortIDSet_ptr[2];

/* ---- Header pin map (index: header = port - 8, pin = pin - 1) ---------- */

/* GPIO bank 0-3 of each header pin, 255 where the pin has no GPIO. */
LARKSPUR_API extern const uint8_t p8_PortSet[46];
LARKSPUR_API extern const uint8_t p9_PortSet[46];
/* The pin's bit in its bank as a one-bit mask; 0 where the bank is 255. */
LARKSPUR_API extern const uint32_t p8_PortIDSet[46];
LARKSPUR_API extern const uint32_t p9_PortIDSet[46];
/* Pad register offset in the control-module window (0x800-0x9B4), or a
 * named entry 0xF000000N selecting ExpHeader_NameTable[N]. */
LARKSPUR_API extern const uint32_t ExpHeader_MODE0_P8[46];
LARKSPUR_API extern const uint32_t ExpHeader_MODE0_P9[46];
LARKSPUR_API extern const uint32_t *const ExpHeader_MODE0[2];
/* Names of the pins without a pad, 12-byte NUL-padded slots. */
LARKSPUR_API extern const char ExpHeader_NameTable[16][12];
/* Physical bases of GPIO banks 0-3. */
LARKSPUR_API extern const uint32_t GPIO_AddressOffset[4];

/* ---- Mapping ----------------------------------------------------------- */

/* Opens /dev/mem and maps CM_PER, the four GPIO banks and the control
 * module. 0 when every window is mapped; -1 when the board was already
 * mapped ("iolib_init: memory already mapped?") or a mapping failed. Of
 * concurrent calls exactly one maps. The descriptor is close-on-exec and
 * never 0, 1 or 2 (a standard stream closed at start stays free). */
LARKSPUR_API int iolib_init(void);
/* Closes the /dev/mem descriptor (once, however often or from however many
 * threads it is called); the windows stay mapped and usable. Always 0. */
LARKSPUR_API int iolib_free(void);

/* ---- Header pins ------------------------------------------------------- */

/* Direction of header pin P<port>_<pin>: 1 output, 0 input, any other value
 * changes nothing. 0 when accepted; -1 and "iolib_setdir: parameter error!"
 * for a port other than 8 or 9, a pin outside 1-46, a pin without GPIO or
 * an unmapped board. Prints "iolib_setdir: PortSet_ptr P<port>.<pin>". */
LARKSPUR_API int iolib_setdir(int port, int pin, int direction);
/* Drive a header pin high or low: one store to the bank's set or clear
 * register. A call for a pin without GPIO, a bad port or pin, or before
 * iolib_init, touches nothing. */
LARKSPUR_API void pin_high(uint8_t port, uint8_t pin);
LARKSPUR_API void pin_low(uint8_t port, uint8_t pin);
/* Sampled level of a header pin: 1 or 0; for a GPIO pin of a mapped bank
 * is_low is always !is_high. A call that cannot reach a GPIO (see pin_high)
 * reads no register and answers 0 from both: a refused read claims neither
 * level (an active-low input never reads as pressed before iolib_init). */
LARKSPUR_API int is_high(uint8_t port, uint8_t pin);
LARKSPUR_API int is_low(uint8_t port, uint8_t pin);

/* ---- GPIO banks, clocks, debouncing ------------------------------------ */

/* Bits that TARNA_GPIO_high/low may drive in banks 0-3. */
LARKSPUR_API extern const uint32_t TARNA_GPIO_SAFE_MASK[4];
/* CM_PER clock-control offsets of banks 1-3 (index bank - 1); bank 0's
 * register is CM_WKUP_GPIO0_CLKCTRL at cm_wkup_addr + 0x08. */
LARKSPUR_API extern const uint32_t GPIO_ClkCtrlOffset[3];

/* Debouncing of one header input: enable switches the bank's debounce clock
 * on, sets the pin's debounce bit and writes time (0-255, debounce time
 * (time + 1) x 31 us) to the bank's GPIO_DEBOUNCINGTIME; disable clears the
 * clock and the bit and writes time. 0 done; -1 and a parameter-error
 * message for a bad port or pin, a pin without GPIO, a time above 255 or an
 * unmapped board. Disabling one pin stops the debounce clock of its bank. */
LARKSPUR_API int TARNA_sys_Enable_Debouncing(int port, int pin, int time);
LARKSPUR_API int TARNA_sys_Disable_Debouncing(int port, int pin, int time);

/* Module clock (MODULEMODE enable bit) of GPIO bank 0-3. 1 done; 0 and a
 * parameter-error message for a bank above 3 or an unmapped board. */
LARKSPUR_API int TARNA_sys_Enable_GPIO(int bank);
LARKSPUR_API int TARNA_sys_Disable_GPIO(int bank);

/* Bank-level direction: clears the output bits in GPIO_OE, then sets the
 * input bits (a bit in both ends as an input). 0 done; -1 and
 * "TARNA_GPIO_set_dir: parameter error!" for a bank above 3, both masks
 * zero or an unmapped board. */
LARKSPUR_API int TARNA_GPIO_set_dir(int bank, uint32_t inputs, uint32_t outputs);
/* Drive the given bits of a bank high or low, limited to
 * TARNA_GPIO_SAFE_MASK[bank]: one store. A bank above 3 or an unmapped
 * board touches nothing. */
LARKSPUR_API void TARNA_GPIO_high(int bank, uint32_t bits);
LARKSPUR_API void TARNA_GPIO_low(int bank, uint32_t bits);
/* GPIO_DATAIN & bits, bits in place; 0 without reading for a bank above 3
 * or an unmapped board. */
LARKSPUR_API uint32_t TARNA_GPIO_get(int bank, uint32_t bits);

/* ---- Delays (nanosleep, not resumed when interrupted) ------------------ */

/* Sleeps 0-999 ms; larger or negative values sleep 999 ms after a message
 * on standard error. Always 0. */
LARKSPUR_API int iolib_delay_ms(int msec);
/* Sleeps msec milliseconds (below one second). 1 slept; 0 and
 * "delay_ms error: <reason>" on standard error when the sleep failed. */
LARKSPUR_API int TARNA_sys_delay_ms(int msec);
/* Sleeps usec microseconds (below one second); silent. Always 0. */
LARKSPUR_API int TARNA_sys_delay_us(int usec);

/* ---- Pad-mux check and console reports -------------------------------- */

/* Compares the pad register of header pin P<port>_<pin> with a pad check
 * word: the low byte selects the fields (0x40 SLEWCTRL, 0x20 RXACTIVE,
 * 0x10 PULLTYPESEL, 0x08 PULLDEN, any of 0x07 the whole MUXMODE), the next
 * byte holds the expected pad value (0x0307: mux mode 3). 1 when every
 * selected field matches; 0 on a mismatch, and 0 with
 * "TARNA_sys_pin_mux_check : parameter error!" for a port other than 8 or
 * 9, a pin outside 1-46, a pin without a pad register (the supply, ground
 * and analog pins, P8_18, P9_12) or an unmapped control module. */
LARKSPUR_API int TARNA_sys_pinmux_check(int port, int pin, uint32_t word);
/* Prints the clock-control state of GPIO banks 0-3 on standard output;
 * before iolib_init has mapped the clock module it prints only
 * "TARNA_sys_GPIO_CLK_status: board not mapped!". */
LARKSPUR_API void TARNA_sys_GPIO_CLK_status(void);
/* Prints the pad configuration of the 46 pins of header P8 or P9 on
 * standard output; before iolib_init has mapped the control module it
 * prints only "TARNA_sys_Expansion_Header_status: board not mapped!". */
LARKSPUR_API void TARNA_sys_Expansion_Header_status(int port);

/* ---- McSPI controllers ------------------------------------------------- */

/* Software state of one channel of a McSPI controller. */
typedef struct McSPI_ChannelRecord {
    uint32_t active;    /* bit 0: configured; served by every transfer */
    uint32_t tx_word;   /* the word the next transfer sends */
    uint32_t rx_word;   /* the word the last transfer received */
    uint32_t direction; /* bit 0 sends tx_word, bit 1 stores what is received */
} McSPI_ChannelRecord;

/* Software state of McSPI0 or McSPI1. */
typedef struct McSPI_ModuleRecord {
    int32_t clock_enabled; /* 1 while TARNA_McSPI_CLK_set has the clock on */
    McSPI_ChannelRecord channel[2];
} McSPI_ModuleRecord;

/* Physical bases of McSPI0 (0x48030000) and McSPI1 (0x481A0000). */
LARKSPUR_API extern const uint32_t McSPI_AddressOffset[2];
/* The controllers' 4 KB windows as mmap returned them (MAP_FAILED after a
 * failed mapping); null until TARNA_McSPI_Init. */
LARKSPUR_API extern volatile uint32_t *mcspi_ptr[2];
LARKSPUR_API extern McSPI_ModuleRecord McSPI_Module[2];

/* Calling order: iolib_init; TARNA_McSPI_Init; TARNA_McSPI_CLK_set(module,
 * 1); optionally TARNA_McSPI_Reset; TARNA_McSPI_Setting per channel; then
 * per transfer TARNA_McSPI_Tx, TARNA_McSPI_work, TARNA_McSPI_Rx. Calls on
 * one module must not overlap. A module is 0 or 1, a channel 0 or 1: calls
 * with other numbers touch nothing. */

/* Maps both controllers' windows through the /dev/mem descriptor of
 * iolib_init (a window mapped by an earlier call is kept). 1 both mapped;
 * 0, silently, before iolib_init; 0 with "TARNA_McSPI_Init: McSPI <n> mmap
 * failure!" when a mapping fails or the descriptor is gone (iolib_free, a
 * failed open), which is then not mapped through. */
LARKSPUR_API int TARNA_McSPI_Init(void);
/* Module clock of McSPI0 or McSPI1 in CM_PER, switched on (enable non-zero)
 * or off after the controller's P9 pads passed TARNA_McSPI_EP_check.
 * 1 done; 0 with "TARNA_McSPI_CLK_set: Unknow McSPI module ID : <n>" or
 * "TARNA_McSPI_CLK_set: No effect pin mux Detected of SPI-<n> ,Please use
 * DOVIZIR toolkit to check Pin mux mode". */
LARKSPUR_API int TARNA_McSPI_CLK_set(unsigned int module, int enable);
/* 1 when the controller's chip-select pad and one of its data or clock pads
 * on P9 are muxed to it (McSPI1: P9_19, P9_20, P9_28 or P9_42 for a chip
 * select; P9_29, P9_30, P9_31 or P9_42 for the lines); any module but 1
 * checks McSPI0 (P9_17; P9_18, P9_21 or P9_22). */
LARKSPUR_API int TARNA_McSPI_EP_check(int module);
/* Soft reset; prints "Reset Finish" once SYSSTATUS shows RESETDONE. With
 * the module clock off, the window missing or the reset not done within a
 * second it prints why and returns without "Reset Finish". */
LARKSPUR_API void TARNA_McSPI_Reset(int module);
/* Configures a channel: master_slave 0 master, 1 slave; transfer_mode 0
 * transmit and receive, 1 receive only, 2 transmit only; clock_divider
 * 0-15 (48 MHz / 2^n); spi_mode 0-3; cs_polarity 0-1; data_lines 0-7 (bit 0
 * DPE0, 1 DPE1, 2 IS); word_length 4-32 bits. Arguments are placed in
 * MCSPI_CHxCONF unmasked. 1 configured; 0, silently, with the module clock
 * off, the window missing or a bad module or channel. */
LARKSPUR_API int TARNA_McSPI_Setting(int module, int channel, int master_slave, int transfer_mode,
                                     int clock_divider, int spi_mode, int cs_polarity, int data_lines,
                                     int word_length);
/* Stages the word the next transfer sends on a channel. */
LARKSPUR_API void TARNA_McSPI_Tx(int module, int channel, int word);
/* One word on every configured channel, channel 0 first. 1 done; 0 with
 * "TARNA_McSPI_work: McSPI <n> CM_PER Clock Gating!" while the clock is
 * off, or a message when the window is missing or a channel's transfer did
 * not end within a second. A transmit-only channel does not wait to
 * receive. */
LARKSPUR_API int TARNA_McSPI_work(int module);
/* The word the last transfer received on a channel (0 for a bad one). */
LARKSPUR_API int TARNA_McSPI_Rx(int module, int channel);
/* One 32-bit store or load at base + offset bytes, for any register window
 * the caller has mapped; a null or MAP_FAILED base is not touched (read_reg
 * answers 0). */
LARKSPUR_API void write_reg(volatile uint32_t *base, int offset, uint32_t value);
LARKSPUR_API uint32_t read_reg(volatile uint32_t *base, int offset);

/* ---- ADC sampler (ADC_TSC: AIN0 to AIN6) ------------------------------- */

/* One analog channel: its step's state and the caller's sample buffer. */
struct ADCTSC_channel {
    int enabled;               /* 1 after its step was enabled, 0 after disabled */
    uint32_t *buffer;          /* caller-owned, at least capacity words */
    uint32_t capacity;         /* samples the buffer holds */
    uint32_t count;            /* samples stored in the current run */
    uint32_t *write_position;  /* where the next sample goes */
};

/* One hardware FIFO: its count and data registers, and the other FIFO. */
struct ADCTSC_fifo {
    volatile uint32_t *count_register;
    volatile uint32_t *data_register;
    struct ADCTSC_fifo *next;
};

/* The sampler. */
struct ADCTSC_sampler {
    int work_type;                      /* 1 polling run, 2 timer run */
    struct ADCTSC_channel channel[8];   /* by channel number; 7 is never configured */
    struct ADCTSC_fifo fifo[2];         /* FIFO0, FIFO1, linked into a ring */
    uint8_t channel_mask;               /* bit n: channel n takes part in runs */
    volatile uint8_t running_mask;      /* timer run: channels still wanting samples */
    uint32_t sample_limit;              /* timer run: per-channel limit of the run */
};

/* Base of the ADC_TSC window (0x44E0D000, 8 KB); set by TARNA_ADCTSC_Init. */
LARKSPUR_API extern volatile uint32_t *adctsc_ptr;
/* The sampler's record; zero at load. */
LARKSPUR_API extern struct ADCTSC_sampler ADCTSC;

/* Maps the ADC_TSC window through memh, switches the module clock on
 * (CM_WKUP_ADC_TSC_CLKCTRL = 2), stops the converter, sets work type 1 and
 * ADC_CLKDIV 0, the high range limit 0xFFF, and empties the channel mask.
 * 1 ready; 0 and "TARNA_ADCTSC_Init : memory not mapped?" (standard error)
 * before iolib_init or after iolib_free; 0 and
 * "TARNA_ADCTSC_Init: ADCTSC mmap failure!" when the window cannot be
 * mapped. A second call initialises again through the window it has. */
LARKSPUR_API int TARNA_ADCTSC_Init(void);
/* Clock divider (1-65535: ADC_CLKDIV = divider - 1; otherwise
 * "TARNA_ADCTSC_module_ctrl : Clock Divider value error [<divider>]") and
 * work type (1 polling, 2 timer; otherwise
 * "TARNA_ADCTSC_module_ctrl : Work Type setting error"); each is applied or
 * refused on its own. Before a successful TARNA_ADCTSC_Init the values are
 * checked and nothing is stored. Messages on standard error. */
LARKSPUR_API void TARNA_ADCTSC_module_ctrl(unsigned int work_type, unsigned int clock_divider);
/* Step configuration of channel 0-6 (input AINn, FIFO n & 1): mode 0
 * (software one-shot: one sample per run) or 1 (software continuous; the
 * hardware-synchronised modes 2 and 3 wait for an event the library does
 * not configure, and are refused), open delay 0-0x3FFFF ADC clocks, sample delay 1-255, averaging 0-4 (1 to
 * 16 samples). With a buffer and a non-zero capacity (in 32-bit samples)
 * the channel takes part in runs; without, it leaves them (its step
 * registers are written all the same). 1 configured; 0 and
 * "TARNA_ADCTSC_channel_ctrl : argument error" (standard error) with
 * nothing changed for a value out of range, or before a successful
 * TARNA_ADCTSC_Init. */
LARKSPUR_API int TARNA_ADCTSC_channel_ctrl(unsigned int channel, int mode, unsigned int open_delay,
                                           unsigned int sample_delay, unsigned int averaging, uint32_t *buffer,
                                           unsigned int capacity);
/* Switches channel 0-6's step on (enable non-zero) or off, and rewinds its
 * buffer. "TARNA_ADCTSC_Channel_status : Channel ID error [<channel>]"
 * (standard error) for a channel above 6; nothing before a successful
 * TARNA_ADCTSC_Init. */
LARKSPUR_API void TARNA_ADCTSC_channel_status(unsigned int channel, int enable);
/* One run: enables the configured channels' steps, starts the converter
 * with step-ID tags, and moves 12-bit samples from the FIFOs into the
 * buffers until each configured channel holds min(limit, capacity)
 * samples (limit 0xFFFFFFFF: the capacity alone; a one-shot channel: one
 * sample at most), polling (work type 1) or from a SIGALRM handler every
 * 100 us (work type 2); then switches the steps and the converter off. It
 * stops reading the FIFOs with the sample that completes the run: words
 * converted after it stay in the FIFOs, and the next run stores them first.
 * A timer run arms ITIMER_REAL for one expiry at a time (the handler arms
 * the next, 100 us on, after each drain that leaves a channel wanting
 * samples), so when the run ends no expiry of it is left to come; it
 * returns once no handler of the run is running, the timer disarmed, and
 * SIGALRM back at what the program had: its own handler, or the default
 * disposition (should an expiry not have reached the handler, the run's
 * handler, which does nothing outside a run, stays until a later run can
 * restore the default); when the
 * timer cannot be armed it prints "setitimer error" (standard output) and
 * returns at once. Does nothing before a successful TARNA_ADCTSC_Init.
 * Always 0. Runs and configuration calls from one thread at a time. */
LARKSPUR_API int TARNA_ADCTSC_work(unsigned int limit);
/* The SIGALRM handler of a timer run (installed by TARNA_ADCTSC_work);
 * does nothing outside a run. */
LARKSPUR_API void _ADCTSC_work(int signal_number);
/* ---- PWM generator (PWMSS0-2, ePWM outputs A and B) ------------------- */

/* Physical bases of PWMSS0-2. */
LARKSPUR_API extern const uint32_t PWMSS_AddressOffset[3];
/* Per subsystem (index 0-2): the 4 KB window, and its eCAP (+0x100), eQEP
 * (+0x180) and ePWM (+0x200, 16-bit registers) blocks. Null while unmapped;
 * set by TARNA_PWM_Init, cleared by TARNA_PWM_Release. */
LARKSPUR_API extern volatile uint32_t *pwmss_ptr[3];
LARKSPUR_API extern volatile uint32_t *ecap_ptr[3];
LARKSPUR_API extern volatile uint32_t *eqep_ptr[3];
LARKSPUR_API extern volatile uint16_t *epwm_ptr[3];

/* Maps the three subsystems through the board's /dev/mem descriptor and
 * switches their module clocks on. 1 done; 0 with "TARNA_PWM_Init: memory
 * not mapped?" when the board is not mapped or its descriptor was closed
 * (iolib_free), with "TARNA_PWM_Init: PWMSS <n> mmap failure!" when a window
 * cannot be mapped, or with "PWMSS_module_ctrl : PWMSS-<n> timebase clock
 * disable in Control Module" when the kernel left the subsystem's time-base
 * enable in pwmss_ctrl clear (that module's clock is then switched off);
 * after a failure no window is mapped. Called again, it first releases the
 * windows of the earlier call. */
LARKSPUR_API int TARNA_PWM_Init(void);
/* Unmaps the windows; counters and clocks keep running. Harmless to repeat. */
LARKSPUR_API void TARNA_PWM_Release(void);
/* Prints the subsystem's clock acknowledgements, or that its time base is
 * disabled in pwmss_ctrl (read from the control module, so this needs no
 * PWM window: also after TARNA_PWM_Init refused the module). 1 printed; 0
 * and "TARNA_PWM_Status: parameter error!" for a module above 2, an
 * unmapped board, or an enabled time base whose window is not mapped. */
LARKSPUR_API int TARNA_PWMSS_Status(unsigned int module);
/* Frequency in Hz and the duties of outputs A and B in percent (0-100):
 * picks the time-base dividers and TBPRD, prints them, programs the compares
 * and starts the counter in up-count mode. The signal has TBPRD + 1 ticks of
 * 10 ns x CLKDIV x HSPCLKDIV per period, so it runs slightly below the
 * requested frequency (1000 Hz: 999.98 Hz). 1 programmed; 0 and
 * "TARNA_PWMSS_Setting: parameter error!" for a module above 2, an unmapped
 * board or window, a negative or NaN frequency or a duty outside 0-100 or
 * NaN; 0 and "TARNA_PWMSS_Setting : Can't generate <f> HZ " below about
 * 0.8515 Hz (and for 0) and above 100 MHz (a period shorter than one 10 ns
 * tick, TBPRD 0; +inf too). A refusal writes no register. One thread at a
 * time. */
LARKSPUR_API int TARNA_PWMSS_Setting(unsigned int module, float frequency, float duty_a, float duty_b);
/* Runs (up-count) or freezes the module's counter, dividers, period and
 * compares kept. A module outside 0-2 or an unmapped window: nothing. */
LARKSPUR_API void TARNA_ehrPWM_Enable(int module);
LARKSPUR_API void TARNA_ehrPWM_Disable(int module);

#ifdef __cplusplus
}
#endif

#endif /* LARKSPUR_DARODERU_H */
