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

std::uint32_t reg_address(const std::string &name)
{
    // "BLOCK+0xOFFSET"
    if (const auto plus = name.find('+'); plus != std::string::npos) {
        const Block *b = block_named(name.substr(0, plus));
        if (b == nullptr)
            return 0;
        char *end = nullptr;
        const unsigned long off = std::strtoul(name.c_str() + plus + 1, &end, 0);
        return (end != nullptr && *end == '\0' && off < b->length) ? b->phys + static_cast<std::uint32_t>(off) : 0;
    }
    for (const Block &b : blocks()) {
        // GPIOn_REG: the block name, an underscore, the register name.
        const std::size_t n = std::strlen(b.name);
        const bool prefixed = name.size() > n + 1 && name.compare(0, n, b.name) == 0 && name[n] == '_';
        for (std::uint32_t off = 0; off < b.length; off += 4) {
            const char *r = detail::register_name(b, off);
            if (r == nullptr)
                continue;
            if (name == r || (prefixed && name.compare(n + 1, std::string::npos, r) == 0))
                return b.phys + off;
        }
    }
    return 0;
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
    if (const char *r = detail::register_name(*b, off)) {
        if (std::strncmp(r, "CM_", 3) == 0)
            return r;
        return std::string(b->name) + "_" + r;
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
        std::snprintf(line, sizeof line, "%c%u %s 0x%08x\n", a.write ? 'W' : 'R', a.width * 8u,
                      reg_name(a.phys()).c_str(), a.value);
        out += line;
    }
    return out;
}

}  // namespace larkspur_sim
