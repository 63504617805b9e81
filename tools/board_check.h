/* The read-only board check behind larkspur-board-check. */
#ifndef LARKSPUR_BOARD_CHECK_H
#define LARKSPUR_BOARD_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Maps the board, prints the GPIO clock report, the P8 and P9 pad reports and
 * the PWM, ADC and McSPI clock states on standard output, and releases the
 * board; writes no register. 0 when the board was mapped, 1 when not. */
int larkspur_board_check(void);

#ifdef __cplusplus
}
#endif

#endif
