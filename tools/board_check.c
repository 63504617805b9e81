/*
 * larkspur-board-check: what a board looks like to the library, read-only.
 *
 * Maps the board, prints the GPIO clock report and the P8 and P9 pad
 * reports, then the clock state of the PWM subsystems (with their time-base
 * enables in pwmss_ctrl), the ADC/touch-screen controller and the two McSPI
 * controllers. It writes no register: run it before a program to see which
 * blocks are clocked and how the header pads are muxed.
 *
 * Result: 0 when the board was mapped, 1 when it could not be.
 */
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

#include "Daroderu.h"
#include "board_check.h"

/* Clock-control registers (byte offsets in CM_PER; CM_WKUP is CM_PER + 0x400). */
enum {
    CM_PER_SPI0_CLKCTRL = 0x4C,
    CM_PER_SPI1_CLKCTRL = 0x50,
    CM_PER_EPWMSS1_CLKCTRL = 0xCC,
    CM_PER_EPWMSS0_CLKCTRL = 0xD4,
    CM_PER_EPWMSS2_CLKCTRL = 0xD8,
    CM_WKUP_ADC_TSC_CLKCTRL = 0xBC,
    CONTROL_PWMSS_CTRL = 0x664,
};

static const char *const idlest_label[4] = {"Func", "Trans", "Idle", "Disable"};
static const char *const modulemode_label[4] = {"Disable", "Reserve", "Enable", "Reserve"};

static int usable(volatile uint32_t *window)
{
    return window != NULL && window != (volatile uint32_t *)MAP_FAILED;
}

static void clock_line(const char *name, volatile uint32_t *window, unsigned offset)
{
    if (!usable(window)) {
        printf("%-24s : not mapped\n", name);
        return;
    }
    const uint32_t value = window[offset / 4];
    printf("%-24s : %08X  IDLEST %u (%s), MODULEMODE %u (%s)\n", name, (unsigned)value,
           (unsigned)(value >> 16) & 3u, idlest_label[(value >> 16) & 3u],
           (unsigned)value & 3u, modulemode_label[value & 3u]);
}

int larkspur_board_check(void)
{
    if (iolib_init() < 0) {
        fprintf(stderr, "larkspur-board-check: the board could not be mapped (root, or access to /dev/mem, is needed)\n");
        return 1;
    }
    TARNA_sys_GPIO_CLK_status();
    TARNA_sys_Expansion_Header_status(8);
    TARNA_sys_Expansion_Header_status(9);

    printf("\n******************************************************\n"
           "************ PWM, ADC and McSPI clocks ***************\n"
           "******************************************************\n");
    clock_line("CM_PER_EPWMSS0_CLKCTRL", cm_per_addr, CM_PER_EPWMSS0_CLKCTRL);
    clock_line("CM_PER_EPWMSS1_CLKCTRL", cm_per_addr, CM_PER_EPWMSS1_CLKCTRL);
    clock_line("CM_PER_EPWMSS2_CLKCTRL", cm_per_addr, CM_PER_EPWMSS2_CLKCTRL);
    if (usable(CM_ptr)) {
        const uint32_t ctrl = CM_ptr[CONTROL_PWMSS_CTRL / 4];
        printf("%-24s : %08X  time base PWMSS0 %s, PWMSS1 %s, PWMSS2 %s\n", "pwmss_ctrl",
               (unsigned)ctrl, (ctrl & 1u) ? "on" : "off", (ctrl & 2u) ? "on" : "off",
               (ctrl & 4u) ? "on" : "off");
    } else {
        printf("%-24s : not mapped\n", "pwmss_ctrl");
    }
    clock_line("CM_WKUP_ADC_TSC_CLKCTRL", cm_wkup_addr, CM_WKUP_ADC_TSC_CLKCTRL);
    clock_line("CM_PER_SPI0_CLKCTRL", cm_per_addr, CM_PER_SPI0_CLKCTRL);
    clock_line("CM_PER_SPI1_CLKCTRL", cm_per_addr, CM_PER_SPI1_CLKCTRL);
    iolib_free();
    return 0;
}

