// Draws the P8 and P9 headers as they sit on the board (pin 1 top left, odd
// pins in the left column), each pin with its name, its GPIO line or its
// power/analog role, and the signals its pad can be muxed to. Everything is
// read from the tables the library itself uses (p8_PortSet, p8_PortIDSet,
// ExpHeader_MODE0_P8, ExpHeader_NameTable, ...) and from kHeaderFunctions;
// nothing about a pin is written here.
//
// Geometry is in whole pixels and text widths are estimated from a
// monospace font, so the output does not depend on the machine.
#include "pinmap.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Daroderu.h"
#include "header_functions.h"

namespace pinmap {

namespace {

constexpr int kCharWidth = 7;  // 11 px monospace, rounded up
constexpr int kRowHeight = 22;
// Shared between both ends of a tag: the text starts half of it in from the left edge.
constexpr int kTagPad = 8;
constexpr int kGap = 4;
constexpr int kPinPitch = 24;
// The y of the first row's pin centres; the rows, the header titles and the legend are all placed
// from it.
constexpr int kTop = 70;

const char *function_class(board::FunctionKind kind)
{
    switch (kind) {
    case board::FunctionKind::Pwm:
        return "pwm";
    case board::FunctionKind::Spi:
        return "spi";
    case board::FunctionKind::I2c:
        return "i2c";
    case board::FunctionKind::Uart:
        return "uart";
    }
    // Reached just for a value outside the cases above.
    return "uart";
}

// The exported tables, indexed by header (port - 8).
const std::uint8_t *bank_table(int header)
{
    return header == 0 ? p8_PortSet : p9_PortSet;
}

const std::uint32_t *mask_table(int header)
{
    return header == 0 ? p8_PortIDSet : p9_PortIDSet;
}

// An entry with any of its top four bits set holds a name; otherwise it is a pad offset. So
// 0x10000003 would mean slot 3 of the name table, and 0x090 a pad.
bool named_entry(std::uint32_t mode0)
{
    return (mode0 & 0xF0000000u) != 0;
}

std::string entry_name(std::uint32_t mode0)
{
    const char *slot = ExpHeader_NameTable[mode0 & 0xFu];
    // A name that fills its slot may have no terminator, so the length is bounded by the slot
    // size.
    return std::string(slot, strnlen(slot, sizeof ExpHeader_NameTable[0]));
}

// The name must not be empty, since back() needs a last character. GND is matched whole, so AGND
// falls through to the analog class.
const char *named_class(const std::string &name)
{
    if (name == "GND")
        return "gnd";
    if (name.compare(0, 3, "AIN") == 0 || name == "VADC" || name == "AGND")
        return "adc";
    if (name.back() == 'V')
        return "pwr";
    return "sys";
}

// Enough for text between tags, which is where the results go. A quote is left as it is, so the
// result does not suit an attribute value.
std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// One labelled box beside a pin: the role, or one function with its mode.
struct Tag {
    std::string text;
    int mode;  // -1: none
    const char *kind;
    // The mode digit and the space before it count as two characters. Eight characters without a
    // mode take 8 * 7 + 8 = 64 pixels, with a mode 78.
    int width() const { return static_cast<int>(text.size() + (mode >= 0 ? 2 : 0)) * kCharWidth + kTagPad; }
};

// The role comes first and the functions follow in table order. The list is thus never empty, and
// callers use tags[0] without a check.
std::vector<Tag> tags_of(int port, int pin)
{
    const PinRole role = pin_role(port, pin);
    std::vector<Tag> tags{{role.text, -1, role.kind}};
    for (const board::HeaderFunction &f : board::kHeaderFunctions)
        if (f.port == port && f.pin == pin)
            tags.push_back({f.signal, f.mode, function_class(f.kind)});
    return tags;
}

int side_width(const std::vector<Tag> &tags)
{
    // Five characters hold the longest name, such as P8_12. With one tag of 64 pixels the side is
    // 35 + 4 + 64 + 4 = 107 wide.
    int w = 5 * kCharWidth + kGap;  // the pin's name
    for (const Tag &t : tags)
        w += t.width() + kGap;
    return w;
}

// Builds "P8_n: role, pad 0x...; first (mode 2), second (mode 3)". The pad part is left out for a
// named entry, which has no offset to show.
std::string tooltip(int port, int pin, const std::vector<Tag> &tags)
{
    char head[64];
    std::snprintf(head, sizeof head, "P%d_%d: %s", port, pin, tags[0].text.c_str());
    std::string out = head;
    const std::uint32_t mode0 = ExpHeader_MODE0[port - 8][pin - 1];
    if (!named_entry(mode0)) {
        char pad[32];
        std::snprintf(pad, sizeof pad, ", pad 0x%03X", mode0);
        out += pad;
    }
    for (std::size_t i = 1; i < tags.size(); ++i) {
        char f[48];
        // The first function is set off by a semicolon, later ones by commas.
        std::snprintf(f, sizeof f, "%s%s (mode %d)", i == 1 ? "; " : ", ", tags[i].text.c_str(), tags[i].mode);
        out += f;
    }
    return out;
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
void put(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put(std::string &out, const char *fmt, ...)
{
    // One call adds at most 511 characters and cuts off the rest, so long text such as the style
    // block is appended directly.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
}

void draw_tag(std::string &out, int x, int y, const Tag &t)
{
    // y is the text's baseline; the box runs from 12 above it to 4 below.
    put(out, "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" rx=\"3\"/>", t.kind, x, y - 12,
        t.width());
    put(out, "<text x=\"%d\" y=\"%d\">%s", x + kTagPad / 2, y, escape(t.text).c_str());
    if (t.mode >= 0)
        put(out, "<tspan class=\"mode\" dx=\"3\">%d</tspan>", t.mode);
    out += "</text>";
}

// Draws one header with its left edge at x; returns its width.
int draw_header(std::string &out, int port, int x)
{
    // A first pass over the pins finds the widest row on either side. The pin columns can be
    // placed only when that is known, because the left side grows outwards from them.
    int left = 0, right = 0;
    for (int pin = 1; pin <= 46; ++pin) {
        const int w = side_width(tags_of(port, pin));
        int &side = (pin % 2 == 1) ? left : right;
        if (w > side)
            side = w;
    }
    const int odd_x = x + left + 14;  // centre of the odd column
    const int even_x = odd_x + kPinPitch;
    // With 107 pixels on both sides this is 107 + 14 + 24 + 14 + 107 = 266.
    const int width = left + 14 + kPinPitch + 14 + right;

    put(out, "<g id=\"P%d\">\n", port);
    put(out, "<text class=\"header\" x=\"%d\" y=\"%d\">P%d</text>\n", odd_x + kPinPitch / 2, kTop - 22, port);
    put(out, "<rect class=\"body\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"4\"/>\n", odd_x - 12,
        kTop - 14, kPinPitch + 24, 23 * kRowHeight + 6);
    for (int pin = 1; pin <= 46; ++pin) {
        const std::vector<Tag> tags = tags_of(port, pin);
        const bool odd = pin % 2 == 1;
        const int cx = odd ? odd_x : even_x;
        // Pins 1 and 2 share row 0, pins 45 and 46 row 22, at y = 70 + 22 * 22 = 554.
        const int cy = kTop + ((pin - 1) / 2) * kRowHeight;
        put(out, "<g><title>%s</title>", escape(tooltip(port, pin, tags)).c_str());
        put(out, "<circle class=\"%s\" cx=\"%d\" cy=\"%d\" r=\"7\"/>", tags[0].kind, cx, cy);
        // Text is placed by its baseline, so it goes a little below the centre to look level with
        // the circle.
        const int base = cy + 4;
        if (odd) {
            int at = cx - 14;
            put(out, "<text class=\"name\" x=\"%d\" y=\"%d\" text-anchor=\"end\">P%d_%d</text>", at, base, port, pin);
            at -= 5 * kCharWidth + kGap;
            for (const Tag &t : tags) {
                // Going left, the width comes off before drawing because a box is placed by its
                // left edge. The even side draws first and then moves on.
                at -= t.width();
                draw_tag(out, at, base, t);
                at -= kGap;
            }
        } else {
            int at = cx + 14;
            put(out, "<text class=\"name\" x=\"%d\" y=\"%d\">P%d_%d</text>", at, base, port, pin);
            at += 5 * kCharWidth + kGap;
            for (const Tag &t : tags) {
                draw_tag(out, at, base, t);
                at += t.width() + kGap;
            }
        }
        out += "</g>\n";
    }
    out += "</g>\n";
    return width;
}

// Pins the tables mark apart: GPIO without a pad entry, pad without GPIO.
std::string pins_where(bool (*test)(int, int))
{
    std::string out;
    for (int port = 8; port <= 9; ++port)
        for (int pin = 1; pin <= 46; ++pin)
            if (test(port, pin)) {
                char name[8];
                std::snprintf(name, sizeof name, "P%d_%d", port, pin);
                out += (out.empty() ? "" : ", ") + std::string(name);
            }
    return out;
}

}  // namespace

// The port must be 8 or 9 and the pin 1 to 46; both index the tables unchecked. A GPIO line wins
// over a named entry, and what has neither is a pad without a GPIO.
PinRole pin_role(int port, int pin)
{
    const int h = port - 8;
    const std::uint8_t bank = bank_table(h)[pin - 1];
    const std::uint32_t mode0 = ExpHeader_MODE0[h][pin - 1];
    if (bank != 255) {
        const std::uint32_t mask = mask_table(h)[pin - 1];
        // Turns the line's mask into its number: 0x1000 gives 12. The count is undefined for 0, so
        // a pin with a bank needs a mask that is not zero.
        const int bit = __builtin_ctz(mask);
        char text[16];
        std::snprintf(text, sizeof text, "GPIO%u_%d", bank, bit);
        return {text, "gpio"};
    }
    if (named_entry(mode0)) {
        const std::string name = entry_name(mode0);
        return {name, named_class(name)};
    }
    return {"no GPIO", "nogpio"};
}

std::string svg()
{
    // The headers are drawn into a separate string because the opening svg tag needs the total
    // width, which is known only afterwards.
    std::string body;
    int x = 20;
    x += draw_header(body, 8, x) + 60;
    x += draw_header(body, 9, x);
    const int width = x + 20;
    // Below the 23 rows: 70 + 506 + 20 = 596, which makes the picture 660 high.
    const int legend_y = kTop + 23 * kRowHeight + 20;
    const int height = legend_y + 64;

    std::string out;
    put(out,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
        "font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"11\">\n",
        width, height, width, height);
    out += "<title>BeagleBone Black P8 and P9 expansion headers</title>\n"
           "<style>\n"
           "text { fill: #111; }\n"
           ".header { font-size: 18px; font-weight: bold; text-anchor: middle; }\n"
           ".name { font-weight: bold; }\n"
           ".mode { font-size: 8px; }\n"
           ".body { fill: #2b2b2b; }\n"
           ".gpio { fill: #b7e4a8; } .pwm { fill: #f7c08a; } .adc { fill: #d5b8f0; }\n"
           ".spi { fill: #9fc9f0; } .i2c { fill: #a6e3dc; } .uart { fill: #f0e08c; }\n"
           ".pwr { fill: #f29a9a; } .gnd { fill: #9a9a9a; } .sys { fill: #e0e0e0; } .nogpio { fill: #ffffff; }\n"
           "circle { stroke: #111; stroke-width: 1; } rect.body { stroke: none; }\n"
           "</style>\n";
    // SVG paints in document order, so the background has to come before the headers.
    put(out, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
    out += body;

    struct Key {
        const char *kind;
        const char *text;
    };
    const Key keys[] = {{"gpio", "GPIO"},   {"pwm", "PWM (ePWM)"}, {"adc", "analog"}, {"spi", "SPI"},
                        {"i2c", "I2C"},     {"uart", "serial"},    {"pwr", "power"},  {"gnd", "ground"},
                        {"sys", "system"}};
    int kx = 20;
    for (const Key &k : keys) {
        put(out, "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"14\" height=\"14\" rx=\"3\"/>", k.kind, kx,
            legend_y - 11);
        put(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", kx + 18, legend_y, k.text);
        // Moves past the swatch, the text and a gap: "GPIO" takes 18 + 28 + 18 = 64, so the next
        // key starts at 84.
        kx += 18 + static_cast<int>(std::strlen(k.text)) * kCharWidth + 18;
    }
    const std::string no_pad = pins_where([](int port, int pin) {
        return bank_table(port - 8)[pin - 1] != 255 && named_entry(ExpHeader_MODE0[port - 8][pin - 1]);
    });
    // The same pins that pin_role labels "no GPIO". Power and ground pins stay out because their
    // entries are named.
    const std::string no_gpio = pins_where([](int port, int pin) {
        return bank_table(port - 8)[pin - 1] == 255 && !named_entry(ExpHeader_MODE0[port - 8][pin - 1]);
    });
    put(out,
        "<text x=\"20\" y=\"%d\">Small number after a signal: the pad's mux mode (MUXMODE) that selects it; the "
        "GPIO line is mode 7.</text>\n",
        legend_y + 22);
    put(out,
        "<text x=\"20\" y=\"%d\">From the library's header tables: %s have a GPIO but no pad register entry; %s "
        "have a pad register but no GPIO.</text>\n",
        legend_y + 40, escape(no_pad).c_str(), escape(no_gpio).c_str());
    out += "</svg>\n";
    return out;
}

}  // namespace pinmap
