// Call-cost baselines for the level operations: functions shaped like
// pin_high/is_high that do nothing, in a shared library of their own
// (libbenchempty.so), so a call to them crosses the same PLT as a call into
// liblarkspur.
#ifndef LARKSPUR_BENCH_EMPTY_H
#define LARKSPUR_BENCH_EMPTY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void bench_empty(uint8_t port, uint8_t pin);
__attribute__((visibility("default"))) int bench_empty_read(uint8_t port, uint8_t pin);

#ifdef __cplusplus
}
#endif

#endif
