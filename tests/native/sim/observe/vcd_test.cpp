// The waveform file, read back by tools no one here wrote: GTKWave's
// converters (vcd2fst, then fst2vcd) and sigrok-cli's VCD input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// One change of one variable. The value stays the text of the file (0, 1, x or a real's digits),
// so two edges are equal only if their texts agree.
struct Edge {
    std::uint64_t time;
    std::string wire;
    std::string value;
    bool operator==(const Edge &o) const { return time == o.time && wire == o.wire && value == o.value; }
};

std::ostream &operator<<(std::ostream &out, const Edge &e)
{
    return out << "#" << e.time << " " << e.wire << "=" << e.value;
}

// What the tests compare between writers: names and changes, without the identifier codes, which
// each writer may choose for itself.
struct Dump {
    std::vector<std::string> wires;  // in declaration order
    std::vector<Edge> edges;         // changes from each wire's first value
};

// Reads any of the three writers' VCD: ours, fst2vcd's and sigrok's.
Dump read_vcd(const std::string &text)
{
    Dump d;
    std::map<std::string, std::string> name_of, value_of;
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    std::uint64_t now = 0;
    // The first value of an identifier only fills the map, so start levels make no edge, and
    // neither does a repeated value. With 0!, 0!, 1! only the last one adds an edge.
    auto change = [&](const std::string &id, const std::string &value) {
        const auto known = value_of.find(id);
        if (known != value_of.end() && known->second != value)
            d.edges.push_back({now, name_of[id], value});
        value_of[id] = value;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string &t = tokens[i];
        // In "$var wire 1 ! P8_12 $end" the code is token i + 3 and the name i + 4. The jump over
        // them is needed because a code may itself be "#" and would then be taken for a time. The
        // closing $end matches no branch.
        if (t == "$var" && i + 4 < tokens.size()) {
            name_of[tokens[i + 3]] = tokens[i + 4];
            d.wires.push_back(tokens[i + 4]);
            i += 4;
        } else if (t == "$comment" || t == "$date" || t == "$version") {
            // Free text has to be skipped whole: the word "register" in our own $comment starts
            // with r and would be read as a real value. The loop stops on $end and the outer loop
            // steps past it.
            while (i < tokens.size() && tokens[i] != "$end")
                ++i;
        } else if (t[0] == '#') {
            now = std::strtoull(t.c_str() + 1, nullptr, 10);
        } else if ((t[0] == 'r' || t[0] == 'b') && i + 1 < tokens.size()) {
            // Real and vector values stand apart from their identifier, as in "r0.45 %", so two
            // tokens are used up.
            change(tokens[i + 1], t.substr(1));
            ++i;
        } else if (t.size() >= 2 && (t[0] == '0' || t[0] == '1' || t[0] == 'x' || t[0] == 'z')) {
            // A scalar change is glued to its identifier: 1" is value 1 for the code ". A lone 0
            // or 1 has no identifier and is passed over.
            change(t.substr(1), t.substr(0, 1));
        }
    }
    return d;
}

// Runs the command in a shell and returns its standard output. The exit status is dropped: a tool
// that is missing or fails yields empty or partial text, which the caller's comparison then has to
// catch.
std::string output_of(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temp_path(const char *what)
{
    return "/tmp/larkspur-vcd-" + std::to_string(getpid()) + "-" + what;
}

// vcd2fst, then fst2vcd: GTKWave's own reading and writing of the file.
std::string through_gtkwave(const std::string &vcd)
{
    // The intermediate file lies beside the VCD and is removed here. fst2vcd runs only if vcd2fst
    // succeeded, so a failed first conversion gives empty output.
    const std::string fst = vcd + ".fst";
    const std::string out = output_of("vcd2fst '" + vcd + "' '" + fst + "' >/dev/null 2>&1 && fst2vcd '" + fst + "' 2>/dev/null");
    std::remove(fst.c_str());
    return out;
}

std::string through_sigrok(const std::string &vcd)
{
    return output_of("sigrok-cli -I vcd -i '" + vcd + "' -O vcd 2>/dev/null");
}

// A blink of P8_12 three times, and a button press on P9_15, recorded.
void blink(const std::string &vcd, const std::string &pins)
{
    std::string error;
    // Recording starts before the pins are set up, so the file holds the whole run. The pauses of
    // 200 us keep successive edges at different times, which a caller checks. The file is complete
    // only after stop_vcd, so the tests read it once this has returned.
    ASSERT_TRUE(sim::start_vcd(vcd, pins, &error)) << error;
    test::map_board();
    test::stdout_of([] {
        iolib_setdir(8, 12, 1);
        iolib_setdir(9, 15, 0);
    });
    for (int i = 0; i < 3; ++i) {
        pin_high(8, 12);
        usleep(200);
        pin_low(8, 12);
        usleep(200);
    }
    sim::set_input("P9_15", true);
    sim::stop_vcd();
}

// Times depend on the machine, so this keeps just wire and value, in sequence, for comparison with
// a fixed list.
std::vector<std::pair<std::string, std::string>> order(const std::vector<Edge> &edges)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Edge &e : edges)
        out.emplace_back(e.wire, e.value);
    return out;
}

const std::vector<std::pair<std::string, std::string>> kBlinkEdges = {
    {"P8_12", "1"}, {"P8_12", "0"}, {"P8_12", "1"}, {"P8_12", "0"},
    {"P8_12", "1"}, {"P8_12", "0"}, {"P9_15", "1"},
};

}  // namespace

TEST(SimVcd, BlinkReadBackThroughGtkwaveAndSigrok)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("blink.vcd");
        blink(vcd, "P9_15,P8_12");
        const Dump ours = read_vcd(file_text(vcd));
        // The pins were asked for as P9_15,P8_12; the file lists them by header, P8 first.
        EXPECT_EQ(ours.wires, (std::vector<std::string>{"P8_12", "P9_15"}));
        EXPECT_EQ(order(ours.edges), kBlinkEdges);
        // Strictly rising times: two edges at one time would mean that a pause between them was
        // lost.
        for (std::size_t i = 1; i < ours.edges.size(); ++i)
            EXPECT_LT(ours.edges[i - 1].time, ours.edges[i].time) << ours.edges[i];

        const Dump gtkwave = read_vcd(through_gtkwave(vcd));
        EXPECT_EQ(gtkwave.wires, ours.wires);
        EXPECT_EQ(gtkwave.edges, ours.edges);  // same edges at the same microseconds

        const Dump sigrok = read_vcd(through_sigrok(vcd));
        EXPECT_EQ(sigrok.wires, ours.wires);
        EXPECT_EQ(sigrok.edges, ours.edges);
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, EveryGpioPinOfBothHeadersByDefault)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("all.vcd");
        blink(vcd, "");
        const std::string text = file_text(vcd);
        const Dump ours = read_vcd(text);
        // Builds the expected list from the library's own pin tables, which count from 0 while pin
        // names count from 1; 255 marks a position that is no GPIO pin.
        std::vector<std::string> expected;
        for (int port = 8; port <= 9; ++port)
            for (int pin = 1; pin <= 46; ++pin)
                if ((port == 8 ? p8_PortSet : p9_PortSet)[pin - 1] != 255)
                    expected.push_back("P" + std::to_string(port) + "_" + std::to_string(pin));
        const std::vector<std::string> reals = {
            "EHRPWM0A_hz", "EHRPWM0A_duty", "EHRPWM0B_hz", "EHRPWM0B_duty", "EHRPWM1A_hz", "EHRPWM1A_duty",
            "EHRPWM1B_hz", "EHRPWM1B_duty", "EHRPWM2A_hz", "EHRPWM2A_duty", "EHRPWM2B_hz", "EHRPWM2B_duty",
            "ECAP0_hz",    "ECAP0_duty",    "ECAP1_hz",    "ECAP1_duty",    "ECAP2_hz",    "ECAP2_duty",
            "AIN0",        "AIN1",          "AIN2",        "AIN3",          "AIN4",        "AIN5",
            "AIN6"};
        EXPECT_EQ(expected.size(), 64u);  // sigrok reads at most 64 channels
        std::vector<std::string> declared = expected;
        declared.insert(declared.end(), reals.begin(), reals.end());
        EXPECT_EQ(ours.wires, declared);
        // The seven edges are the same as in the file of two wires: none of the other pins and
        // reals may change during the blink.
        EXPECT_EQ(order(ours.edges), kBlinkEdges);
        EXPECT_NE(text.find("$scope module P8 $end\n$var wire 1 ! P8_3 $end\n"), std::string::npos);
        EXPECT_NE(text.find("$upscope $end\n$scope module P9 $end\n"), std::string::npos);

        const Dump gtkwave = read_vcd(through_gtkwave(vcd));
        EXPECT_EQ(gtkwave.wires, declared);
        EXPECT_EQ(gtkwave.edges, ours.edges);
        const Dump sigrok = read_vcd(through_sigrok(vcd));  // drops the real variables
        EXPECT_EQ(sigrok.wires, expected);
        EXPECT_EQ(sigrok.edges, ours.edges);
        std::remove(vcd.c_str());
    });
}

// PWM settings and ADC input levels as real variables, kept by GTKWave's
// converters: a 50 Hz PWM started on PWMSS0 and a scripted level on AIN0.
TEST(SimVcd, PwmAndAnalogInputsAsRealValues)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("real.vcd");
        std::string error;
        // Each PWM output becomes two reals, frequency and duty, so with two outputs and AIN0 the
        // codes run !, ", #, $ and %; AIN0 has the fifth.
        ASSERT_TRUE(sim::start_vcd(vcd, "EHRPWM0A,EHRPWM0B,AIN0", &error)) << error;
        test::map_board();
        test::stdout_of([] {
            test::declare_pwm_time_bases();
            TARNA_PWM_Init();
            TARNA_PWMSS_Setting(0, 50, 50, 25);
        });
        // The level is tied to a read of CONTROL_pwmss_ctrl, so it changes while the file is
        // recording and appears as an edge, not as a start value. The second status call adds
        // accesses after the change.
        ASSERT_TRUE(sim::load_stimulus("after 1 CONTROL_pwmss_ctrl ain AIN0 0.45", &error)) << error;
        test::stdout_of([] { TARNA_PWMSS_Status(0); });  // reads pwmss_ctrl: AIN0 follows
        test::stdout_of([] { TARNA_PWMSS_Status(0); });
        sim::stop_vcd();
        const std::string text = file_text(vcd);
        EXPECT_NE(text.find("$scope module PWM $end\n$var real 64 ! EHRPWM0A_hz $end\n"
                            "$var real 64 \" EHRPWM0A_duty $end\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("$scope module ADC $end\n$var real 64 % AIN0 $end\n"), std::string::npos) << text;
        const Dump ours = read_vcd(text);
        const Dump gtkwave = read_vcd(through_gtkwave(vcd));
        // Edges are in time order, so later values overwrite earlier ones and the map ends with
        // the final settings. A wire without edges would give an empty string, on which std::stod
        // throws.
        std::map<std::string, std::string> last;
        for (const Edge &e : gtkwave.edges)
            last[e.wire] = e.value;
        // What the solver's dividers and period give: 49.9992 Hz.
        EXPECT_NEAR(std::stod(last["EHRPWM0A_hz"]), 50.0, 0.01);
        EXPECT_NEAR(std::stod(last["EHRPWM0A_duty"]), 50.0, 0.01);
        EXPECT_NEAR(std::stod(last["EHRPWM0B_duty"]), 25.0, 0.01);
        EXPECT_NEAR(std::stod(last["AIN0"]), 0.45, 0.001);
        EXPECT_EQ(order(gtkwave.edges), order(ours.edges));
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, HeaderAndStartLevels)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("header.vcd");
        // Set before recording starts, so the level shows as 1" in $dumpvars while P8_12 starts
        // with 0!.
        sim::set_input("P9_15", true);
        ASSERT_TRUE(sim::start_vcd(vcd, "P8_12,P9_15"));
        sim::stop_vcd();
        const std::string text = file_text(vcd);
        // The expected text ends at the # of the next time mark: its number depends on the run, so
        // only the part before it is compared.
        const std::string head = "$version larkspur-sim $end\n"
                                 "$comment times are the program's own on this machine, with every register "
                                 "access emulated $end\n"
                                 "$timescale 1ns $end\n"
                                 "$scope module P8 $end\n"
                                 "$var wire 1 ! P8_12 $end\n"
                                 "$upscope $end\n"
                                 "$scope module P9 $end\n"
                                 "$var wire 1 \" P9_15 $end\n"
                                 "$upscope $end\n"
                                 "$enddefinitions $end\n"
                                 "#0\n"
                                 "$dumpvars\n"
                                 "0!\n"
                                 "1\"\n"
                                 "$end\n"
                                 "#";
        EXPECT_EQ(text.substr(0, head.size()), head);
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, RefusesUnknownPinsAndUnwritableFiles)
{
    // P8_99 does not exist, P9_1 exists but carries no GPIO, and the trailing comma leaves an
    // empty name, which is refused too. An empty pin list means the default set, so in the last
    // row only the path is at fault.
    const struct {
        const char *path;
        const char *pins;
        const char *error;
    } cases[] = {
        {"/tmp/larkspur-unused.vcd", "P8_12,P8_99", "\"P8_99\" is no GPIO pin of the P8 or P9 header, PWM output or analog input"},
        {"/tmp/larkspur-unused.vcd", "P9_1", "\"P9_1\" is no GPIO pin of the P8 or P9 header, PWM output or analog input"},
        {"/tmp/larkspur-unused.vcd", "P8_12,", "\"\" is no GPIO pin of the P8 or P9 header, PWM output or analog input"},
        {"/nonexistent/dir/x.vcd", "", "cannot write \"/nonexistent/dir/x.vcd\": No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(sim::start_vcd(c.path, c.pins, &error)) << c.pins;
        EXPECT_EQ(error, c.error);
    }
}

// ---- signals other than GPIO: what sigrok's decoders make of them ----------

namespace {

// sigrok-cli's annotations of one decoder over the file, "class: text"
// without the decoder's prefix, at 1 GHz / downsample samples a second.
std::vector<std::string> decode(const std::string &vcd, int downsample, const std::string &decoder,
                                const std::string &annotations)
{
    // sigrok's error output is merged in, so that a decoder's complaint appears in the compared
    // list instead of vanishing. With 1 ns units a downsample of 10 gives 100 million samples a
    // second, one per 10 ns.
    const std::string text = output_of("sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i '" + vcd +
                                       "' -P " + decoder + " -A " + annotations + " 2>&1");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only the first ": " is cut off, so "i2c-1: Address write: 50" becomes "Address write:
        // 50" with its own colon kept. A line without one is passed on whole.
        const auto colon = line.find(": ");
        lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return lines;
}

void pad(const char *pin, unsigned mode)
{
    sim::PadConfig c;
    c.mux = mode;
    ASSERT_TRUE(sim::set_pad(pin, c)) << pin;
}

// PWMSS1 at 999.98 Hz (100 MHz / 2 / 50001), A high 25 %, B high 50 %.
void pwmss1_running()
{
    // TBCTL is written last, so period, compare values and actions are set when the counter starts
    // to run upward. The counter runs from 0 to 50000, that is 50001 ticks of 20 ns, or 1.00002
    // ms.
    sim::poke("CM_PER_EPWMSS1_CLKCTRL", 2);
    sim::poke("CONTROL_pwmss_ctrl", 0x7);
    sim::poke16("PWMSS1_TBPRD", 50000);
    sim::poke16("PWMSS1_CMPA", 12500);
    sim::poke16("PWMSS1_CMPB", 25000);
    sim::poke16("PWMSS1_AQCTLA", 0x0012);  // high at zero, low at CMPA
    sim::poke16("PWMSS1_AQCTLB", 0x0102);  // high at zero, low at CMPB
    sim::poke16("PWMSS1_TBCTL", 0x0080);   // up-count, HSPCLKDIV /2
}

}  // namespace

TEST(SimVcd, PwmOutputsAsEdgesOnThePinsTheirPadsRoute)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("pwm.vcd");
        std::string error;
        pad("P9_14", 6);  // EHRPWM1A
        pad("P9_16", 7);  // gpio1_19: EHRPWM1B runs, but this pin does not carry it
        // The list mixes both kinds: a pin yields a wire with edges, the output's name yields its
        // frequency and duty as reals.
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_14,P9_16,EHRPWM1A", &error)) << error;
        test::map_board();
        pwmss1_running();
        test::stdout_of([] { iolib_setdir(8, 12, 1); });  // an access: the file follows the registers
        usleep(30000);
        test::stdout_of([] { iolib_setdir(8, 12, 1); });
        sim::stop_vcd();

        const Dump ours = read_vcd(file_text(vcd));
        EXPECT_EQ(ours.wires, (std::vector<std::string>{"P9_14", "P9_16", "EHRPWM1A_hz", "EHRPWM1A_duty"}));
        std::size_t edges = 0;
        for (const Edge &e : ours.edges) {
            EXPECT_NE(e.wire, "P9_16") << e;
            edges += e.wire == "P9_14";
        }
        EXPECT_GE(edges, 40u);  // 30 ms or more at 1 kHz, two edges a period
        // sigrok measures each whole period as the model computes it.
        const sim::PwmOutput a = sim::pwm_output(1, 'A');
        char duty[32], hz[32];
        // Formatted just as sigrok prints, since the strings serve as map keys. At 10 ns a sample
        // a period is 100002 samples with 25000 high: 24.9995 %.
        std::snprintf(duty, sizeof duty, "%.6f%%", a.duty);  // 24.999500 %: 12500 of 50001 ticks
        std::snprintf(hz, sizeof hz, "1.000 ms (%.3f Hz)", a.hz);
        std::map<std::string, int> duties, periods;
        for (const std::string &line : decode(vcd, 10, "pwm:data=P9_14", "pwm=duty-cycle"))
            ++duties[line];
        for (const std::string &line : decode(vcd, 10, "timing:data=P9_14:edge=rising", "timing=time"))
            ++periods[line];
        // One key means that all measured periods gave the same text. If it is not the expected
        // one, the lookup below inserts a 0 and fails.
        EXPECT_EQ(duties.size(), 1u) << ::testing::PrintToString(duties);
        EXPECT_GE(duties[duty], 15);
        EXPECT_EQ(periods.size(), 1u) << ::testing::PrintToString(periods);
        EXPECT_GE(periods[hz], 15);
        std::remove(vcd.c_str());
    });
}

// A pad the simulator sets while the file runs (a test's set_pad, the boot
// configuration) switches its pin between its GPIO line and the PWM at the
// next sample; the marks on P9_15 are samples of their own.
TEST(SimVcd, PadsSetWhileRecordingSwitchWhatThePinCarries)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("repad.vcd");
        std::string error;
        pad("P9_14", 7);  // gpio1_18
        pwmss1_running();
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_14,P9_15", &error)) << error;
        sim::set_input("P9_15", true);
        usleep(10000);
        pad("P9_14", 6);  // EHRPWM1A
        // Each pad change is followed at once by a mark: this fall comes right after P9_14 is
        // given to the PWM, the next rise right after it is taken back, so the two bound the
        // stretch in which the PWM is visible.
        sim::set_input("P9_15", false);
        usleep(20000);
        ASSERT_TRUE(sim::boot_config("pad P9_14 mode 7", &error)) << error;
        sim::set_input("P9_15", true);
        usleep(10000);
        sim::set_input("P9_15", false);
        sim::stop_vcd();

        const std::vector<Edge> edges = read_vcd(file_text(vcd)).edges;
        std::vector<std::uint64_t> marks;
        for (const Edge &e : edges)
            if (e.wire == "P9_15")
                marks.push_back(e.time);
        ASSERT_EQ(marks.size(), 4u);
        std::size_t before = 0, carried = 0, after = 0;
        // An edge at the very time of mark 1 or 2 counts as carried, since the pad switch itself
        // may change the level there.
        for (const Edge &e : edges)
            if (e.wire == "P9_14")
                ++(e.time < marks[1] ? before : e.time <= marks[2] ? carried : after);
        EXPECT_EQ(before, 0u);    // its GPIO line, low
        EXPECT_GE(carried, 20u);  // 20 ms or more at 1 kHz, two edges a period
        EXPECT_EQ(after, 0u);     // its GPIO line again
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, SpidevTransfersOnTheControllersPins)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("spidev.vcd");
        sim::add_spidev("/dev/spidev0.0");  // McSPI0, chip select 0
        for (const char *pin : {"P9_17", "P9_18", "P9_21", "P9_22"})
            pad(pin, 0);  // SPI0_CS0, SPI0_D1, SPI0_D0, SPI0_SCLK
        std::string error;
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_17,P9_18,P9_21,P9_22", &error)) << error;
        const int fd = open("/dev/spidev0.0", O_RDWR);
        ASSERT_GE(fd, 0);
        const std::uint8_t mode = SPI_MODE_1;
        const std::uint32_t hz = 1000000;
        ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
        ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
        sim::spidev_answer("/dev/spidev0.0", {0xC3, 0x00, 0xFF, 0x81});
        std::uint8_t out[4] = {0xA5, 0x5A, 0x01, 0x80}, in[4] = {};
        // Zeroing the struct matters: a speed and word size of 0 mean the device's own settings,
        // here the 1 MHz set above.
        spi_ioc_transfer t{};
        t.tx_buf = reinterpret_cast<std::uintptr_t>(out);
        t.rx_buf = reinterpret_cast<std::uintptr_t>(in);
        t.len = sizeof out;
        ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), 4);
        close(fd);
        sim::stop_vcd();
        // Mode 1 is clock idle low and data taken on the second edge, hence cpol=0 and cpha=1. D1
        // carries the controller's output here, D0 its input.
        const std::string wires = "spi:clk=P9_22:mosi=P9_18:miso=P9_21:cs=P9_17:cpol=0:cpha=1";
        EXPECT_EQ(decode(vcd, 10, wires, "spi=mosi-data"), (std::vector<std::string>{"A5", "5A", "01", "80"}));
        EXPECT_EQ(decode(vcd, 10, wires, "spi=miso-data"), (std::vector<std::string>{"C3", "00", "FF", "81"}));
        std::remove(vcd.c_str());
    });
}

// spidev clocks a whole message before it copies the received bytes out:
// a copy that fails (EFAULT) leaves every segment on the pins.
TEST(SimVcd, SpidevSegmentsAreClockedBeforeAFailedCopyOut)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("spidev-efault.vcd");
        sim::add_spidev("/dev/spidev0.0");
        for (const char *pin : {"P9_17", "P9_18", "P9_21", "P9_22"})
            pad(pin, 0);
        std::string error;
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_17,P9_18,P9_21,P9_22", &error)) << error;
        const int fd = open("/dev/spidev0.0", O_RDWR);
        ASSERT_GE(fd, 0);
        std::uint8_t out[2] = {0x11, 0x22}, in = 0;
        spi_ioc_transfer t[2] = {};
        t[0].tx_buf = reinterpret_cast<std::uintptr_t>(&out[0]);
        t[0].rx_buf = 1;  // no memory of the program's
        t[0].len = 1;
        t[1].tx_buf = reinterpret_cast<std::uintptr_t>(&out[1]);
        t[1].rx_buf = reinterpret_cast<std::uintptr_t>(&in);
        t[1].len = 1;
        EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(2), t), -1);
        EXPECT_EQ(errno, EFAULT);
        close(fd);
        sim::stop_vcd();
        // The bad address is in the first segment, so the 22 of the second one proves that
        // clocking did not stop there.
        EXPECT_EQ(decode(vcd, 10, "spi:clk=P9_22:mosi=P9_18:miso=P9_21:cs=P9_17", "spi=mosi-data"),
                  (std::vector<std::string>{"11", "22"}));
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, McspiWordsInTheChannelsModeAndRate)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("mcspi.vcd");
        for (const char *pin : {"P9_17", "P9_18", "P9_21", "P9_22"})
            pad(pin, 0);  // SPI0_CS0, SPI0_D1, SPI0_D0, SPI0_SCLK
        std::string error;
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_17,P9_18,P9_21,P9_22", &error)) << error;
        sim::poke("CM_PER_SPI0_CLKCTRL", 2);
        sim::script_spi_peer(0, 0, {0x3C});
        volatile uint32_t *w = test::map_physical(0x48030000, 0x1000);
        ASSERT_NE(w, nullptr);
        // Master, mode 3, 8-bit words, chip select active low, 3 MHz, D1 receives.
        w[0x128 / 4] = 0;
        w[0x12C / 4] = 0x603D3;
        // For each word: enable the channel, write the word, wait until bit 0 of the status at
        // 0x130 reports a received word, read it, disable. The value read is dropped, but the read
        // empties the receiver, without which the wait for the second word could end on the first
        // one's.
        for (uint32_t word : {0xA5u, 0x5Au}) {
            w[0x134 / 4] = 1;
            w[0x138 / 4] = word;
            while (!(w[0x130 / 4] & 1u)) {
            }
            (void)w[0x13C / 4];
            w[0x134 / 4] = 0;
        }
        sim::stop_vcd();
        // D1 receives in this setup, so mosi and miso change places against the spidev tests. Mode
        // 3 is cpol=1 and cpha=1.
        const std::string wires = "spi:clk=P9_22:mosi=P9_21:miso=P9_18:cs=P9_17:cpol=1:cpha=1";
        EXPECT_EQ(decode(vcd, 1, wires, "spi=mosi-data"), (std::vector<std::string>{"A5", "5A"}));
        // The peer's word, then (nothing scripted, nothing wired) the idle line.
        EXPECT_EQ(decode(vcd, 1, wires, "spi=miso-data"), (std::vector<std::string>{"3C", "00"}));
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, I2cMessagesOnI2c2)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("i2c.vcd");
        sim::add_i2c_bus("/dev/i2c-2");
        pad("P9_19", 3);  // I2C2_SCL
        pad("P9_20", 3);  // I2C2_SDA
        std::string error;
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_19,P9_20", &error)) << error;
        const int fd = open("/dev/i2c-2", O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x50), 0);
        // In "\x10hi" the escape ends before h, which is no hex digit, so three bytes go out: 10,
        // 68, 69. The first is the position in the device; writing 10 alone then sets it again,
        // and the read returns 68 and 69.
        ASSERT_EQ(write(fd, "\x10hi", 3), 3);
        ASSERT_EQ(write(fd, "\x10", 1), 1);
        char got[2] = {};
        ASSERT_EQ(read(fd, got, 2), 2);
        // No bytes: refused before the bus sees anything. Into memory the
        // program cannot take: read over the bus, then EFAULT.
        EXPECT_EQ(read(fd, got, 0), -1);
        EXPECT_EQ(write(fd, got, 0), -1);
        // volatile keeps the compiler from treating the argument as a known null.
        void *volatile unwritable = nullptr;
        EXPECT_EQ(read(fd, unwritable, 1), -1);
        ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x51), 0);
        EXPECT_EQ(write(fd, "\x00", 1), -1);  // nobody at 0x51
        close(fd);
        sim::stop_vcd();
        // The two calls with no bytes leave no Start here, while the failed read does, with FF
        // from the position after the two bytes. A NACK after a data byte is the reader ending the
        // transfer; after the address 51 it means that nobody answered.
        EXPECT_EQ(decode(vcd, 100, "i2c:scl=P9_19:sda=P9_20",
                         "i2c=start:stop:nack:address-read:address-write:data-read:data-write"),
                  (std::vector<std::string>{"Start", "Write", "Address write: 50", "Data write: 10", "Data write: 68",
                                            "Data write: 69", "Stop", "Start", "Write", "Address write: 50",
                                            "Data write: 10", "Stop", "Start", "Read", "Address read: 50",
                                            "Data read: 68", "Data read: 69", "NACK", "Stop", "Start", "Read",
                                            "Address read: 50", "Data read: FF", "NACK", "Stop", "Start", "Write",
                                            "Address write: 51", "NACK", "Stop"}));
        std::remove(vcd.c_str());
    });
}

TEST(SimVcd, APwmFasterThanTheBoundShowsAsUnknown)
{
    test::in_fresh_process(Mode::Device, [] {
        const std::string vcd = temp_path("fast.vcd");
        pad("P9_14", 6);
        std::string error;
        ASSERT_TRUE(sim::start_vcd(vcd, "P9_14", &error)) << error;
        test::map_board();
        pwmss1_running();
        // The 1 kHz period set just above is replaced before the next access, so the file does not
        // begin with the slow train.
        sim::poke16("PWMSS1_TBPRD", 499);  // 100 kHz: 200000 edges a second, twice the bound
        test::stdout_of([] { iolib_setdir(8, 12, 1); });
        usleep(2000);
        sim::poke16("PWMSS1_TBPRD", 49999);  // 1 kHz: followed again
        test::stdout_of([] { iolib_setdir(8, 12, 1); });
        usleep(5000);
        sim::stop_vcd();
        const Dump d = read_vcd(file_text(vcd));
        // Guards the two indices below; 5 ms at 1 kHz hold about ten edges, so 4 leaves ample
        // room.
        ASSERT_GE(d.edges.size(), 4u);
        EXPECT_EQ(d.edges[0].value, "x");  // from low (the GPIO line before the test) to unknown
        EXPECT_EQ(d.edges[1].value, "1");  // the 1 kHz train's first rise
        for (std::size_t i = 1; i < d.edges.size(); ++i)
            EXPECT_NE(d.edges[i].value, "x") << d.edges[i];
        std::remove(vcd.c_str());
    });
}
