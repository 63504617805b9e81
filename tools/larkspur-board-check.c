/* larkspur-board-check: the clock and pad reports of a board, read-only
 * (see board_check.c). Exit status 0 when the board was mapped, 1 if not. */
#include "board_check.h"

int main(void)
{
    return larkspur_board_check();
}
