// Scripted inputs: a small text file of timed (or access-counted) changes
// of the board's inputs, applied while the program runs.
//
//   # a button on P9_15, pressed twice
//   at 100ms  press P9_15 for 20ms
//   after 50 GPIO1_DATAIN  set P9_15 high
//   at 0  ain AIN0 0.9
//   at 0  ain AIN1 sine 0.9 0.5 64      # 64 samples a period
//   pad P9_15 mode 7 pull-up rx         # boot configuration (boot_config.cpp)
//   timebase PWMSS0 on
//
// Times count from the moment the stimulus is loaded (with larkspur-sim
// --stimulus: when the program first opens /dev/mem). A change due at some
// time is applied before the first access served at or after it: the
// program cannot see an input other than by an access, so it sees the change
// exactly as if it had happened on time. "after N REGISTER" applies its
// change right after the program's Nth access of that register, so the
// (N+1)th access sees it, however fast the machine is.
//
// A press lasts its time, and at least until the program has read the pin's
// bank (GPIO_DATAIN) once while it was pressed: the emulated board is far
// slower than the real one, and a press no read could see would only test
// the machine's load.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <time.h>

#include "sim_internal.h"

namespace larkspur_sim {

namespace {

enum class ActionKind { SetLevel, Press, Ain };

struct Action {
    ActionKind kind = ActionKind::SetLevel;
    unsigned bank = 0;
    std::uint32_t mask = 0;
    bool high = false;
    std::uint64_t duration_us = 0;   // press
    std::uint32_t datain = 0;        // press: physical address of the pin's GPIO_DATAIN
    unsigned channel = 0;            // ain: AINn
    std::vector<std::uint16_t> codes;  // ain: 12-bit samples (given to the model when applied)
};

struct Event {
    int line = 0;
    bool by_time = true;
    std::uint64_t at_us = 0;         // by time: from the load
    std::uint32_t reg = 0;           // by count: physical address of the register
    std::uint64_t count = 0;         // by count: the Nth access
    Action action;
    // Run state.
    bool done = false;
    std::uint64_t seen = 0;          // accesses of `reg` so far
    bool release_armed = false;      // a press waiting for its end
    std::uint64_t release_at_us = 0; // board time
    bool seen_pressed = false;       // the pin's bank was read during the press
    std::uint64_t seen_at_us = 0;    // board time of that read
};

struct Script {
    std::deque<Event> events;  // grows at the back only
    std::uint64_t origin_us = 0;     // board time of the load
    bool any_pending = false;
};

// Replaced as a whole under the board lock; the fault handler only walks it.
Script *g_script = nullptr;

// "250ms", "1.5s", "300us", "0": microseconds.
bool parse_time(const std::string &word, std::uint64_t *us)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || errno != 0 || !(v >= 0) || !std::isfinite(v))
        return false;
    const std::string unit(end);
    double scale;
    if (unit == "us")
        scale = 1;
    else if (unit == "ms")
        scale = 1e3;
    else if (unit == "s")
        scale = 1e6;
    else if (unit.empty() && v == 0)
        scale = 0;
    else
        return false;
    const double t = v * scale;
    if (t > 1e15)
        return false;
    *us = static_cast<std::uint64_t>(std::llround(t));
    return true;
}

bool parse_number(const std::string &word, double *out)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool parse_count(const std::string &word, std::uint64_t *out)
{
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 15)
        return false;
    *out = std::strtoull(word.c_str(), nullptr, 10);
    return *out >= 1;
}

bool parse_volts(const std::string &word, double *out)
{
    std::string w = word;
    if (!w.empty() && (w.back() == 'V' || w.back() == 'v'))
        w.pop_back();
    return parse_number(w, out);
}

bool header_gpio(const std::string &name, unsigned *bank, std::uint32_t *mask)
{
    const detail::HeaderPin *p = detail::header_pin(name.c_str());
    if (p == nullptr || p->bank < 0)
        return false;
    *bank = static_cast<unsigned>(p->bank);
    *mask = 1u << p->bit;
    return true;
}

// The level that reads 4095 on the analog inputs.
double full_scale()
{
    const detail::AnalogInputs *a = detail::analog_inputs();
    return a != nullptr ? a->full_scale_volts : 1.8;
}

std::uint16_t code_of(double volts)
{
    return static_cast<std::uint16_t>(std::lround(volts / full_scale() * 4095.0));
}

// What an analog input reads, sample by sample: the converter takes its
// samples as the program reads the FIFOs, never by the clock, so waveforms
// are counted in samples. LEVEL; sine MID AMP PERIOD; ramp FROM TO COUNT;
// samples FILE (one level per sample, repeated). Levels in volts, 0-1.8 V.
bool parse_ain(const std::vector<std::string> &w, std::size_t at, const std::string &base_dir, Action *a,
               std::string *why)
{
    if (at >= w.size() || w[at].size() != 4 || w[at].compare(0, 3, "AIN") != 0 || w[at][3] < '0' || w[at][3] > '6') {
        *why = "expected an analog input AIN0 to AIN6 after \"ain\"";
        return false;
    }
    a->channel = static_cast<unsigned>(w[at][3] - '0');
    ++at;
    const std::size_t left = w.size() - at;
    auto level = [&](std::size_t i, double *v) {
        if (!parse_volts(w[i], v) || *v < 0 || *v > full_scale()) {
            *why = "\"" + w[i] + "\" is no level between 0 and 1.8 V";
            return false;
        }
        return true;
    };
    auto count = [&](std::size_t i, std::uint64_t *n) {
        if (!parse_count(w[i], n) || *n < 2 || *n > 65536) {
            *why = "\"" + w[i] + "\" is no sample count (2 to 65536)";
            return false;
        }
        return true;
    };
    std::vector<std::uint16_t> &codes = a->codes;
    if (left == 1) {
        double v;
        if (!level(at, &v))
            return false;
        codes.push_back(code_of(v));
        return true;
    }
    const std::string shape = w[at];
    if (shape == "sine" && left == 4) {
        double mid, amp;
        std::uint64_t period;
        if (!level(at + 1, &mid) || !parse_volts(w[at + 2], &amp) || amp < 0) {
            if (why->empty())
                *why = "\"" + w[at + 2] + "\" is no amplitude in volts";
            return false;
        }
        if (mid - amp < 0 || mid + amp > full_scale()) {
            *why = "the sine leaves the range 0 to 1.8 V";
            return false;
        }
        if (!count(at + 3, &period))
            return false;
        codes = sine_wave(static_cast<unsigned>(period), amp / full_scale() * 4095.0,
                          mid / full_scale() * 4095.0);
        return true;
    }
    if (shape == "ramp" && left == 4) {
        double from, to;
        std::uint64_t n;
        if (!level(at + 1, &from) || !level(at + 2, &to) || !count(at + 3, &n))
            return false;
        for (std::uint64_t k = 0; k < n; ++k)
            codes.push_back(code_of(from + (to - from) * static_cast<double>(k) / static_cast<double>(n - 1)));
        return true;
    }
    if (shape == "samples" && left == 2) {
        std::string path = w[at + 1];
        if (!path.empty() && path[0] != '/' && !base_dir.empty())
            path = base_dir + "/" + path;
        std::ifstream in(path);
        if (!in) {
            *why = "cannot read the samples file \"" + w[at + 1] + "\"";
            return false;
        }
        std::string token;
        int n = 0;
        while (in >> token) {
            ++n;
            double v;
            if (!parse_volts(token, &v) || v < 0 || v > full_scale()) {
                *why = "sample " + std::to_string(n) + " of \"" + w[at + 1] + "\" is no level between 0 and 1.8 V";
                return false;
            }
            codes.push_back(code_of(v));
        }
        if (codes.empty()) {
            *why = "the samples file \"" + w[at + 1] + "\" holds no level";
            return false;
        }
        return true;
    }
    *why = "expected a level, \"sine MID AMP PERIOD\", \"ramp FROM TO COUNT\" or \"samples FILE\"";
    return false;
}

bool parse_line(const std::vector<std::string> &w, const std::string &base_dir, Event *e, std::string *why)
{
    std::size_t at = 0;
    if (w[0] == "at" && w.size() >= 2) {
        if (!parse_time(w[1], &e->at_us)) {
            *why = "\"" + w[1] + "\" is no time (like 0, 250us, 100ms or 1.5s)";
            return false;
        }
        e->by_time = true;
        at = 2;
    } else if (w[0] == "after" && w.size() >= 3) {
        if (!parse_count(w[1], &e->count)) {
            *why = "\"" + w[1] + "\" is no access count (1 or more)";
            return false;
        }
        e->reg = reg_address(w[2]);
        if (e->reg == 0) {
            *why = "no register of the simulated board is called \"" + w[2] + "\"";
            return false;
        }
        e->by_time = false;
        at = 3;
    } else {
        *why = "a line starts with \"at TIME\" or \"after N REGISTER\"";
        return false;
    }
    if (at >= w.size()) {
        *why = "nothing to do: expected set, press or ain";
        return false;
    }
    const std::string &verb = w[at];
    Action &a = e->action;
    if (verb == "set" || verb == "press") {
        if (at + 1 >= w.size() || !header_gpio(w[at + 1], &a.bank, &a.mask)) {
            *why = at + 1 < w.size() ? "\"" + w[at + 1] + "\" is no GPIO pin of the P8 or P9 header"
                                     : "expected a header pin after \"" + verb + "\"";
            return false;
        }
        if (verb == "set") {
            a.kind = ActionKind::SetLevel;
            if (w.size() != at + 3 || (w[at + 2] != "high" && w[at + 2] != "low")) {
                *why = "expected \"set PIN high\" or \"set PIN low\"";
                return false;
            }
            a.high = w[at + 2] == "high";
            return true;
        }
        a.kind = ActionKind::Press;
        a.high = true;
        const detail::Model *lines = detail::line_model();
        a.datain = lines->blocks[a.bank].phys + lines->lines->input_register;
        const bool sized = w.size() == at + 4 || (w.size() == at + 5 && (w[at + 4] == "low" || w[at + 4] == "high"));
        if (!sized || w[at + 2] != "for" || !parse_time(w[at + 3], &a.duration_us)) {
            *why = "expected \"press PIN for TIME\" (and \"low\" for a button that pulls the pin low)";
            return false;
        }
        if (a.duration_us == 0) {
            *why = "a press lasts longer than 0 (like 1us, 50ms or 1.5s)";
            return false;
        }
        if (w.size() == at + 5)
            a.high = w[at + 4] == "high";
        return true;
    }
    if (verb == "ain") {
        a.kind = ActionKind::Ain;
        return parse_ain(w, at + 1, base_dir, &a, why);
    }
    *why = "\"" + verb + "\" is no action: expected set, press or ain";
    return false;
}

bool parse(const std::string &text, const std::string &base_dir, std::vector<Event> *out,
           std::vector<detail::BootItem> *boot, std::string *error)
{
    return detail::each_line(text, error, [&](int number, const std::vector<std::string> &w, std::string *why) {
        // The board's boot configuration: declared when the file is loaded.
        detail::BootItem item;
        const int boot_line = detail::parse_boot_line(w, &item, why);
        if (boot_line < 0)
            return false;
        if (boot_line > 0) {
            boot->push_back(item);
            return true;
        }
        Event e;
        e.line = number;
        if (!parse_line(w, base_dir, &e, why))
            return false;
        out->push_back(std::move(e));
        return true;
    });
}

// ---- applying (board lock held; may run in the fault handler) -----------

void apply(Action &a, bool high, std::uint64_t at_us)
{
    switch (a.kind) {
    case ActionKind::SetLevel:
    case ActionKind::Press:
        detail::drive_input(a.bank, a.mask, high, at_us);
        break;
    case ActionKind::Ain:
        // Swapped in: nothing is allocated here, in the fault handler.
        if (const detail::AnalogInputs *analog = detail::analog_inputs())
            analog->swap(a.channel, a.codes);
        (void)at_us;
        break;
    }
}

void fire(Event &e, std::uint64_t at_us)
{
    e.done = true;
    apply(e.action, e.action.high, at_us);
    if (e.action.kind == ActionKind::Press) {
        e.release_armed = true;
        e.release_at_us = at_us + e.action.duration_us;
        e.seen_pressed = false;
    }
}

void refresh_pending(Script &s)
{
    bool any = false;
    for (const Event &e : s.events)
        any = any || !e.done || e.release_armed;
    s.any_pending = any;
}

// Every change due by `now`, in time order (file order among equals).
void run_due(Script &s, std::uint64_t now_us)
{
    for (;;) {
        Event *next = nullptr;
        std::uint64_t next_at = 0;
        bool release = false;
        for (Event &e : s.events) {
            if (!e.done && e.by_time) {
                const std::uint64_t t = s.origin_us + e.at_us;
                if (t <= now_us && (next == nullptr || t < next_at)) {
                    next = &e, next_at = t, release = false;
                }
            }
            if (e.release_armed && e.seen_pressed && e.release_at_us <= now_us &&
                (next == nullptr || e.release_at_us < next_at)) {
                next = &e, next_at = e.release_at_us, release = true;
            }
        }
        if (next == nullptr)
            return;
        if (release) {
            // A release held for the read happens no earlier than that read.
            next->release_armed = false;
            apply(next->action, !next->action.high, next_at > next->seen_at_us ? next_at : next->seen_at_us);
        } else {
            fire(*next, next_at);
        }
    }
}

}  // namespace

namespace detail {

void stimulus_before_access(std::uint64_t now_us)
{
    Script *s = g_script;
    if (s == nullptr || !s->any_pending)
        return;
    run_due(*s, now_us);
    refresh_pending(*s);
}

void stimulus_after_access(std::uint32_t phys, std::uint64_t now_us)
{
    Script *s = g_script;
    if (s == nullptr || !s->any_pending)
        return;
    for (Event &e : s->events) {
        if (e.release_armed && !e.seen_pressed && e.action.datain == (phys & ~3u)) {
            e.seen_pressed = true;
            e.seen_at_us = now_us;
        }
        if (!e.done && !e.by_time && e.reg == (phys & ~3u) && ++e.seen == e.count)
            fire(e, now_us);
    }
    refresh_pending(*s);
}

void drive_input(unsigned bank, std::uint32_t mask, bool high, std::uint64_t at_us)
{
    const Model *m = line_model();
    if (m != nullptr && bank < m->block_count)
        m->lines->drive(bank, mask, high);
    vcd_sample(at_us);
}

void stimulus_reset()
{
    delete g_script;
    g_script = nullptr;
}

}  // namespace detail

namespace {

std::string directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool device_mode(std::string *error)
{
    if (mode() == Mode::Device)
        return true;
    if (error != nullptr)
        *error = "scripted inputs need device mode (memory mode sees no register access)";
    return false;
}

void add_events(std::vector<Event> &events, std::uint64_t now)
{
    detail::with_board_lock([&] {
        if (g_script == nullptr) {
            g_script = new Script;
            g_script->origin_us = now;
        }
        Script *s = g_script;
        // Times of a later load count from its own moment.
        for (Event &e : events) {
            e.at_us += now - s->origin_us;
            s->events.push_back(std::move(e));
        }
        refresh_pending(*s);
    });
}

}  // namespace

namespace detail {

bool check_stimulus_file(const std::string &path, std::string *error)
{
    std::string text;
    std::vector<Event> events;
    std::vector<BootItem> boot;
    return detail::read_text(path, &text, error) && parse(text, directory_of(path), &events, &boot, error);
}

}  // namespace detail

bool detail::load_stimulus_file_at(const std::string &path, std::uint64_t origin_us, std::string *error)
{
    std::string text;
    std::vector<Event> events;
    std::vector<detail::BootItem> boot;
    if (!detail::read_text(path, &text, error) || !parse(text, directory_of(path), &events, &boot, error) ||
        (!events.empty() && !device_mode(error)))
        return false;
    detail::declare_boot_items(boot);
    add_events(events, origin_us);
    return true;
}

bool load_stimulus(const std::string &text, std::string *error)
{
    const std::uint64_t now = detail::board_now_us();
    std::vector<Event> events;
    std::vector<detail::BootItem> boot;
    if (!parse(text, ".", &events, &boot, error) || (!events.empty() && !device_mode(error)))
        return false;
    detail::declare_boot_items(boot);
    add_events(events, now);
    return true;
}

bool load_stimulus_file(const std::string &path, std::string *error)
{
    return detail::load_stimulus_file_at(path, detail::board_now_us(), error);
}

void clear_stimulus()
{
    detail::with_board_lock([] { detail::stimulus_reset(); });
}

}  // namespace larkspur_sim
