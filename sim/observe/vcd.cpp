// Waveform file: a Value Change Dump (IEEE 1364) of the header pins' levels,
// one 1-bit wire per GPIO pin under a scope per header, time in
// microseconds of the monotonic clock from the moment the file was started.
//
// Levels are sampled from the line model after every emulated access and
// after every change of an input, so a change is stamped with the time of
// the access (or the scheduled time of the input change) that made it.
// Sampling runs inside the fault handler under the board lock: it formats
// into a fixed buffer and writes with write(2), allocating nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sim_internal.h"

namespace larkspur_sim {

namespace {

constexpr std::size_t BUFFER_SIZE = 1u << 16;
constexpr std::uint8_t NOT_WATCHED = 0xFF;

struct Wire {
    const char *name;  // "P8_12"
    unsigned bank;
    unsigned bit;
    char id[4];
};

// A real-valued variable: a generator's frequency (Hz) or duty (percent
// high), or the level (volts) an analog input carries.
struct Real {
    enum Kind { PwmHz, PwmDuty, AinVolts } kind;
    const detail::GeneratorOf *generator;  // PwmHz, PwmDuty
    unsigned input;                        // AinVolts: AINn
    std::string name;  // "EHRPWM0A_hz", "AIN0"
    char id[4];
    double last;
};

struct Vcd {
    int fd = -1;
    std::string path;
    std::vector<Wire> wires;
    std::vector<Real> reals;
    std::uint8_t wire_of[4][32];  // (bank, bit) -> index in wires
    std::uint32_t watched[4] = {};
    std::uint32_t last[4] = {};
    std::uint64_t origin_us = 0;
    std::uint64_t last_time = 0;
    bool failed = false;
    std::size_t len = 0;
    char buf[BUFFER_SIZE];
};

Vcd *g_vcd = nullptr;

void flush(Vcd &v)
{
    std::size_t done = 0;
    while (done < v.len && !v.failed) {
        const ssize_t n = ::write(v.fd, v.buf + done, v.len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            v.failed = true;
        else
            done += static_cast<std::size_t>(n);
    }
    v.len = 0;
}

void put(Vcd &v, const char *s)
{
    while (*s) {
        if (v.len == BUFFER_SIZE)
            flush(v);
        v.buf[v.len++] = *s++;
    }
}

void put_u64(Vcd &v, std::uint64_t n)
{
    char digits[24];
    int i = 0;
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    char out[24];
    int j = 0;
    while (i > 0)
        out[j++] = digits[--i];
    out[j] = '\0';
    put(v, out);
}

// Short identifiers from the printable range VCD allows: "!", "\"", ... "!!".
void make_id(unsigned index, char id[4])
{
    int n = 0;
    do {
        id[n++] = static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0 && n < 3);
    id[n] = '\0';
}

// "#t" once per time; changes at the time last written join it.
void time_stamp(Vcd &v, std::uint64_t board_us)
{
    std::uint64_t t = board_us > v.origin_us ? board_us - v.origin_us : 0;
    if (t <= v.last_time)
        return;  // never backwards, whatever order threads arrive in
    put(v, "#");
    put_u64(v, t);
    put(v, "\n");
    v.last_time = t;
}

// Levels of bank `bank` of the line model.
std::uint32_t levels(unsigned bank)
{
    const detail::Model *m = detail::line_model();
    return m != nullptr && bank < m->block_count ? m->lines->levels(bank) : 0;
}

double value_of(const Real &r)
{
    if (r.kind == Real::AinVolts) {
        const detail::AnalogInputs *a = detail::analog_inputs();
        return a->code(r.input) * a->full_scale_volts / 4095.0;
    }
    const detail::Generator &g = *r.generator->generator;
    const PwmOutput o = r.generator->model->generate(g.instance, g.index);
    if (!o.running)
        return 0;
    return r.kind == Real::PwmHz ? o.hz : (o.up_count ? o.duty : 0);
}

// "r1000 !", "r0.9 #": six decimals at most, trailing zeros dropped.
void emit_real(Vcd &v, const Real &r, double value)
{
    const std::uint64_t micro = static_cast<std::uint64_t>(value * 1e6 + 0.5);
    put(v, "r");
    put_u64(v, micro / 1000000u);
    std::uint64_t frac = micro % 1000000u;
    if (frac != 0) {
        char digits[8];
        int n = 6;
        while (frac % 10 == 0) {
            frac /= 10;
            --n;
        }
        digits[n] = '\0';
        for (int i = n - 1; i >= 0; --i, frac /= 10)
            digits[i] = static_cast<char>('0' + frac % 10);
        put(v, ".");
        put(v, digits);
    }
    put(v, " ");
    put(v, r.id);
    put(v, "\n");
}

void emit_level(Vcd &v, const Wire &w, bool high)
{
    put(v, high ? "1" : "0");
    put(v, w.id);
    put(v, "\n");
}

// Every header pin with a GPIO line, P8_1 to P9_46.
std::vector<const detail::HeaderPin *> gpio_header_pins()
{
    std::vector<const detail::HeaderPin *> out;
    for (int port = 8; port <= 9; ++port)
        for (int pin = 1; pin <= 46; ++pin) {
            const std::string name = "P" + std::to_string(port) + "_" + std::to_string(pin);
            const detail::HeaderPin *p = detail::header_pin(name.c_str());
            if (p != nullptr && p->bank >= 0)
                out.push_back(p);
        }
    return out;
}

// Whether the header carries analog input `input` (a pin labelled "AINn").
bool on_header(unsigned input)
{
    const std::string name = "AIN" + std::to_string(input);
    for (const detail::HeaderPin &p : detail::kHeaderPins)
        if (p.label != nullptr && name == p.label)
            return true;
    return false;
}

// A generator's name ("EHRPWM0A", "ECAP0"): its frequency and duty; "AINn"
// of an input the header carries: its level. False for any other name.
bool add_reals(Vcd &v, const std::string &name)
{
    auto add = [&](Real::Kind kind, const detail::GeneratorOf *g, unsigned input, const std::string &var) {
        for (const Real &r : v.reals)
            if (r.name == var)
                return;
        v.reals.push_back({kind, g, input, var, {}, -1});
    };
    for (const detail::GeneratorOf &g : detail::generators())
        if (name == g.generator->name) {
            add(Real::PwmHz, &g, 0, name + "_hz");
            add(Real::PwmDuty, &g, 0, name + "_duty");
            return true;
        }
    const detail::AnalogInputs *a = detail::analog_inputs();
    for (unsigned input = 0; a != nullptr && input < a->count; ++input)
        if (name == "AIN" + std::to_string(input) && on_header(input)) {
            add(Real::AinVolts, nullptr, input, name);
            return true;
        }
    return false;
}

bool select_wires(Vcd &v, const std::string &pins, std::string *error)
{
    std::memset(v.wire_of, NOT_WATCHED, sizeof v.wire_of);
    std::vector<const detail::HeaderPin *> chosen;
    const std::vector<const detail::HeaderPin *> all = gpio_header_pins();
    if (pins.empty()) {
        chosen = all;
        for (const detail::GeneratorOf &g : detail::generators())
            add_reals(v, g.generator->name);
        const detail::AnalogInputs *a = detail::analog_inputs();
        for (unsigned input = 0; a != nullptr && input < a->count; ++input)
            add_reals(v, "AIN" + std::to_string(input));
    } else {
        std::size_t at = 0;
        while (at <= pins.size()) {
            std::size_t comma = pins.find_first_of(",:", at);
            if (comma == std::string::npos)
                comma = pins.size();
            const std::string name = pins.substr(at, comma - at);
            at = comma + 1;
            if (add_reals(v, name))
                continue;
            const detail::HeaderPin *p = detail::header_pin(name.c_str());
            if (p == nullptr || p->bank < 0) {
                if (error != nullptr)
                    *error = "\"" + name + "\" is no GPIO pin of the P8 or P9 header, PWM output or analog input";
                return false;
            }
            bool seen = false;
            for (const detail::HeaderPin *c : chosen)
                seen = seen || c == p;
            if (!seen)
                chosen.push_back(p);
        }
        // Header order, whatever order the list gave.
        std::vector<const detail::HeaderPin *> ordered;
        for (const detail::HeaderPin *p : all)
            for (const detail::HeaderPin *c : chosen)
                if (c == p)
                    ordered.push_back(p);
        chosen = ordered;
    }
    for (const detail::HeaderPin *p : chosen) {
        Wire w{p->name, static_cast<unsigned>(p->bank), p->bit, {}};
        make_id(static_cast<unsigned>(v.wires.size()), w.id);
        v.wire_of[w.bank][w.bit] = static_cast<std::uint8_t>(v.wires.size());
        v.watched[w.bank] |= 1u << w.bit;
        v.wires.push_back(w);
    }
    for (std::size_t i = 0; i < v.reals.size(); ++i)
        make_id(static_cast<unsigned>(v.wires.size() + i), v.reals[i].id);
    return true;
}

void write_header(Vcd &v)
{
    put(v, "$version larkspur-sim $end\n"
           "$comment times are the program's own on this machine, with every register access emulated $end\n"
           "$timescale 1us $end\n");
    for (const char *header : {"P8_", "P9_"}) {
        bool open = false;
        for (const Wire &w : v.wires) {
            if (std::strncmp(w.name, header, 3) != 0)
                continue;
            if (!open) {
                put(v, "$scope module ");
                char scope[3] = {header[0], header[1], '\0'};
                put(v, scope);
                put(v, " $end\n");
                open = true;
            }
            put(v, "$var wire 1 ");
            put(v, w.id);
            put(v, " ");
            put(v, w.name);
            put(v, " $end\n");
        }
        if (open)
            put(v, "$upscope $end\n");
    }
    for (const char *scope : {"PWM", "ADC"}) {
        bool open = false;
        for (const Real &r : v.reals) {
            if ((r.kind == Real::AinVolts) != (scope[0] == 'A'))
                continue;
            if (!open) {
                put(v, "$scope module ");
                put(v, scope);
                put(v, " $end\n");
                open = true;
            }
            put(v, "$var real 64 ");
            put(v, r.id);
            put(v, " ");
            put(v, r.name.c_str());
            put(v, " $end\n");
        }
        if (open)
            put(v, "$upscope $end\n");
    }
    put(v, "$enddefinitions $end\n#0\n$dumpvars\n");
    for (unsigned bank = 0; bank < 4; ++bank)
        v.last[bank] = levels(bank) & v.watched[bank];
    for (const Wire &w : v.wires)
        emit_level(v, w, (v.last[w.bank] >> w.bit) & 1u);
    for (Real &r : v.reals) {
        r.last = value_of(r);
        emit_real(v, r, r.last);
    }
    put(v, "$end\n");
}

void finish(Vcd &v, std::uint64_t board_us)
{
    // A closing time stamp after the last change: readers that take the
    // last stamp as the end of the run then keep every change.
    std::uint64_t t = board_us > v.origin_us ? board_us - v.origin_us : 0;
    if (t <= v.last_time)
        t = v.last_time + 1;
    put(v, "#");
    put_u64(v, t);
    put(v, "\n");
    flush(v);
    ::close(v.fd);
}

void stop_at_exit()
{
    stop_vcd();
}

}  // namespace

namespace detail {

void vcd_sample(std::uint64_t board_us)
{
    Vcd *v = g_vcd;
    if (v == nullptr)
        return;
    bool stamped = false;
    for (unsigned bank = 0; bank < 4; ++bank) {
        if (v->watched[bank] == 0)
            continue;
        const std::uint32_t now = levels(bank) & v->watched[bank];
        std::uint32_t changed = now ^ v->last[bank];
        if (changed == 0)
            continue;
        if (!stamped) {
            time_stamp(*v, board_us);
            stamped = true;
        }
        while (changed != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(changed));
            changed &= changed - 1;
            emit_level(*v, v->wires[v->wire_of[bank][bit]], (now >> bit) & 1u);
        }
        v->last[bank] = now;
    }
    for (Real &r : v->reals) {
        const double now = value_of(r);
        if (now == r.last)
            continue;
        if (!stamped) {
            time_stamp(*v, board_us);
            stamped = true;
        }
        emit_real(*v, r, now);
        r.last = now;
    }
}

bool check_vcd_pins(const std::string &pins, std::string *error)
{
    Vcd *v = new Vcd;
    const bool ok = select_wires(*v, pins, error);
    delete v;
    return ok;
}

}  // namespace detail

bool start_vcd(const std::string &path, const std::string &pins, std::string *error)
{
    return detail::start_vcd_at(path, pins, detail::board_now_us(), error);
}

bool detail::start_vcd_at(const std::string &path, const std::string &pins, std::uint64_t origin_us,
                          std::string *error)
{
    if (mode() == Mode::Memory) {
        if (error != nullptr)
            *error = "a waveform needs device mode (memory mode sees no register access)";
        return false;
    }
    Vcd *v = new Vcd;
    if (!select_wires(*v, pins, error)) {
        delete v;
        return false;
    }
    v->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (v->fd < 0) {
        if (error != nullptr)
            *error = "cannot write \"" + path + "\": " + std::strerror(errno);
        delete v;
        return false;
    }
    v->path = path;
    stop_vcd();
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(stop_at_exit);
    }
    detail::with_board_lock([&] {
        v->origin_us = origin_us;
        write_header(*v);
        g_vcd = v;
    });
    return true;
}

void stop_vcd()
{
    Vcd *v = nullptr;
    detail::with_board_lock([&] {
        v = g_vcd;
        g_vcd = nullptr;
        if (v != nullptr)
            finish(*v, detail::board_now_us());
    });
    if (v == nullptr)
        return;
    if (v->failed) {
        const std::string line = "larkspur-sim: the waveform file \"" + v->path + "\" could not be written in full\n";
        if (::write(2, line.data(), line.size()) < 0) {
        }
    }
    delete v;
}

}  // namespace larkspur_sim
