// larkspur-sim-check [--stimulus FILE] [--pinmux FILE] [--vcd-pins LIST]:
// larkspur-sim runs this before the program, so that a bad stimulus line,
// boot configuration line or pin name stops
// the run before anything starts. Exit status 0 when all is well, 2 with
// one line on standard error otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_internal.h"

int main(int argc, char **argv)
{
    namespace detail = larkspur_sim::detail;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string error;
        if (std::strcmp(argv[i], "--stimulus") == 0) {
            if (!detail::check_stimulus_file(argv[i + 1], &error)) {
                std::fprintf(stderr, "larkspur-sim: --stimulus %s: %s\n", argv[i + 1], error.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--pinmux") == 0) {
            if (!detail::check_boot_config_file(argv[i + 1], &error)) {
                std::fprintf(stderr, "larkspur-sim: --pinmux %s: %s\n", argv[i + 1], error.c_str());
                return 2;
            }
        } else if (std::strcmp(argv[i], "--vcd-pins") == 0) {
            if (!detail::check_vcd_pins(argv[i + 1], &error)) {
                std::fprintf(stderr, "larkspur-sim: --vcd-pins: %s\n", error.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "larkspur-sim-check: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
