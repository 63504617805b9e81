// The reference of every register the simulator knows (docs/registers.md):
// each block of each model in registry order, with its registers by
// offset, as peek/poke, SimBoard and the trace name them.
#include <algorithm>
#include <cstdio>

#include "sim_internal.h"

namespace larkspur_sim {

// Builds one Markdown string by walking models() and, within each model, its blocks in table
// order. Each block yields a heading with its address and length, then a table with one row per
// register. Nothing is written to disk here; the caller gets the text.
std::string register_reference()
{
    using namespace detail;
    std::string out =
        "# Registers of the simulated board\n"
        "\n"
        "Every register the simulator knows, block by block: the name that `peek`/`poke`\n"
        "(`peek16`/`poke16` for 16-bit registers), `SimBoard.peek` and the trace use, its\n"
        "offset in the block, its physical address and width. An offset no name is given\n"
        "reads as `BLOCK+0xOFFSET`. Generated from the models' register tables by\n"
        "`build/host/sim/larkspur-sim-registers` (`make registers` rewrites this file; a\n"
        "test fails when it differs from what the tables give).\n";
    char line[160];
    for (const Model *m : models())
        for (std::size_t i = 0; i < m->block_count; ++i) {
            const Block &b = m->blocks[i];
            // Ends without a full stop or newline because the optional clock clause still has to
            // join this sentence.
            std::snprintf(line, sizeof line, "\n## %s\n\nAt 0x%08X, 0x%X bytes", b.name, b.phys, b.length);
            out += line;
            // clocks runs parallel to blocks, so index i must mean the same block in both.
            if (m->clocks != nullptr)
                out += std::string("; module clock `") + m->clocks[i].name + "`";
            out += ".\n\n| register | offset | address | width |\n|---|---|---|---|\n";
            // The list is per model, so its blocks share offsets and differ only by b.phys.
            std::vector<Register> regs = registers_of(*m);
            // Stable, so registers with equal offsets keep their table order and the output stays
            // reproducible.
            std::stable_sort(regs.begin(), regs.end(),
                             [](const Register &x, const Register &y) { return x.offset < y.offset; });
            for (const Register &r : regs) {
                // Width is held in bytes: 2 prints as 16, 4 as 32.
                std::snprintf(line, sizeof line, "| `%s` | 0x%03X | 0x%08X | %u |\n", reg_name(b.phys + r.offset).c_str(),
                              r.offset, b.phys + r.offset, r.width * 8u);
                out += line;
            }
        }
    return out;
}

}  // namespace larkspur_sim
