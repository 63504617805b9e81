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

#ifdef __cplusplus
}
#endif

#endif /* LARKSPUR_DARODERU_H */
