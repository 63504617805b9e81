// Waveform file: a Value Change Dump (IEEE 1364) of the header pins' levels,
// one 1-bit wire per GPIO pin under a scope per header, time in
// nanoseconds of the monotonic clock from the moment the file was started.
//
// A pin whose pad is in the mode of a PWM, SPI or I2C signal (pad_signals.h)
// carries that signal instead of its GPIO line: a PWM output as edges at its
// frequency and duty, from the time its generator last changed (at most
// MAX_PWM_EDGES_PER_S edges a second; a faster output shows as x, unknown,
// while it is), and each bus transfer at its bit rate, laid out from the
// moment it starts (after the bus's previous transfer).
//
// Levels are sampled from the line model after every emulated access and
// after every change of an input, so a change is stamped with the time of
// the access (or the scheduled time of the input change) that made it. Each
// sample asks a generator for its output once, and reads the pads again
// only after the simulator wrote them (pads_changed_since).
// Sampling runs inside the fault handler under the board lock: it formats
// into a fixed buffer and writes with write(2), allocating nothing.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pad_signals.h"
#include "sim_internal.h"

namespace larkspur_sim {

namespace {

constexpr std::size_t BUFFER_SIZE = 1u << 16;
constexpr std::uint8_t NOT_WATCHED = 0xFF;
// A PWM output faster than 50 kHz would flood the file: its pin shows x.
constexpr double MAX_PWM_EDGES_PER_S = 100000;
constexpr int UNKNOWN = 2;  // a wire's level: 0, 1 or x

struct Wire {
    const char *name;  // "P8_12"
    unsigned bank;
    unsigned bit;
    char id[4];
    std::uint32_t pad = 0;           // physical address of its pad register, 0: none
    const detail::PadSignal *signals[4] = {};  // what the pad can route to it
    const char *signal = nullptr;    // what the pad routes to the pin now, null: its GPIO line
    const detail::GeneratorOf *generator = nullptr;  // a PWM signal's generator
    int level = 0;                   // as last written
    // A PWM signal: period and high time in ns, the next edge, and what
    // the generator said when the edges were last laid out.
    double period_ns = 0, high_ns = 0;
    std::uint64_t train_ns = 0;      // start of the current train
    std::uint64_t edges = 0;         // edges of the train written
    bool toggling = false;
    double hz = -1, duty = -1;
    bool running = false;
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
    std::uint64_t last_time = 0;       // ns
    std::uint32_t routed[4] = {};      // GPIO lines whose pins carry another signal
    std::uint64_t bus_free_ns[3] = {}; // McSPI0, McSPI1, I2C2: end of the last transfer
    bool pads_read = false;            // route() has read the pads once
    std::uint32_t pads_seen = 0;       // pads_changed_since()'s count then
    // Each generator's output (by its place in generators()) as read in
    // sample `pass`: sized when the file starts, nothing allocated after.
    std::uint64_t pass = 0;
    std::vector<PwmOutput> outputs;
    std::vector<std::uint64_t> output_pass;
    bool failed = false;
    bool quiet = false;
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

std::uint64_t ns_of(const Vcd &v, std::uint64_t board_us)
{
    return board_us > v.origin_us ? (board_us - v.origin_us) * 1000 : 0;
}

// "#t" once per time (ns); changes at the time last written join it.
void time_stamp_ns(Vcd &v, std::uint64_t t)
{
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

// A new sample: generators are asked again.
void next_pass(Vcd &v)
{
    ++v.pass;
}

// What a generator outputs in this sample, asked once.
const PwmOutput &output_of(Vcd &v, const detail::GeneratorOf *g)
{
    const std::size_t i = static_cast<std::size_t>(g - detail::generators().data());
    if (v.output_pass[i] != v.pass) {
        v.output_pass[i] = v.pass;
        v.outputs[i] = g->model->generate(g->generator->instance, g->generator->index);
    }
    return v.outputs[i];
}

double value_of(Vcd &v, const Real &r)
{
    if (r.kind == Real::AinVolts) {
        const detail::AnalogInputs *a = detail::analog_inputs();
        return a->code(r.input) * a->full_scale_volts / 4095.0;
    }
    const PwmOutput &o = output_of(v, r.generator);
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

// ---- signals other than GPIO on the pins ----------------------------------

// Sets a routed wire's level at time t (ns), if it changes.
void drive(Vcd &v, Wire &w, int level, std::uint64_t t)
{
    if (w.level == level)
        return;
    if (v.quiet) {  // the start values, written by $dumpvars
        w.level = level;
        return;
    }
    time_stamp_ns(v, t);
    put(v, level == UNKNOWN ? "x" : level ? "1" : "0");
    put(v, w.id);
    put(v, "\n");
    w.level = level;
}

// The time of a PWM train's next edge: it rises at the start of each
// period and falls after the high time.
std::uint64_t next_edge(const Wire &w)
{
    const std::uint64_t k = w.edges + 1;  // edge 0 is the rise at the train's start
    const double at = static_cast<double>(k / 2) * w.period_ns + (k % 2 ? w.high_ns : 0);
    return w.train_ns + static_cast<std::uint64_t>(at + 0.5);
}

// Writes every PWM edge due up to t (ns), in time order across the wires.
void advance(Vcd &v, std::uint64_t t)
{
    for (;;) {
        Wire *first = nullptr;
        std::uint64_t at = 0;
        for (Wire &w : v.wires)
            if (w.generator != nullptr && w.toggling) {
                const std::uint64_t e = next_edge(w);
                if (e <= t && (first == nullptr || e < at)) {
                    first = &w;
                    at = e;
                }
            }
        if (first == nullptr)
            return;
        ++first->edges;
        drive(v, *first, first->edges % 2 ? 0 : 1, at);
    }
}

// A PWM wire follows its generator: a change of frequency, duty or state
// starts a new train at t.
void follow_generator(Vcd &v, Wire &w, std::uint64_t t)
{
    const PwmOutput &o = output_of(v, w.generator);
    const double hz = o.running ? o.hz : 0, duty = o.up_count ? o.duty : 50;
    if (hz == w.hz && duty == w.duty && o.running == w.running)
        return;
    w.hz = hz;
    w.duty = duty;
    w.running = o.running;
    w.toggling = false;
    if (!o.running || hz <= 0) {
        if (!o.clocked || o.hz <= 0)
            drive(v, w, 0, t);  // off: the output is low; a frozen one holds its level
        return;
    }
    if (2 * hz > MAX_PWM_EDGES_PER_S) {
        drive(v, w, UNKNOWN, t);
        return;
    }
    w.period_ns = 1e9 / hz;
    w.high_ns = w.period_ns * duty / 100.0;
    w.train_ns = t;
    w.edges = 0;
    if (duty <= 0 || duty >= 100) {
        drive(v, w, duty >= 100 ? 1 : 0, t);
        return;
    }
    drive(v, w, 1, t);
    w.toggling = true;
}

const detail::GeneratorOf *generator_named(const char *name)
{
    for (const detail::GeneratorOf &g : detail::generators())
        if (std::strcmp(g.generator->name, name) == 0)
            return &g;
    return nullptr;
}

// The idle level of a bus signal: SCLK at CPOL (taken as 0 until a
// transfer says), chip selects high, I2C lines pulled up.
int idle_level(const char *signal)
{
    return std::strstr(signal, "_CS") != nullptr || std::strncmp(signal, "I2C", 3) == 0 ? 1 : 0;
}

// Which signal each pad routes to its pin now; a wire taking or leaving a
// signal starts at that signal's level, or its GPIO line's.
void route(Vcd &v, std::uint64_t t)
{
    if (!detail::pads_changed_since(&v.pads_seen) && v.pads_read)
        return;
    v.pads_read = true;
    for (Wire &w : v.wires) {
        if (w.pad == 0)
            continue;
        const unsigned mode = *detail::reg32(w.pad) & detail::PAD_MUXMODE;
        const char *signal = nullptr;
        for (const detail::PadSignal *p : w.signals)
            if (p != nullptr && p->mode == mode)
                signal = p->signal;
        if (signal == w.signal)
            continue;
        w.signal = signal;
        w.generator = signal != nullptr ? generator_named(signal) : nullptr;
        w.hz = w.duty = -1;
        w.toggling = false;
        const std::uint32_t bit = 1u << w.bit;
        if (signal == nullptr) {
            v.routed[w.bank] &= ~bit;
            const bool high = (levels(w.bank) >> w.bit) & 1u;
            drive(v, w, high, t);
            v.last[w.bank] = (v.last[w.bank] & ~bit) | (high ? bit : 0);
            continue;
        }
        v.routed[w.bank] |= bit;
        if (w.generator != nullptr)
            follow_generator(v, w, t);
        else
            drive(v, w, idle_level(signal), t);
    }
}

// The wires that carry `signal` now.
template <typename F> void each_wire_with(Vcd &v, const char *signal, F f)
{
    for (Wire &w : v.wires)
        if (w.signal != nullptr && std::strcmp(w.signal, signal) == 0)
            f(w);
}

void drive_signal(Vcd &v, const char *signal, int level, std::uint64_t t)
{
    advance(v, t);
    each_wire_with(v, signal, [&](Wire &w) { drive(v, w, level, t); });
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
        unsigned n = 0;
        for (const detail::PadSignal &s : detail::kPadSignals)
            if (std::strcmp(s.pin, p->name) == 0 && n < 4) {
                w.signals[n++] = &s;
                w.pad = pad_address(p->name);
            }
        make_id(static_cast<unsigned>(v.wires.size()), w.id);
        v.wire_of[w.bank][w.bit] = static_cast<std::uint8_t>(v.wires.size());
        v.watched[w.bank] |= 1u << w.bit;
        v.wires.push_back(w);
    }
    for (std::size_t i = 0; i < v.reals.size(); ++i)
        make_id(static_cast<unsigned>(v.wires.size() + i), v.reals[i].id);
    v.outputs.assign(detail::generators().size(), PwmOutput{});
    v.output_pass.assign(detail::generators().size(), 0);
    return true;
}

void write_header(Vcd &v)
{
    put(v, "$version larkspur-sim $end\n"
           "$comment times are the program's own on this machine, with every register access emulated $end\n"
           "$timescale 1ns $end\n");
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
    for (Wire &w : v.wires)
        w.level = (v.last[w.bank] >> w.bit) & 1u;
    next_pass(v);
    v.quiet = true;
    route(v, 0);
    v.quiet = false;
    for (Wire &w : v.wires) {
        put(v, w.level == UNKNOWN ? "x" : w.level ? "1" : "0");
        put(v, w.id);
        put(v, "\n");
    }
    for (Real &r : v.reals) {
        r.last = value_of(v, r);
        emit_real(v, r, r.last);
    }
    put(v, "$end\n");
}

void finish(Vcd &v, std::uint64_t board_us)
{
    // A closing time stamp after the last change: readers that take the
    // last stamp as the end of the run then keep every change.
    std::uint64_t t = ns_of(v, board_us);
    advance(v, t);
    for (const std::uint64_t busy : v.bus_free_ns)
        t = std::max(t, busy);  // a bus transfer ends (its stop, its chip select) inside the file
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
    const std::uint64_t t = ns_of(*v, board_us);
    advance(*v, t);
    next_pass(*v);
    route(*v, t);
    for (Wire &w : v->wires)
        if (w.generator != nullptr)
            follow_generator(*v, w, t);
    bool stamped = false;
    for (unsigned bank = 0; bank < 4; ++bank) {
        const std::uint32_t watched = v->watched[bank] & ~v->routed[bank];
        if (watched == 0)
            continue;
        const std::uint32_t now = (levels(bank) & watched) | (v->last[bank] & ~watched);
        std::uint32_t changed = now ^ v->last[bank];
        if (changed == 0)
            continue;
        if (!stamped) {
            time_stamp_ns(*v, t);
            stamped = true;
        }
        while (changed != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(changed));
            changed &= changed - 1;
            Wire &w = v->wires[v->wire_of[bank][bit]];
            w.level = (now >> bit) & 1u;
            emit_level(*v, w, w.level);
        }
        v->last[bank] = now;
    }
    for (Real &r : v->reals) {
        const double now = value_of(*v, r);
        if (now == r.last)
            continue;
        if (!stamped) {
            time_stamp_ns(*v, t);
            stamped = true;
        }
        emit_real(*v, r, now);
        r.last = now;
    }
}

// SPI: per word, chip select active, then `bits` clock cycles, MSB first;
// CPOL is SCLK's idle level, CPHA 0 sets the data half a cycle before the
// leading edge, CPHA 1 on it.
void wave_spi(unsigned module, unsigned cs, unsigned mode, unsigned bits, double hz, bool miso_on_d1,
              bool cs_active_low, const std::uint32_t *mosi, const std::uint32_t *miso, std::size_t words,
              bool cs_per_word, std::uint64_t now_us)
{
    Vcd *v = g_vcd;
    if (v == nullptr || module > 1 || cs > 1 || hz <= 0 || bits == 0 || bits > 32 || words == 0)
        return;
    char sclk[12], d_out[12], d_in[12], csn[12];
    std::snprintf(sclk, sizeof sclk, "SPI%u_SCLK", module);
    std::snprintf(d_out, sizeof d_out, "SPI%u_D%u", module, miso_on_d1 ? 0u : 1u);
    std::snprintf(d_in, sizeof d_in, "SPI%u_D%u", module, miso_on_d1 ? 1u : 0u);
    std::snprintf(csn, sizeof csn, "SPI%u_CS%u", module, cs);
    const int cpol = (mode >> 1) & 1, cpha = mode & 1;
    const double half = 1e9 / hz / 2;  // ns
    next_pass(*v);
    route(*v, ns_of(*v, now_us));
    double t = static_cast<double>(std::max({ns_of(*v, now_us), v->bus_free_ns[module], v->last_time}));
    auto at = [](double x) { return static_cast<std::uint64_t>(x + 0.5); };
    // The clock settles at its idle level before chip select goes active.
    if (v->bus_free_ns[module] == 0 || v->bus_free_ns[module] < at(t)) {
        drive_signal(*v, sclk, cpol, at(t));
        drive_signal(*v, csn, cs_active_low ? 1 : 0, at(t));
        t += half;
    }
    for (std::size_t k = 0; k < words; ++k) {
        if (k == 0 || cs_per_word) {
            drive_signal(*v, csn, cs_active_low ? 0 : 1, at(t));
            t += half;
        }
        for (unsigned b = bits; b-- > 0;) {
            const double lead = t + half * (cpha ? 0 : 1);
            const double data = cpha ? lead : t + half / 2;
            drive_signal(*v, d_out, (mosi[k] >> b) & 1u, at(data));
            drive_signal(*v, d_in, (miso[k] >> b) & 1u, at(data));
            drive_signal(*v, sclk, !cpol, at(t + half * (cpha ? 0 : 1)));
            drive_signal(*v, sclk, cpol, at(t + half * (cpha ? 1 : 2)));
            t += 2 * half;
        }
        if (k + 1 == words || cs_per_word) {
            t += half;
            drive_signal(*v, csn, cs_active_low ? 1 : 0, at(t));
            t += half;
        }
    }
    v->bus_free_ns[module] = at(t);
}

// I2C at 100 kHz: start (or a repeated start), the address with R/W, the
// acknowledge (or not) and the bytes, each acknowledged by the receiver but
// the last one read; a stop unless another message follows.
void wave_i2c(unsigned address, bool read, const std::uint8_t *data, std::size_t count, bool acked, bool stop,
              std::uint64_t now_us)
{
    Vcd *v = g_vcd;
    if (v == nullptr)
        return;
    const double q = 1e9 / 100000 / 4;  // a quarter of the SCL period, ns
    next_pass(*v);
    route(*v, ns_of(*v, now_us));
    double t = static_cast<double>(std::max({ns_of(*v, now_us), v->bus_free_ns[2], v->last_time}));
    auto at = [](double x) { return static_cast<std::uint64_t>(x + 0.5); };
    const char *scl = "I2C2_SCL", *sda = "I2C2_SDA";
    // Start: SDA falls while SCL is high (after a repeated start's setup).
    drive_signal(*v, sda, 1, at(t));
    drive_signal(*v, scl, 1, at(t + q));
    drive_signal(*v, sda, 0, at(t + 2 * q));
    drive_signal(*v, scl, 0, at(t + 3 * q));
    t += 3 * q;
    auto bit = [&](int level) {
        drive_signal(*v, sda, level, at(t + q));
        drive_signal(*v, scl, 1, at(t + 2 * q));
        drive_signal(*v, scl, 0, at(t + 4 * q));
        t += 4 * q;
    };
    auto byte = [&](unsigned value, bool ack) {
        for (int b = 7; b >= 0; --b)
            bit((value >> b) & 1u);
        bit(ack ? 0 : 1);
    };
    byte((address & 0x7Fu) << 1 | (read ? 1u : 0u), acked);
    if (acked)
        for (std::size_t i = 0; i < count; ++i)
            byte(data[i], !read || i + 1 < count);
    if (stop || !acked) {
        drive_signal(*v, sda, 0, at(t + q));
        drive_signal(*v, scl, 1, at(t + 2 * q));
        drive_signal(*v, sda, 1, at(t + 3 * q));
        t += 4 * q;
    }
    v->bus_free_ns[2] = at(t);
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
