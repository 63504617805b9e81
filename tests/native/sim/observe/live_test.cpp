// The live view's program side (sim/observe/live.cpp): what the simulator publishes
// into the shared state file after each emulated access, and how it applies
// the inputs queued in the file's command ring, read back here the way the
// viewer reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Daroderu.h"
#include "live.h"
#include "sim_internal.h"
#include "support.h"

using larkspur_sim::Mode;
namespace live = larkspur_live;

namespace {

// A state file as the viewer creates it (magic and version set), mapped
// here too; `tweak` may spoil it before the simulator attaches.
struct StateFile {
    std::string path;
    // The mapping is MAP_SHARED, so the test sees the simulator's stores without reading the file
    // again.
    live::Region *region = nullptr;

    // Passing a size below sizeof(live::Region) makes a file the simulator has to refuse.
    // ftruncate fills the file with zeros, so the ring positions and counters the tests compare
    // start at 0.
    explicit StateFile(std::size_t size = sizeof(live::Region))
    {
        char name[] = "/tmp/larkspur-live-test.XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            std::abort();
        // Always maps a whole Region, even over a shorter file; the mapping outlives the
        // descriptor closed next.
        void *p = mmap(nullptr, sizeof(live::Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        region = static_cast<live::Region *>(p);
        // A short file gets no header: a store to a page wholly past the end of the file would
        // raise SIGBUS.
        if (size >= sizeof(live::Region)) {
            region->magic = live::MAGIC;
            region->version = live::VERSION;
        }
    }
    ~StateFile()
    {
        // Detach comes first, while the region is still mapped. It also runs after a refused
        // attach, so it has to cope with nothing being attached.
        larkspur_sim::detail::live_detach();
        munmap(region, sizeof(live::Region));
        unlink(path.c_str());
    }
    // Plays the viewer's part as the ring's only producer. It writes memory only: the simulator
    // applies the command at a later emulated access. Head is not compared with tail, so a test
    // keeps at most COMMANDS entries unread.
    void queue(std::uint32_t kind, std::uint32_t index, std::uint32_t value)
    {
        // command_head counts on without wrapping; only the slot index is taken modulo COMMANDS.
        live::Command &c = region->commands[region->command_head % live::COMMANDS];
        c = {kind, index, value, 0};
        // The release store makes the filled slot visible before the new head, so a reader that
        // loads head with acquire never takes a half-written command.
        __atomic_store_n(&region->command_head, region->command_head + 1, __ATOMIC_RELEASE);
    }
};

// Bank times 32 plus bit: 1 * 32 + 16 = 48, seen again as bit 16 of levels[1].
constexpr unsigned P9_15_LINE = 1 * 32 + 16;  // GPIO1_16

}  // namespace

TEST(SimLive, PublishesLevelsDirectionsClocksAndEachChange)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        // Nothing has touched a register since the attach, so attaching must itself publish pid
        // and clocks.
        EXPECT_EQ(f.region->pid, static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(f.region->clocks, 0xFu);
        ASSERT_EQ(iolib_setdir(8, 12, 1), 0);
        pin_high(8, 12);
        EXPECT_EQ(f.region->outputs[1] & (1u << 12), 1u << 12);
        EXPECT_EQ(f.region->levels[1] & (1u << 12), 1u << 12);
        pin_low(8, 12);
        pin_high(8, 12);
        // The count is odd while a publication is under way, so an even value means the last one
        // was completed.
        EXPECT_EQ(f.region->seq % 2, 0u) << "a publication left open";
        EXPECT_GT(f.region->accesses, 3u);
        // High, low, high make three events; setting the direction before them adds none.
        ASSERT_EQ(f.region->events_written, 3u);
        const std::uint32_t levels[] = {1u << 12, 0, 1u << 12};
        for (unsigned k = 0; k < 3; ++k) {
            const live::Event &e = f.region->events[k];
            EXPECT_EQ(e.bank, 1u);
            EXPECT_EQ(e.changed, 1u << 12);
            EXPECT_EQ(e.levels & (1u << 12), levels[k]);
            if (k > 0) {
                EXPECT_GE(e.t_us, f.region->events[k - 1].t_us);
            }
        }
        // P8_12 (conf_gpmc_ad12) in the pad table, P8_1 (ground) without a pad.
        EXPECT_EQ(f.region->pads[live::pin_index(8, 12)], larkspur_sim::peek(larkspur_sim::pad_address("P8_12")));
        EXPECT_EQ(f.region->pads[live::pin_index(8, 1)], live::NO_PAD);
    });
}

TEST(SimLive, APressLastsUntilTheProgramHasReadTheBank)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        ASSERT_EQ(iolib_setdir(9, 15, 0), 0);
        // A click shorter than the program's polling: press and release queued at once.
        f.queue(live::SET_INPUT, P9_15_LINE, 1);
        // Both commands are now waiting. The release must not overtake the press, or the program
        // would never see the click.
        f.queue(live::SET_INPUT, P9_15_LINE, 0);
        pin_high(8, 11);  // an access elsewhere takes the press only
        EXPECT_EQ(f.region->command_tail, 1u);
        // The first read returns the press and so frees the release, which the second read finds:
        // 1, then 0, with the tail going from 1 to 2.
        EXPECT_EQ(is_high(9, 15), 1);
        EXPECT_EQ(is_high(9, 15), 0);
        EXPECT_EQ(f.region->command_tail, 2u);
        EXPECT_EQ(f.region->levels[1] & (1u << 16), 0u);
    });
}

TEST(SimLive, AnalogLevelsFromThePageReachTheConversions)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        ASSERT_EQ(TARNA_ADCTSC_Init(), 1);
        uint32_t buffer[4] = {};
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer, 4), 1);
        // Queued after the channel is set up, with no access in between, so the level can only
        // arrive during the conversions below. All four samples must already show it.
        f.queue(live::SET_AIN, 0, 3000);
        EXPECT_EQ(TARNA_ADCTSC_work(4), 0);
        for (uint32_t s : buffer)
            EXPECT_EQ(s & 0xFFF, 3000u);
        EXPECT_GE(f.region->ain_taken[0], 4u);
        // ain_taken is a running total, so the newest sample sits at (total - 1) % RECENT.
        EXPECT_EQ(f.region->ain_recent[0][(f.region->ain_taken[0] - 1) % live::RECENT], 3000u);
        EXPECT_EQ(f.region->ain_taken[1], 0u);
    });
}

TEST(SimLive, PublishesWhatThePwmOutputsCarry)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        // Captures what the library prints. An ASSERT inside the lambda leaves only the lambda, so
        // the checks below still run.
        test::stdout_of([] {
            test::declare_pwm_time_bases();
            ASSERT_EQ(TARNA_PWM_Init(), 1);
            ASSERT_EQ(TARNA_PWMSS_Setting(0, 1000.0f, 50.0f, 25.0f), 1);
        });
        // Exactly what the model says (999.98 Hz, 49.999 % and 24.9995 % high).
        const larkspur_sim::PwmOutput a = larkspur_sim::pwm_output(0, 'A');
        const larkspur_sim::PwmOutput b = larkspur_sim::pwm_output(0, 'B');
        // Compared exactly, since the page must carry the model's own figure and not a rounded
        // one. Index 0 is output A of PWMSS0, index 1 its B.
        EXPECT_EQ(f.region->pwm[0].hz, a.hz);
        EXPECT_EQ(f.region->pwm[0].duty, a.duty);
        EXPECT_EQ(f.region->pwm[1].duty, b.duty);
        // 100 MHz / 2 over 50001 ticks gives 999.98 Hz, not the 1000 asked for, because a period
        // lasts one tick more than its register value.
        EXPECT_NEAR(a.hz, 999.98, 0.005);
        EXPECT_EQ(f.region->pwm[0].flags & live::PWM_RUNNING, live::PWM_RUNNING);
        TARNA_ehrPWM_Disable(0);
        EXPECT_EQ(f.region->pwm[0].flags & live::PWM_RUNNING, 0u);
    });
}

// Every PWM output the models declare, named, in the models' order: the
// ePWM outputs, then eCAP's APWM outputs.
TEST(SimLive, PublishesEveryPwmOutputByName)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        const char *names[][2] = {{"EHRPWM0A", "PWMSS0 A"}, {"EHRPWM0B", "PWMSS0 B"}, {"EHRPWM1A", "PWMSS1 A"},
                                  {"EHRPWM1B", "PWMSS1 B"}, {"EHRPWM2A", "PWMSS2 A"}, {"EHRPWM2B", "PWMSS2 B"},
                                  {"ECAP0", "ECAP0 APWM"},  {"ECAP1", "ECAP1 APWM"},  {"ECAP2", "ECAP2 APWM"}};
        // Three subsystems with two outputs each fill 0 to 5, and the three eCAP outputs follow at
        // 6 to 8. Asserted before the loop, which indexes up to 8.
        ASSERT_EQ(f.region->pwm_count, 9u);
        for (unsigned k = 0; k < 9; ++k) {
            EXPECT_STREQ(f.region->pwm[k].name, names[k][0]);
            EXPECT_STREQ(f.region->pwm[k].label, names[k][1]);
        }
        test::declare_pwm_time_bases();
        test::stdout_of([] { ASSERT_EQ(TARNA_PWM_Init(), 1); });
        write_reg(ecap_ptr[2], 0x08, 99999);  // CAP1: 1 kHz
        write_reg(ecap_ptr[2], 0x0C, 25000);  // CAP2: 25 %
        *reinterpret_cast<volatile std::uint16_t *>(reinterpret_cast<volatile std::uint8_t *>(ecap_ptr[2]) + 0x2A) =
            0x0210;  // ECCTL2: APWM, running
        // A period is CAP1 + 1 = 100000 ticks, so 100 MHz gives exactly 1000 Hz and 25000 / 100000
        // exactly 25 %; plain equality on doubles holds here.
        EXPECT_EQ(f.region->pwm[8].hz, 1000.0);
        EXPECT_EQ(f.region->pwm[8].duty, 25.0);
        EXPECT_EQ(f.region->pwm[8].flags & live::PWM_RUNNING, live::PWM_RUNNING);
        // ECAP0 was never started, so running ECAP2 must not mark its neighbours.
        EXPECT_EQ(f.region->pwm[6].flags & live::PWM_RUNNING, 0u);
    });
}

// The child inherits the shared mapping, so anything it published would show up in the parent's
// region.
TEST(SimLive, AChildOfTheProgramPublishesNothing)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile f;
        test::map_board();
        ASSERT_TRUE(larkspur_sim::detail::live_attach(f.path.c_str()));
        ASSERT_EQ(iolib_setdir(8, 12, 1), 0);
        // Taken after the direction is set, so the parent's own accesses are already counted.
        const std::uint64_t before = f.region->accesses;
        const pid_t child = fork();
        if (child == 0) {
            pin_high(8, 12);
            // _exit skips the exit handlers inherited from the parent.
            _exit(0);
        }
        int status = 0;
        // Waiting first ensures the child's access is over before the counters are compared.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(f.region->accesses, before);
        EXPECT_EQ(f.region->events_written, 0u);
    });
}

TEST(SimLive, AFileTheViewerDidNotPrepareIsLeftAlone)
{
    test::in_fresh_process(Mode::Device, [] {
        StateFile short_file(100);
        EXPECT_FALSE(larkspur_sim::detail::live_attach(short_file.path.c_str()));
        StateFile stale;
        // The magic stays right, so the version alone must cause the refusal.
        stale.region->version = live::VERSION + 1;
        EXPECT_FALSE(larkspur_sim::detail::live_attach(stale.path.c_str()));
        EXPECT_FALSE(larkspur_sim::detail::live_attach("/nonexistent/larkspur-live"));
        test::map_board();
        pin_high(8, 12);  // publishes nowhere, and does not crash
        EXPECT_EQ(stale.region->accesses, 0u);
    });
}
