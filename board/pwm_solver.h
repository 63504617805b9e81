// The PWM generator's frequency solver: time-base dividers, period and
// compare values for a frequency and two duties, in the arithmetic the
// board's settings have always used (single precision, the period division
// in double). No register access and no output, so a caller can time it.
#ifndef LARKSPUR_PWM_SOLVER_H
#define LARKSPUR_PWM_SOLVER_H

#include <cstdint>

namespace board {

// Time-base dividers, indexed by the field code written to TBCTL.
constexpr float PWM_CLKDIV[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr float PWM_HSPCLKDIV[8] = {1, 2, 4, 6, 8, 10, 12, 14};

struct PwmSolution {
    bool possible;           // false below about 0.8515 Hz (and for 0 and -0 Hz)
                             // and above 100 MHz
    unsigned clkdiv;         // field codes
    unsigned hspclkdiv;
    int tbprd;               // period in time-base ticks
    std::uint32_t cmpa;      // output A high for cmpa ticks of each period
    std::uint32_t cmpb;
};

// frequency >= 0, duties 0-100, none NaN (the caller checks).
inline PwmSolution solve_pwm(float frequency, float duty_a, float duty_b)
{
    constexpr float NS_PER_S = 1e9f;
    constexpr float MAX_PERIOD_NS = 655350.0f;  // 10 ns per 100 MHz tick x 65535 ticks
    constexpr float MAX_DIVIDER = 1792.0f;      // 128 x 14
    constexpr double NS_PER_TICK = 10.0;

    PwmSolution s{};
    // 0 Hz, and -0 Hz (which passes a "below zero" check): no period. The
    // division would give an infinite period, -inf for -0, whose tick count
    // has no integer value.
    if (!(frequency > 0.0f))
        return s;
    // The smallest divider product that fits the period in 65535 ticks of
    // 10 ns; 0 Hz gives an infinite period.
    const float period = NS_PER_S / frequency;
    const float target = period / MAX_PERIOD_NS;
    if (target > MAX_DIVIDER)
        return s;
    // The smallest product strictly above the target, the first in this
    // order among equal ones; (128, 14) when none is.
    s.clkdiv = 7;
    s.hspclkdiv = 7;
    for (unsigned c = 0; c < 8; ++c)
        for (unsigned h = 0; h < 8; ++h) {
            const float product = PWM_CLKDIV[c] * PWM_HSPCLKDIV[h];
            if (product < PWM_CLKDIV[s.clkdiv] * PWM_HSPCLKDIV[s.hspclkdiv] && target < product) {
                s.clkdiv = c;
                s.hspclkdiv = h;
            }
        }
    // Ticks of 10 ns x CLKDIV x HSPCLKDIV; the up-counter then runs
    // TBPRD + 1 of them per period.
    s.tbprd = static_cast<int>(static_cast<double>(period) /
                               (static_cast<double>(PWM_CLKDIV[s.clkdiv]) * NS_PER_TICK *
                                static_cast<double>(PWM_HSPCLKDIV[s.hspclkdiv])));
    // A period shorter than one 10 ns tick (above 100 MHz, +inf included)
    // gives TBPRD 0: the counter never leaves zero and the outputs are dead.
    if (s.tbprd < 1)
        return s;
    s.possible = true;
    s.cmpa = static_cast<std::uint32_t>((duty_a / 100.0f) * static_cast<float>(s.tbprd));
    s.cmpb = static_cast<std::uint32_t>((duty_b / 100.0f) * static_cast<float>(s.tbprd));
    return s;
}

}  // namespace board

#endif
