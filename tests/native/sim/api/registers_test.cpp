// The register reference: the committed docs/registers.md is what the
// models' tables give now, and every name in it is one that peek and poke
// take for that address and width.
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "support.h"

namespace sim = larkspur_sim;

TEST(SimRegisters, CommittedReferenceIsWhatTheTablesGive)
{
    std::ifstream in(LARKSPUR_SOURCE_DIR "/docs/registers.md", std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(committed.empty()) << "docs/registers.md is missing";
    EXPECT_TRUE(committed == sim::register_reference())
        << "docs/registers.md differs from what build/host/sim/larkspur-sim-registers writes now: run make registers "
           "and commit it";
}

TEST(SimRegisters, EveryNameLeadsBackToItsRegister)
{
    std::istringstream reference(sim::register_reference());
    const std::regex row(R"(^\| `([A-Za-z0-9_]+)` \| 0x[0-9A-F]+ \| 0x([0-9A-F]{8}) \| (16|32) \|$)");
    std::size_t rows = 0;
    for (std::string line; std::getline(reference, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        ++rows;
        SCOPED_TRACE(line);
        const auto phys = static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16));
        EXPECT_EQ(sim::reg_address(m[1]), phys);
        EXPECT_EQ(sim::reg_width(phys) * 8, std::stoul(m[3]));
        ASSERT_NE(sim::block_at(phys), nullptr);
    }
    // Every named register of every block, and the ones users look for.
    EXPECT_GT(rows, 400u);
    const std::string text = sim::register_reference();
    for (const char *r : {"| `PWMSS1_CMPA` | 0x212 | 0x48302212 | 16 |", "| `ECAP0_ECCTL2` | 0x02A | 0x4830012A | 16 |",
                          "| `GPIO1_SETDATAOUT` | 0x194 | 0x4804C194 | 32 |",
                          "| `CONTROL_conf_gpmc_ad12` | 0x830 | 0x44E10830 | 32 |"})
        EXPECT_NE(text.find(r), std::string::npos) << r;
}
