// Cost of one TARNA_PWMSS_Setting on the simulated board in memory mode,
// beside the same solver arithmetic without its two console lines (and with
// and without the six register stores): a setting made in a control loop
// pays for the lines it prints, here to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Daroderu.h"
#include "am335x_pwmss.h"
#include "bench_board.h"
#include "pwm_solver.h"
#include "reg.h"

namespace {

namespace pwmss = am335x::pwmss;

// Standard output to /dev/null while a benchmark's loop runs (the library's
// lines are written, as they would be to a console, but cost no terminal).
class Silenced {
public:
    Silenced()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Silenced()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_pwm_setting(benchmark::State &state)
{
    Silenced quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(TARNA_PWMSS_Setting(0, 1000.0f, 50.0f, 25.0f));
}

void BM_pwm_solve(benchmark::State &state)
{
    float hz = 1000.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hz);
        benchmark::DoNotOptimize(board::solve_pwm(hz, 50.0f, 25.0f));
    }
}

void BM_pwm_solve_and_store(benchmark::State &state)
{
    volatile std::uint32_t *epwm = board::reg32(pwmss_ptr[0], pwmss::EPWM_OFFSET);
    float hz = 1000.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hz);
        const board::PwmSolution s = board::solve_pwm(hz, 50.0f, 25.0f);
        board::write16(epwm, pwmss::CMPB, static_cast<std::uint16_t>(s.cmpb));
        board::write16(epwm, pwmss::CMPA, static_cast<std::uint16_t>(s.cmpa));
        board::write16(epwm, pwmss::TBPRD, static_cast<std::uint16_t>(s.tbprd));
        board::write16(epwm, pwmss::AQCTLA, pwmss::AQCTLA_ZRO_SET_CAU_CLEAR);
        board::write16(epwm, pwmss::AQCTLB, pwmss::AQCTLB_ZRO_SET_CBU_CLEAR);
        board::write16(epwm, pwmss::TBCTL,
                       static_cast<std::uint16_t>(s.clkdiv << pwmss::TBCTL_CLKDIV_SHIFT |
                                                  s.hspclkdiv << pwmss::TBCTL_HSPCLKDIV_SHIFT));
    }
}

BENCHMARK(BM_pwm_setting);
BENCHMARK(BM_pwm_solve);
BENCHMARK(BM_pwm_solve_and_store);

}  // namespace

int main(int argc, char **argv)
{
    bench::map_board(larkspur_sim::Mode::Memory);
    // The kernel's PWM driver keeps the time bases on while channels are enabled.
    larkspur_sim::boot_config("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
    {
        Silenced quiet;
        if (TARNA_PWM_Init() != 1)
            bench::fail("larkspur_pwm_bench", "the PWM subsystems did not map");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
