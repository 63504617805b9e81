// The board's boot configuration: what its device tree and the kernel's
// drivers leave in the registers a program cannot change itself (the
// control module drops writes from user space). Declared lines, applied to
// the board now and to every board made later in the process:
//
//   pad P9_22 mode 0 pull-up rx     # spi0_sclk: MUXMODE 0, pull-up, receiver on
//   pad P8_12 mode 7 no-pull slow   # a GPIO output, no pull, slow slew
//   timebase PWMSS1 on              # the kernel's PWM driver has ePWM1's time base on
//   wire P9_18 P9_21                # a wire from one header pin to another (MOSI to MISO)
//
// A pad's pull is pull-down unless the line says pull-up or no-pull (the
// reset value), its receiver off unless it says rx, its slew fast unless it
// says slow. The same lines are accepted in stimulus files and in the file
// of larkspur-sim --pinmux (LARKSPUR_SIM_PINMUX).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "pwmss_subsystem.h"
#include "sim_internal.h"

namespace larkspur_sim {

namespace detail {

namespace {

// Settings declared through the API and stimulus files: until
// clear_boot_config().
std::vector<BootItem> &declared()
{
    static auto *items = new std::vector<BootItem>;  // outlives exit-time calls
    return *items;
}

// The pins of each wire of the --pinmux file and the declared settings
// (kHeaderPins indices): what pins_wired() looks through on every SPI word,
// nothing while no wire is declared.
std::vector<std::pair<unsigned, unsigned>> &wires()
{
    static auto *pairs = new std::vector<std::pair<unsigned, unsigned>>;  // outlives exit-time calls
    return *pairs;
}

// The file of larkspur-sim --pinmux: the board's own boot configuration,
// read with the first board and applied before the declared settings on
// every board; clear_boot_config() keeps it.
std::vector<BootItem> &from_command_line()
{
    static auto *items = new std::vector<BootItem>;  // outlives exit-time calls
    return *items;
}

void add_wire(const BootItem &item)
{
    if (item.kind == BootItem::Kind::Wire)
        wires().emplace_back(item.pins[0], item.pins[1]);
}

void declare(const BootItem &item)
{
    declared().push_back(item);
    add_wire(item);
}

void apply(const BootItem &item)
{
    switch (item.kind) {
    case BootItem::Kind::Pad:
        *reg32(item.phys) = item.value;
        pads_written();
        break;
    case BootItem::Kind::TimeBase: {
        volatile std::uint32_t *ctrl = reg32(CONTROL + PWMSS_CTRL);
        *ctrl = item.on ? (*ctrl | (1u << item.pwmss)) : (*ctrl & ~(1u << item.pwmss));
        break;
    }
    case BootItem::Kind::Wire:
        break;  // the models ask pins_wired()
    }
}

bool parse_pad(const std::vector<std::string> &w, BootItem *item, std::string *why)
{
    if (w.size() < 4 || w[2] != "mode" || w[3].size() != 1 || w[3][0] < '0' || w[3][0] > '7') {
        *why = "expected \"pad PIN mode N\" (N 0-7), then pull-up, pull-down or no-pull, rx and slow";
        return false;
    }
    const std::uint32_t pad = pad_address(w[1]);
    if (pad == 0) {
        *why = "\"" + w[1] + "\" is no header pin with a pad";
        return false;
    }
    std::uint32_t value = static_cast<std::uint32_t>(w[3][0] - '0');
    bool pull_said = false;
    for (std::size_t i = 4; i < w.size(); ++i) {
        const std::string &word = w[i];
        if (word == "pull-up" || word == "pull-down" || word == "no-pull") {
            if (pull_said) {
                *why = "more than one pull for " + w[1];
                return false;
            }
            pull_said = true;
            value |= word == "pull-up" ? PAD_PULLTYPESEL : word == "no-pull" ? PAD_PULLUDEN : 0;
        } else if (word == "rx") {
            value |= PAD_RXACTIVE;
        } else if (word == "slow") {
            value |= PAD_SLEWCTRL;
        } else {
            *why = "\"" + word + "\" is no pad setting: expected pull-up, pull-down, no-pull, rx or slow";
            return false;
        }
    }
    item->kind = BootItem::Kind::Pad;
    item->phys = pad;
    item->value = value;
    return true;
}

bool parse_timebase(const std::vector<std::string> &w, BootItem *item, std::string *why)
{
    if (w.size() != 3 || w[1].size() != 6 || w[1].compare(0, 5, "PWMSS") != 0 || w[1][5] < '0' ||
        w[1][5] >= static_cast<char>('0' + PWMSS_COUNT) || (w[2] != "on" && w[2] != "off")) {
        *why = "expected \"timebase PWMSSn on\" or \"timebase PWMSSn off\" (n 0-2)";
        return false;
    }
    item->kind = BootItem::Kind::TimeBase;
    item->pwmss = static_cast<unsigned>(w[1][5] - '0');
    item->on = w[2] == "on";
    return true;
}

bool parse_wire(const std::vector<std::string> &w, BootItem *item, std::string *why)
{
    const HeaderPin *a = w.size() == 3 ? header_pin(w[1].c_str()) : nullptr;
    const HeaderPin *b = w.size() == 3 ? header_pin(w[2].c_str()) : nullptr;
    if (a == nullptr || b == nullptr || a == b) {
        *why = "expected \"wire PIN PIN\": two header pins";
        return false;
    }
    item->kind = BootItem::Kind::Wire;
    item->pins[0] = static_cast<unsigned>(a - kHeaderPins);
    item->pins[1] = static_cast<unsigned>(b - kHeaderPins);
    return true;
}

bool parse_text(const std::string &text, std::vector<BootItem> *out, std::string *error)
{
    return each_line(text, error, [&](int, const std::vector<std::string> &w, std::string *why) {
        BootItem item;
        const int r = parse_boot_line(w, &item, why);
        if (r == 0)
            *why = "\"" + w[0] + "\" is no boot setting: expected pad, timebase or wire";
        if (r <= 0)
            return false;
        out->push_back(item);
        return true;
    });
}

}  // namespace

bool read_text(const std::string &path, std::string *text, std::string *error)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (error != nullptr)
            *error = "it is a directory, not a file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        if (error != nullptr)
            *error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

bool each_line(const std::string &text, std::string *error,
               const std::function<bool(int, const std::vector<std::string> &, std::string *)> &line)
{
    std::istringstream in(text);
    std::string text_line;
    int number = 0;
    while (std::getline(in, text_line)) {
        ++number;
        // Editors on some systems start a UTF-8 file with a byte-order mark.
        if (number == 1 && text_line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text_line.erase(0, 3);
        if (const auto hash = text_line.find('#'); hash != std::string::npos)
            text_line.resize(hash);
        std::istringstream words(text_line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        std::string why;
        if (!line(number, w, &why)) {
            if (error != nullptr)
                *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

int parse_boot_line(const std::vector<std::string> &w, BootItem *item, std::string *why)
{
    if (w.empty())
        return 0;
    if (w[0] == "pad")
        return parse_pad(w, item, why) ? 1 : -1;
    if (w[0] == "timebase")
        return parse_timebase(w, item, why) ? 1 : -1;
    if (w[0] == "wire")
        return parse_wire(w, item, why) ? 1 : -1;
    return 0;
}

bool check_boot_config_file(const std::string &path, std::string *error)
{
    std::string text;
    std::vector<BootItem> items;
    return read_text(path, &text, error) && parse_text(text, &items, error);
}

bool pins_wired(unsigned a, unsigned b)
{
    for (const auto &[one, other] : wires())
        if ((one == a && other == b) || (one == b && other == a))
            return true;
    return false;
}

void declare_boot_items(const std::vector<BootItem> &items)
{
    with_board_lock([&] {
        for (const BootItem &item : items) {
            declare(item);
            apply(item);
        }
    });
}

void apply_boot_config()
{
    static bool environment_read = false;
    if (!environment_read) {
        // larkspur-sim --pinmux FILE: read with the first board.
        environment_read = true;
        const char *path = std::getenv("LARKSPUR_SIM_PINMUX");
        std::string text, error;
        std::vector<BootItem> items;
        if (path != nullptr && *path != '\0') {
            if (read_text(path, &text, &error) && parse_text(text, &items, &error)) {
                from_command_line() = items;
                for (const BootItem &item : items)
                    add_wire(item);
            } else {
                write_stderr(("larkspur-sim: --pinmux " + std::string(path) + ": " + error + "\n").c_str());
            }
        }
    }
    for (const BootItem &item : from_command_line())
        apply(item);
    for (const BootItem &item : declared())
        apply(item);
}

}  // namespace detail

bool boot_config(const std::string &text, std::string *error)
{
    detail::ensure_board();
    std::vector<detail::BootItem> items;
    if (!detail::parse_text(text, &items, error))
        return false;
    detail::declare_boot_items(items);
    return true;
}

bool boot_config_file(const std::string &path, std::string *error)
{
    std::string text;
    if (!detail::read_text(path, &text, error) || !boot_config(text, error)) {
        if (error != nullptr)
            *error = path + ": " + *error;
        return false;
    }
    return true;
}

void clear_boot_config()
{
    detail::with_board_lock([] {
        detail::declared().clear();
        detail::wires().clear();
        for (const detail::BootItem &item : detail::from_command_line())
            detail::add_wire(item);
    });
}

}  // namespace larkspur_sim
