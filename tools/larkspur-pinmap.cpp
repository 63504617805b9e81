// larkspur-pinmap: prints the SVG pin map of the P8 and P9 headers on
// standard output (make pinmap writes it to docs/pinmap.svg).
#include <cstdio>

#include "pinmap.h"

int main()
{
    const std::string svg = pinmap::svg();
    return std::fwrite(svg.data(), 1, svg.size(), stdout) == svg.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
