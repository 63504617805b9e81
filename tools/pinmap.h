// The pin map of the P8 and P9 headers as an SVG picture, drawn from the
// library's own header tables and the table of the pins' other functions.
#ifndef LARKSPUR_PINMAP_H
#define LARKSPUR_PINMAP_H

#include <string>

namespace pinmap {

// The whole SVG document, the same bytes on every machine.
std::string svg();

}  // namespace pinmap

#endif
