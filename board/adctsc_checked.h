// Channel configuration with the size of the buffer known, for bindings
// whose buffers carry their own length (a Java direct buffer).
#ifndef LARKSPUR_ADCTSC_CHECKED_H
#define LARKSPUR_ADCTSC_CHECKED_H

#include <cstdint>

namespace board {

// TARNA_ADCTSC_channel_ctrl, with one more argument check: a capacity above
// buffer_words (the number of 32-bit words the buffer holds) is an argument
// error like any other (result 0, its message, nothing changed).
int adctsc_channel_ctrl(unsigned channel, int mode, unsigned open_delay, unsigned sample_delay, unsigned averaging,
                        std::uint32_t *buffer, unsigned capacity, std::uint32_t buffer_words);

}  // namespace board

#endif
