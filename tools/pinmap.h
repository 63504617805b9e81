// The pin map of the P8 and P9 headers as an SVG picture, drawn from the
// library's own header tables and the table of the pins' other functions.
#ifndef LARKSPUR_PINMAP_H
#define LARKSPUR_PINMAP_H

#include <string>

namespace pinmap {

// The whole SVG document, the same bytes on every machine.
std::string svg();

// What a header pin is, from the library's header tables: its GPIO line
// ("GPIO1_12", kind "gpio"), or its named role ("GND" "gnd", "AIN4" "adc",
// "VDD_3V3" "pwr", "SYS_RESETN" "sys"), or "no GPIO" ("nogpio").
struct PinRole {
    std::string text;
    const char *kind;
};
PinRole pin_role(int port, int pin);

}  // namespace pinmap

#endif
