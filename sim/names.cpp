// Register names and readable trace lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim {

namespace {

const Block *block_named(const std::string &name)
{
    for (const Block &b : blocks())
        if (name == b.name)
            return &b;
    return nullptr;
}

}  // namespace

// Accepts a block with an offset, a bare register name or a block-prefixed one. 0 stands for "no
// such register".
std::uint32_t reg_address(const std::string &name)
{
    // "BLOCK+0xOFFSET"
    if (const auto plus = name.find('+'); plus != std::string::npos) {
        const Block *b = block_named(name.substr(0, plus));
        if (b == nullptr)
            return 0;
        char *end = nullptr;
        const unsigned long off = std::strtoul(name.c_str() + plus + 1, &end, 0);
        // Base 0 lets the offset be written in hexadecimal or decimal. Trailing characters or an
        // offset beyond the block give 0.
        return (end != nullptr && *end == '\0' && off < b->length) ? b->phys + static_cast<std::uint32_t>(off) : 0;
    }
    for (const Block &b : blocks()) {
        // GPIOn_REG: the block name, an underscore, the register name.
        const std::size_t n = std::strlen(b.name);
        // The length test guarantees a character after the underscore and keeps name[n] in range.
        // For block "GPIO1", n is 5, so the register name is compared from index 6.
        const bool prefixed = name.size() > n + 1 && name.compare(0, n, b.name) == 0 && name[n] == '_';
        for (std::uint32_t off = 0; off < b.length; off += 4) {
            const char *r = detail::register_name(b, off);
            if (r == nullptr)
                continue;
            // A bare name that several instances share resolves to the first block in the list;
            // the prefixed form picks out one instance.
            if (name == r || (prefixed && name.compare(n + 1, std::string::npos, r) == 0))
                return b.phys + off;
        }
    }
    return 0;
}

// An offset without a name gives BLOCK+0xOFFSET, which reg_address can read back. An address
// outside the blocks gives plain hexadecimal, which it cannot.
std::string reg_name(std::uint32_t phys)
{
    const Block *b = block_at(phys);
    if (b == nullptr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%08x", phys);
        return buf;
    }
    const std::uint32_t off = phys - b->phys;
    if (const char *r = detail::register_name(*b, off)) {
        // These names go without the block name, and pin_activity relies on that when it cuts the
        // module out of them.
        if (std::strncmp(r, "CM_", 3) == 0)
            return r;
        return std::string(b->name) + "_" + r;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s+0x%x", b->name, off);
    return buf;
}

// One line per access: direction, width in bits, register, value. A 4-byte write of 1 to an
// unmapped 0x10 reads "W32 0x00000010 0x00000001".
std::string format(const std::vector<Access> &accesses)
{
    std::string out;
    for (const Access &a : accesses) {
        char line[128];
        std::snprintf(line, sizeof line, "%c%u %s 0x%08x\n", a.write ? 'W' : 'R', a.width * 8u,
                      reg_name(a.phys()).c_str(), a.value);
        out += line;
    }
    return out;
}

namespace {

std::string line_name(unsigned bank, unsigned bit)
{
    char gpio[24];
    std::snprintf(gpio, sizeof gpio, "GPIO%u_%u", bank, bit);
    const detail::HeaderPin *p = detail::header_pin_of(bank, bit);
    return p != nullptr ? std::string(p->name) + " (" + gpio + ")" : std::string(gpio);
}

// Adds one line per set bit, lowest first; what has to bring its own leading space.
void each_bit(std::uint32_t bits, unsigned bank, const char *what, std::vector<std::string> &out)
{
    for (unsigned bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit))
            out.push_back(line_name(bank, bit) + what);
}

}  // namespace

// Changes are judged against the last value seen in this list, whether read or written. The first
// access to a tracked register only sets the baseline, so a first write to it reports no change.
std::vector<std::string> pin_activity(const std::vector<Access> &accesses)
{
    std::vector<std::string> out;
    // Last value seen of each bank's OE and DEBOUNCENABLE, and of each
    // clock-control register, so a read-modify-write shows as the bits it
    // changed.
    std::uint32_t oe[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, deb[4] = {};
    bool oe_known[4] = {}, deb_known[4] = {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> clk;
    for (const Access &a : accesses) {
        // 4 means "not a GPIO bank" and sends the access on to the clock-control part.
        unsigned bank = 4;
        if (std::strncmp(a.block, "GPIO", 4) == 0)
            bank = static_cast<unsigned>(a.block[4] - '0');
        if (bank < 4) {
            if (a.offset == 0x134) {  // OE
                if (a.write && oe_known[bank]) {
                    // A 0 bit in OE makes the line an output. Going from 0xFFFFFFFF to 0xFFFFFFEF
                    // leaves 0x10 here, so bit 4 is reported as an output.
                    each_bit(oe[bank] & ~a.value, bank, " -> output", out);
                    each_bit(~oe[bank] & a.value, bank, " -> input", out);
                }
                oe[bank] = a.value;
                oe_known[bank] = true;
            } else if (a.offset == 0x150) {  // DEBOUNCENABLE
                if (a.write && deb_known[bank]) {
                    each_bit(~deb[bank] & a.value, bank, " debounce on", out);
                    each_bit(deb[bank] & ~a.value, bank, " debounce off", out);
                }
                deb[bank] = a.value;
                deb_known[bank] = true;
            } else if (a.write && a.offset == 0x194) {
                // This register and the one at 0x190 act on the bits written as 1, so the value
                // itself names the lines and no earlier value is needed.
                each_bit(a.value, bank, " -> high", out);
            } else if (a.write && a.offset == 0x190) {
                each_bit(a.value, bank, " -> low", out);
            } else if (a.write && a.offset == 0x154) {
                char t[96];
                std::snprintf(t, sizeof t, "GPIO%u debounce time %u ((%u + 1) x 31 us)", bank, a.value, a.value);
                out.push_back(t);
            }
            continue;
        }
        const std::uint32_t phys = a.phys();
        const std::string name = reg_name(phys);
        // The length is tested first because size() - 8 would wrap for a shorter name.
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "_CLKCTRL") != 0)
            continue;
        auto it = clk.begin();
        while (it != clk.end() && it->first != phys)
            ++it;
        if (a.write && it != clk.end()) {
            const std::uint32_t before = it->second;
            // Takes what lies between the second underscore and the suffix: in
            // CM_PER_EPWMSS0_CLKCTRL the search from index 3 finds 6, and the 7 characters from
            // index 7 are EPWMSS0.
            const std::string module = name.substr(name.find('_', 3) + 1, name.size() - 8 - name.find('_', 3) - 1);
            // The low two bits are the module mode, where 2 is enabled and other values are
            // reported as off. Rewriting an identical enabled value is reported too, as "was on".
            if ((before & 3u) != (a.value & 3u))
                out.push_back(module + ((a.value & 3u) == 2 ? " module clock on" : " module clock off"));
            else if ((a.value & 3u) == 2 && before == a.value)
                out.push_back(module + " module clock on (was on)");
            // Compared apart from the mode, so one write can give two lines. From 0x2 to 0x40002
            // the mode stays the same and only the debounce clock is reported.
            if ((before ^ a.value) & (1u << 18))
                out.push_back(module + ((a.value & (1u << 18)) ? " debounce clock on" : " debounce clock off"));
        }
        // Stored after the comparison, so that before is the value preceding this access.
        if (it == clk.end())
            clk.emplace_back(phys, a.value);
        else
            it->second = a.value;
    }
    return out;
}

}  // namespace larkspur_sim
