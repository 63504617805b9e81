// Register names, readable trace lines, and the activity of a trace in words.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "pad_signals.h"
#include "sim_internal.h"

namespace larkspur_sim {

namespace {

// Translates between register names and physical addresses through the block and model tables, and
// puts an access trace or the pad settings into words. The trace functions work on recorded
// accesses, while the check for unrouted outputs reads the board's present registers. A name that
// reg_name builds from a block can be given back to reg_address.
const Block *block_named(const std::string &name)
{
    for (const Block &b : blocks())
        if (name == b.name)
            return &b;
    return nullptr;
}

}  // namespace

// Returns 0 when nothing matches, which callers such as the stimulus parser take as an unknown
// name.
std::uint32_t reg_address(const std::string &name)
{
    // "BLOCK+0xOFFSET"
    if (const auto plus = name.find('+'); plus != std::string::npos) {
        const Block *b = block_named(name.substr(0, plus));
        if (b == nullptr)
            return 0;
        char *end = nullptr;
        const unsigned long off = std::strtoul(name.c_str() + plus + 1, &end, 0);
        // Base 0 lets the offset be hexadecimal or decimal. Trailing characters, or an offset
        // equal to the block's length or beyond it, give 0.
        return (end != nullptr && *end == '\0' && off < b->length) ? b->phys + static_cast<std::uint32_t>(off) : 0;
    }
    for (const detail::Model *m : detail::models())
        for (std::size_t i = 0; i < m->block_count; ++i) {
            // GPIOn_REG: the block name, an underscore, the register name.
            const Block &b = m->blocks[i];
            const std::size_t n = std::strlen(b.name);
            // The size test guarantees at least one character after the underscore. For
            // GPIO1_DATAIN and block GPIO1, n is 5, name[5] is the underscore and the comparison
            // starts at 6.
            const bool prefixed = name.size() > n + 1 && name.compare(0, n, b.name) == 0 && name[n] == '_';
            for (const detail::Register &r : detail::registers_of(*m)) {
                // A bare register name shared by several blocks resolves to the first one in model
                // order; the prefix selects another.
                if (name == r.name || (prefixed && name.compare(n + 1, std::string::npos, r.name) == 0))
                    return b.phys + r.offset;
            }
        }
    return 0;
}

unsigned reg_width(std::uint32_t phys)
{
    const Block *b = block_at(phys);
    const detail::Register *r = b != nullptr ? detail::register_at(*b, phys - b->phys) : nullptr;
    // In bytes; an address with no listed register counts as a 32-bit one.
    return r != nullptr ? r->width : 4;
}

std::string reg_name(std::uint32_t phys)
{
    const Block *b = block_at(phys);
    if (b == nullptr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%08x", phys);
        return buf;
    }
    const std::uint32_t off = phys - b->phys;
    if (const detail::Register *r = detail::register_at(*b, off)) {
        const detail::Model *m = detail::model_at(phys, nullptr, nullptr);
        return m->prefixed_names ? std::string(b->name) + "_" + r->name : std::string(r->name);
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s+0x%x", b->name, off);
    return buf;
}

std::string format(const std::vector<Access> &accesses)
{
    std::string out;
    for (const Access &a : accesses) {
        char line[128];
        // A 2-byte write of 0x12 prints as W16, the name, then 0x0012.
        std::snprintf(line, sizeof line, a.width == 2 ? "%c%u %s 0x%04x\n" : "%c%u %s 0x%08x\n", a.write ? 'W' : 'R',
                      a.width * 8u, reg_name(a.phys()).c_str(), a.value);
        out += line;
    }
    return out;
}

std::vector<std::string> pin_activity(const std::vector<Access> &accesses)
{
    std::vector<std::string> out;
    // Carries state from one access to the next within this call, so the accesses must come in
    // trace order.
    detail::Seen seen;
    for (const Access &a : accesses) {
        unsigned instance = 0;
        const detail::Model *m = detail::model_at(a.phys(), &instance, nullptr);
        if (m != nullptr && m->activity != nullptr)
            m->activity(instance, a, seen, out);
    }
    return out;
}

namespace detail {

std::vector<std::string> unrouted_outputs()
{
    std::vector<std::string> out;
    for (const GeneratorOf &g : generators()) {
        const PwmOutput o = g.model->generate(g.generator->instance, g.generator->index);
        if (!o.running || o.hz <= 0)
            continue;
        bool carried = false;
        // One pad in the right mux mode is enough; the mask keeps the other pad bits out of the
        // comparison.
        for (const PadSignal &s : kPadSignals)
            if (std::strcmp(s.signal, g.generator->name) == 0)
                carried = carried || (*reg32(pad_address(s.pin)) & PAD_MUXMODE) == s.mode;
        if (carried)
            continue;
        // Gives one reason per header pin that could carry the signal, so an output with no such
        // pin adds nothing.
        for (const PadSignal &s : kPadSignals) {
            const HeaderPin *pin = header_pin(s.pin);
            if (std::strcmp(s.signal, g.generator->name) != 0 || pin == nullptr)
                continue;
            out.push_back(uncarried_reason(g.generator->label, *pin, *reg32(pad_address(s.pin))));
        }
    }
    return out;
}

}  // namespace detail

}  // namespace larkspur_sim
