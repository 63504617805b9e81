// The PWM generator: the three PWM subsystems' windows, their module
// clocks, and the ePWM time base and compares of outputs A and B, with the
// solver that turns a frequency into time-base dividers and a period.
#include <cmath>
#include <cstdio>
#include <sys/mman.h>

#include "Daroderu.h"
#include "am335x_cm.h"
#include "am335x_pwmss.h"
#include "board_lock.h"
#include "board_state.h"
#include "module_clock.h"
#include "pwm_solver.h"

namespace cm = am335x::cm;
namespace control = am335x::control;
namespace pwmss = am335x::pwmss;

extern "C" {
// Physical base addresses by module number. init_locked passes each one to mmap as the file
// offset, so every entry has to be page-aligned.
const uint32_t PWMSS_AddressOffset[3] = {0x48300000, 0x48302000, 0x48304000};
// The exported pointers show the same mappings as the private records below. init_locked fills all
// four arrays and release_locked nulls them, but no function here relies on their contents.
volatile uint32_t *pwmss_ptr[3];
volatile uint32_t *ecap_ptr[3];
volatile uint32_t *eqep_ptr[3];
volatile uint16_t *epwm_ptr[3];
}

namespace {

constexpr unsigned MODULES = 3;

// Per module: its bit in pwmss_ctrl and its clock-control register in
// CM_PER (PWMSS1's lies below PWMSS0's).
struct ModuleClock {
    std::uint32_t pwmss_ctrl_bit;
    std::uint32_t clkctrl;
};
// Row order matters, since the index is the module number: module 2 tests mask 4 in PWMSS_CTRL and
// writes the CM_PER register at 0xD8.
constexpr ModuleClock kClock[MODULES] = {
    {1u << 0, cm::CM_PER_EPWMSS0_CLKCTRL},
    {1u << 1, cm::CM_PER_EPWMSS1_CLKCTRL},
    {1u << 2, cm::CM_PER_EPWMSS2_CLKCTRL},
};

// The library's own record of the mapped windows (null: must not be
// touched), whatever a user of the native API stores in the globals.
volatile std::uint32_t *g_window[MODULES];
volatile std::uint32_t *g_epwm[MODULES];

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

// The caller holds the ConfigLock. init_locked calls this inside its own section, where
// TARNA_PWM_Release would spin for ever on the non-recursive lock. Null entries are skipped, so it
// also works after a partial initialisation or when repeated.
void release_locked()
{
    for (unsigned m = 0; m < MODULES; ++m) {
        if (g_window[m] != nullptr)
            munmap(const_cast<std::uint32_t *>(g_window[m]), pwmss::WINDOW_SIZE);
        g_window[m] = nullptr;
        g_epwm[m] = nullptr;
        pwmss_ptr[m] = nullptr;
        ecap_ptr[m] = nullptr;
        eqep_ptr[m] = nullptr;
        epwm_ptr[m] = nullptr;
    }
}

enum class InitResult { Done, NotMapped, MapFailed, TimeBaseOff, ClockNotFunctional };

InitResult init_locked(unsigned &failed_module)
{
    if (memh == 0 || !board::mem_descriptor_open || board::cm_per_window == nullptr ||
        board::control_window == nullptr)
        return InitResult::NotMapped;
    release_locked();  // a second initialisation maps afresh
    for (unsigned m = 0; m < MODULES; ++m) {
        void *p = mmap(nullptr, pwmss::WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memh,
                       static_cast<off_t>(PWMSS_AddressOffset[m]));
        if (p == MAP_FAILED) {
            failed_module = m;
            release_locked();
            return InitResult::MapFailed;
        }
        volatile std::uint32_t *w = static_cast<volatile std::uint32_t *>(p);
        g_window[m] = w;
        g_epwm[m] = board::reg32(w, pwmss::EPWM_OFFSET);
        pwmss_ptr[m] = w;
        ecap_ptr[m] = board::reg32(w, pwmss::ECAP_OFFSET);
        eqep_ptr[m] = board::reg32(w, pwmss::EQEP_OFFSET);
        epwm_ptr[m] = board::reg16(w, pwmss::EPWM_OFFSET);
        if (board::read32(board::control_window, control::PWMSS_CTRL) & kClock[m].pwmss_ctrl_bit) {
            board::write32(board::cm_per_window, kClock[m].clkctrl, cm::CLKCTRL_MODULEMODE_ENABLE);
            if (board::wait_module_ready(board::reg32(board::cm_per_window, kClock[m].clkctrl)))
                continue;
            board::write32(board::cm_per_window, kClock[m].clkctrl, cm::CLKCTRL_MODULE_DISABLED);
            failed_module = m;
            release_locked();
            return InitResult::ClockNotFunctional;
        }
        board::write32(board::cm_per_window, kClock[m].clkctrl, cm::CLKCTRL_MODULE_DISABLED);
        failed_module = m;
        release_locked();
        return InitResult::TimeBaseOff;
    }
    return InitResult::Done;
}

// The ePWM block of a module that may be touched, or null.
volatile std::uint32_t *epwm_of(unsigned module)
{
    return module < MODULES ? g_epwm[module] : nullptr;
}

bool duty_ok(float duty)
{
    // NaN needs its own test: both comparisons are false for it, so their negations would let it
    // through. 0 and 100 are accepted.
    return !std::isnan(duty) && !(duty < 0.0f) && !(duty > 100.0f);
}

}  // namespace

int TARNA_PWM_Init(void)
{
    unsigned failed = 0;
    InitResult r;
    {
        // Mapping and the clock-control writes, as the board's other
        // initialisers, under the library lock; messages after it.
        board::ConfigLock lock;
        r = init_locked(failed);
    }
    switch (r) {
    case InitResult::Done:
        return 1;
    case InitResult::NotMapped:
        say("TARNA_PWM_Init: memory not mapped?");
        return 0;
    case InitResult::MapFailed:
        std::printf("TARNA_PWM_Init: PWMSS %d mmap failure!\n", static_cast<int>(failed));
        break;
    case InitResult::TimeBaseOff:
        std::printf("PWMSS_module_ctrl : PWMSS-%d timebase clock disable in Control Module\n", static_cast<int>(failed));
        break;
    case InitResult::ClockNotFunctional:
        std::printf("TARNA_PWM_Init: PWMSS %d module clock not functional!\n", static_cast<int>(failed));
        break;
    }
    std::fflush(stdout);
    return 0;
}

void TARNA_PWM_Release(void)
{
    board::ConfigLock lock;
    release_locked();
}

int TARNA_PWMSS_Status(unsigned int module)
{
    if (module >= MODULES || memh == 0 || board::control_window == nullptr) {
        say("TARNA_PWM_Status: parameter error!");
        return 0;
    }
    const int m = static_cast<int>(module);
    // The time-base enable lives in the control module, so it is reported
    // without the subsystem's window: also after TARNA_PWM_Init refused a
    // module for it and released the windows.
    if ((board::read32(board::control_window, control::PWMSS_CTRL) & kClock[module].pwmss_ctrl_bit) == 0) {
        std::printf("PWMSS [%d] Timebase clock Disable , Control Module [pwmss_ctrl register]\n", m);
        std::fflush(stdout);
        return 1;
    }
    if (g_window[module] == nullptr) {
        say("TARNA_PWM_Status: parameter error!");
        return 0;
    }
    const std::uint32_t s = board::read32(g_window[module], pwmss::PWMSS_CLKSTATUS);
    auto bit = [s](std::uint32_t mask) { return (s & mask) != 0 ? 1 : 0; };
    std::printf("PWMSS [%d] :\tCLKSTOP_ACK %d , CLK_EN_ACK %d , CLKSTOP_ACK %d , CLK_EN_ACK %d , CLKSTOP_ACK %d , "
                "CLK_EN_ACK %d\n",
                m, bit(pwmss::CLKSTATUS_EPWM_CLKSTOP_ACK), bit(pwmss::CLKSTATUS_EPWM_CLK_EN_ACK),
                bit(pwmss::CLKSTATUS_EQEP_CLKSTOP_ACK), bit(pwmss::CLKSTATUS_EQEP_CLK_EN_ACK),
                bit(pwmss::CLKSTATUS_ECAP_CLKSTOP_ACK), bit(pwmss::CLKSTATUS_ECAP_CLK_EN_ACK));
    std::fflush(stdout);
    return 1;
}

int TARNA_PWMSS_Setting(unsigned int module, float frequency, float duty_a, float duty_b)
{
    volatile std::uint32_t *epwm = epwm_of(module);
    // A frequency of zero passes this check; solve_pwm then decides through its possible flag.
    if (epwm == nullptr || memh == 0 || std::isnan(frequency) || frequency < 0.0f || !duty_ok(duty_a) ||
        !duty_ok(duty_b)) {
        say("TARNA_PWMSS_Setting: parameter error!");
        return 0;
    }
    const board::PwmSolution pwm = board::solve_pwm(frequency, duty_a, duty_b);
    if (!pwm.possible) {
        std::printf("TARNA_PWMSS_Setting : Can't generate %f HZ \n", static_cast<double>(frequency));
        std::fflush(stdout);
        return 0;
    }
    // clkdiv and hspclkdiv are table indices as well as the codes written to TBCTL below; the
    // message prints the table entries.
    std::printf("nearest CLKDIV %f , HSPCLKDIV %f\n", static_cast<double>(board::PWM_CLKDIV[pwm.clkdiv]),
                static_cast<double>(board::PWM_HSPCLKDIV[pwm.hspclkdiv]));
    std::printf("nearest TBPRD %d\n ", pwm.tbprd);
    std::fflush(stdout);

    // Compares, period and output actions go in before TBCTL, so a frozen counter starts only once
    // they are all written.
    board::write16(epwm, pwmss::CMPB, static_cast<std::uint16_t>(pwm.cmpb));
    board::write16(epwm, pwmss::CMPA, static_cast<std::uint16_t>(pwm.cmpa));
    board::write16(epwm, pwmss::TBPRD, static_cast<std::uint16_t>(pwm.tbprd));
    board::write16(epwm, pwmss::AQCTLA, pwmss::AQCTLA_ZRO_SET_CAU_CLEAR);
    board::write16(epwm, pwmss::AQCTLB, pwmss::AQCTLB_ZRO_SET_CBU_CLEAR);
    // Writes the whole register, so bits outside these fields become 0. clkdiv 1 with hspclkdiv 2
    // gives 0x400 | 0x100 = 0x500. The up-count mode also starts a module that
    // TARNA_ehrPWM_Disable had frozen.
    board::write16(epwm, pwmss::TBCTL,
                   static_cast<std::uint16_t>(pwm.clkdiv << pwmss::TBCTL_CLKDIV_SHIFT |
                                              pwm.hspclkdiv << pwmss::TBCTL_HSPCLKDIV_SHIFT | pwmss::TBCTL_CTRMODE_UP));
    return 1;
}

void TARNA_ehrPWM_Enable(int module)
{
    // A negative module becomes a huge unsigned value, for which epwm_of returns null, so nothing
    // is written. Clearing both CTRMODE bits selects up-counting and keeps the dividers: 0x0503
    // becomes 0x0500.
    if (volatile std::uint32_t *epwm = epwm_of(static_cast<unsigned>(module)))
        board::write16(epwm, pwmss::TBCTL,
                       static_cast<std::uint16_t>(board::read16(epwm, pwmss::TBCTL) & ~pwmss::TBCTL_CTRMODE_MASK));
}

void TARNA_ehrPWM_Disable(int module)
{
    // Setting both CTRMODE bits freezes the counter. Dividers, period and compares stay, so
    // TARNA_ehrPWM_Enable can resume without a new TARNA_PWMSS_Setting.
    if (volatile std::uint32_t *epwm = epwm_of(static_cast<unsigned>(module)))
        board::write16(epwm, pwmss::TBCTL,
                       static_cast<std::uint16_t>(board::read16(epwm, pwmss::TBCTL) | pwmss::TBCTL_CTRMODE_FREEZE));
}
