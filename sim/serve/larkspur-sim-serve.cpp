// larkspur-sim-serve: the viewer behind larkspur-sim --serve. It creates the
// shared state file that the program's simulator publishes the board into
// (sim/observe/live.h), serves a page of the P8 and P9 headers that follows it live
// (server-sent events, at most one update per 50 ms per page), and queues
// the page's inputs into the file's command ring. State-changing requests
// need the run's token, which only the printed address carries (in its
// fragment, so it never travels in a request line or a Referer).
//
//   larkspur-sim-serve --state FILE --ready FILE [--listen ADDR:PORT]
//
// Started by the larkspur-sim wrapper beside the program (never as its
// child); SIGUSR1 says the program has exited, SIGTERM/SIGINT stop the
// viewer, and so does the end of the wrapper that started it.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "header_functions.h"
#include "live.h"
#include "pad_signals.h"
#include "pinmap.h"

// Serves the simulated board to a browser from a state file shared with the running program. main
// creates and maps the file, builds the pin table, binds the port and only then writes the address
// to the ready file. Request handlers copy the mapped region with snapshot(), turn the copy into
// JSON with state_json(), and send it once or as a stream; a POST passes the token check and ends
// in queue(), which writes to the command ring. A watcher thread turns signals into g_exited and
// g_stopping. Signals must be blocked before the first thread starts, and the pin table and token
// must be complete before the server listens, since handlers read them without a lock.
extern const char kPageHtml[];
extern const char kPageJs[];
extern const char kPageCss[];

namespace {

using larkspur_live::Region;
using larkspur_sim::detail::function_in_mode;
using larkspur_sim::detail::header_pin;
using larkspur_sim::detail::HeaderPin;
using larkspur_sim::detail::kPadSignals;
using larkspur_sim::detail::PadSignal;
using larkspur_sim::detail::PAD_MUXMODE;
using larkspur_sim::detail::PAD_RXACTIVE;

constexpr int kThreads = 24;     // requests and event streams together
// A stream holds its pool thread for as long as the page stays open, so 24 - 16 = 8 threads remain
// that streams cannot take.
constexpr int kMaxStreams = 16;  // streams never take the last threads
constexpr auto kTick = std::chrono::milliseconds(50);

struct Pin {
    std::string name;  // "P8_12"
    pinmap::PinRole role;
    int bank = -1, bit = 0;
    const HeaderPin *header = nullptr;
    std::vector<std::pair<unsigned, std::string>> functions;  // (mode, signal), by mode
    std::string modes[8];  // what the pad routes in each mode, "" where unnamed
};

// Shared with the program's process, so fields are read through snapshot() or with atomic
// operations where the other side may be writing.
Region *g_region = nullptr;
std::vector<Pin> g_pins;
std::string g_pins_json;
std::string g_token;
std::atomic<bool> g_exited{false};
std::atomic<int> g_streams{0};
std::atomic<bool> g_stopping{false};
// Handlers run on several threads, while the command ring allows one writer at a time.
std::mutex g_command_mutex;
// -1 until the page has set the channel. This is what the page asked for, not what the program has
// taken.
std::atomic<int> g_ain_set[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // levels the page set

void usage()
{
    std::fputs("usage: larkspur-sim-serve --state FILE --ready FILE [--listen ADDR:PORT]\n", stderr);
}

// A JSON string: quotes and backslashes escaped, and control characters,
// which JSON allows only escaped (the program writes the region's names).
std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A NUL-terminated name of the region, never read past its field.
template <std::size_t N>
std::string field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

void build_pins()
{
    g_pins_json = "[";
    for (int port = 8; port <= 9; ++port)
        for (int pin = 1; pin <= 46; ++pin) {
            Pin p;
            p.name = "P" + std::to_string(port) + "_" + std::to_string(pin);
            p.role = pinmap::pin_role(port, pin);
            unsigned bank = 0, bit = 0;
            if (std::strcmp(p.role.kind, "gpio") == 0 && std::sscanf(p.role.text.c_str(), "GPIO%u_%u", &bank, &bit) == 2) {
                p.bank = static_cast<int>(bank);
                p.bit = static_cast<int>(bit);
            }
            // The pad's functions: the signals the simulator routes, then
            // the rest of the library's table of the header's signals.
            std::vector<std::pair<unsigned, std::string>> found;
            auto add = [&](unsigned mode, const char *signal) {
                for (const auto &f : found)
                    if (f.first == mode && f.second == signal)
                        return;
                found.emplace_back(mode, signal);
            };
            const HeaderPin *h = header_pin(p.name.c_str());
            for (const PadSignal &s : kPadSignals)
                if (p.name == s.pin)
                    add(s.mode, s.signal);
            for (const board::HeaderFunction &f : board::kHeaderFunctions)
                if (f.port == port && f.pin == pin)
                    add(f.mode, f.signal);
            std::stable_sort(found.begin(), found.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            std::string functions = "[";
            for (const auto &f : found)
                functions += (functions.size() > 1 ? ",{\"mode\":" : "{\"mode\":") + std::to_string(f.first) +
                             ",\"signal\":" + json_string(f.second) + "}";
            functions += "]";
            // What the pad routes in each mode: "gpmc_ad12" (mode 0), "gpio1_12" (mode 7).
            std::string modes[8];
            if (h != nullptr && h->pad != 0)
                for (unsigned mode = 0; mode < 8; ++mode) {
                    modes[mode] = function_in_mode(*h, mode);
                    for (const auto &f : found)
                        if (modes[mode].empty() && f.first == mode)
                            for (char c : f.second)
                                modes[mode] += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
            std::string names = "[";
            if (h != nullptr && h->pad != 0)
                for (unsigned mode = 0; mode < 8; ++mode)
                    names += (mode ? "," : "") + json_string(modes[mode]);
            names += "]";
            if (g_pins_json.size() > 1)
                g_pins_json += ",";
            g_pins_json += "{\"name\":" + json_string(p.name) + ",\"role\":" + json_string(p.role.text) +
                           ",\"kind\":" + json_string(p.role.kind) + ",\"bank\":" + std::to_string(p.bank) +
                           ",\"bit\":" + std::to_string(p.bit) + ",\"functions\":" + functions +
                           ",\"modes\":" + names + "}";
            p.header = h;
            p.functions = std::move(found);
            std::move(std::begin(modes), std::end(modes), std::begin(p.modes));
            g_pins.push_back(std::move(p));
        }
    g_pins_json += "]";
}

// A consistent copy of the region (the program publishes under a sequence
// lock); after many tries, a program that died mid-publication leaves its
// last words as they are.
void snapshot(Region *out)
{
    for (int tries = 0; tries < 1000; ++tries) {
        const std::uint32_t before = __atomic_load_n(&g_region->seq, __ATOMIC_ACQUIRE);
        // An odd number means that a publication is under way, so a copy made now could mix two
        // states.
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(out, g_region, sizeof *out);
        // Keeps the reads of the copy ahead of the second load of seq. If seq was 6 before the
        // copy and is 7 or 8 after it, the copy is dropped and made again.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&g_region->seq, __ATOMIC_RELAXED) == before)
            return;
    }
    std::memcpy(out, g_region, sizeof *out);
}

// JSON has no NaN or infinity: a value the program scribbled into the
// state file goes out as 0.
std::string number(double v)
{
    if (!std::isfinite(v))
        return "0";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// Once the program has exited, nothing takes inputs from the ring any more.
bool program_gone()
{
    if (g_exited.load())
        return true;
    const std::uint32_t pid = __atomic_load_n(&g_region->pid, __ATOMIC_ACQUIRE);
    return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Why pins do not follow their blocks, from the pads, outputs and PWM
// outputs of the region: per pin the sentence its label shows ("" where it
// follows, or where its pad carries a PWM output the page shows instead),
// and the sentences of the page's panel: GPIO outputs whose pad is in
// another mode, GPIO inputs whose receiver is off, and each pin of a running
// PWM output none of whose pins is in the mode that carries it.
void pin_reasons(const Region &r, std::vector<std::string> *why, std::vector<std::string> *reasons)
{
    const unsigned pwm_count = std::min(r.pwm_count, larkspur_live::PWM_SLOTS);
    why->assign(g_pins.size(), "");
    for (std::size_t i = 0; i < g_pins.size(); ++i) {
        const Pin &p = g_pins[i];
        const std::uint32_t pad = r.pads[i];
        if (p.bank < 0 || p.header == nullptr || pad == larkspur_live::NO_PAD)
            continue;
        const unsigned mode = pad & PAD_MUXMODE;
        const bool output = (r.outputs[p.bank & 3] >> p.bit & 1u) != 0;
        std::string &line = (*why)[i];
        line = larkspur_sim::detail::pad_mode_reason(*p.header, pad, p.modes[mode]);
        if (!line.empty()) {
            if (output)
                reasons->push_back(line);
        } else if (!output) {
            line = larkspur_sim::detail::receiver_off_reason(*p.header, pad);
            if (!line.empty())
                reasons->push_back(line);
        }
        for (const auto &f : p.functions)
            if (f.first == mode) {
                for (unsigned k = 0; k < pwm_count; ++k)
                    if (field(r.pwm[k].name) == f.second)
                        line.clear();
                break;
            }
    }
    for (unsigned k = 0; k < pwm_count; ++k) {
        const larkspur_live::Pwm &o = r.pwm[k];
        if (!(o.flags & larkspur_live::PWM_RUNNING) || o.hz == 0 || std::isnan(o.hz))
            continue;
        const std::string name = field(o.name);
        std::vector<std::size_t> carriers;
        bool carried = false;
        for (std::size_t i = 0; i < g_pins.size(); ++i) {
            bool carrier = false;
            for (const auto &f : g_pins[i].functions)
                if (f.second == name) {
                    carrier = true;
                    carried = carried || f.first == (r.pads[i] & PAD_MUXMODE);
                }
            if (carrier && g_pins[i].header != nullptr)
                carriers.push_back(i);
        }
        if (carried)
            continue;
        const std::string label = field(o.label);
        for (std::size_t i : carriers)
            reasons->push_back(larkspur_sim::detail::uncarried_reason(label, *g_pins[i].header, r.pads[i],
                                                                      g_pins[i].modes[r.pads[i] & PAD_MUXMODE]));
    }
}

std::string json_strings(const std::vector<std::string> &list)
{
    std::string s = "[";
    for (const std::string &item : list)
        s += (s.size() > 1 ? "," : "") + json_string(item);
    return s + "]";
}

constexpr const char *kExitedText = "the program has exited: nothing reads inputs any more";

// The page's view of the board, in JSON.
std::string state_json(const Region &r)
{
    std::string s = "{\"seq\":" + std::to_string(r.seq) + ",\"attached\":" + (r.pid != 0 ? "true" : "false") +
                    ",\"exited\":" + (program_gone() ? "true" : "false") + ",\"accesses\":" + std::to_string(r.accesses) +
                    ",\"clocks\":" + std::to_string(r.clocks);
    s += ",\"outputs\":[";
    for (int b = 0; b < 4; ++b)
        s += (b ? "," : "") + std::to_string(r.outputs[b]);
    s += "],\"levels\":[";
    for (int b = 0; b < 4; ++b)
        s += (b ? "," : "") + std::to_string(r.levels[b]);
    s += "],\"pads\":[";
    for (unsigned i = 0; i < larkspur_live::HEADER_PINS; ++i)
        s += (i ? "," : "") + (r.pads[i] == larkspur_live::NO_PAD ? std::string("-1") : std::to_string(r.pads[i]));
    s += "],\"mux\":[";
    for (unsigned i = 0; i < larkspur_live::HEADER_PINS; ++i) {
        const bool none = r.pads[i] == larkspur_live::NO_PAD;
        s += (i ? "," : "") + (none ? std::string("-1") : std::to_string(r.pads[i] & PAD_MUXMODE));
    }
    s += "],\"rx\":[";
    for (unsigned i = 0; i < larkspur_live::HEADER_PINS; ++i) {
        const bool on = r.pads[i] != larkspur_live::NO_PAD && (r.pads[i] & PAD_RXACTIVE) != 0;
        s += std::string(i ? "," : "") + (on ? "true" : "false");
    }
    std::vector<std::string> why, reasons;
    pin_reasons(r, &why, &reasons);
    s += "],\"why\":" + json_strings(why) + ",\"reasons\":" + json_strings(reasons);
    s += ",\"pwm\":[";
    for (unsigned k = 0; k < r.pwm_count && k < larkspur_live::PWM_SLOTS; ++k) {
        const larkspur_live::Pwm &p = r.pwm[k];
        s += std::string(k ? "," : "") + "{\"name\":" + json_string(field(p.name)) +
             ",\"label\":" + json_string(field(p.label)) +
             ",\"clocked\":" + ((p.flags & larkspur_live::PWM_CLOCKED) ? "true" : "false") +
             ",\"timeBase\":" + ((p.flags & larkspur_live::PWM_TIME_BASE) ? "true" : "false") +
             ",\"running\":" + ((p.flags & larkspur_live::PWM_RUNNING) ? "true" : "false") +
             ",\"upCount\":" + ((p.flags & larkspur_live::PWM_UP_COUNT) ? "true" : "false") + ",\"hz\":" + number(p.hz) +
             ",\"duty\":" + number(p.duty) + "}";
    }
    s += "],\"ain\":[";
    for (int a = 0; a < 8; ++a) {
        const std::uint64_t taken = r.ain_taken[a];
        s += std::string(a ? "," : "") + "{\"taken\":" + std::to_string(taken) + ",\"set\":" +
             std::to_string(g_ain_set[a].load()) + ",\"recent\":[";
        const std::uint64_t n = taken < larkspur_live::RECENT ? taken : larkspur_live::RECENT;
        for (std::uint64_t k = 0; k < n; ++k)  // oldest first
            s += (k ? "," : "") + std::to_string(r.ain_recent[a][(taken - n + k) % larkspur_live::RECENT]);
        s += "]}";
    }
    // The latest level changes of header pins, oldest first: [t_us, pin, level].
    const std::uint64_t written = r.events_written;
    const std::uint64_t kept = written < larkspur_live::EVENTS ? written : larkspur_live::EVENTS;
    std::string list;
    int listed = 0;
    for (std::uint64_t k = written; k > written - kept && listed < 200; --k) {
        const larkspur_live::Event &e = r.events[(k - 1) % larkspur_live::EVENTS];
        for (std::size_t i = g_pins.size(); i-- > 0;) {
            const Pin &p = g_pins[i];
            if (p.bank == static_cast<int>(e.bank) && (e.changed >> p.bit & 1u)) {
                const std::string item = "[" + std::to_string(e.t_us) + "," + std::to_string(i) + "," +
                                         std::to_string(e.levels >> p.bit & 1u) + "]";
                list = list.empty() ? item : item + "," + list;
                ++listed;
            }
        }
    }
    s += "],\"changes\":" + std::to_string(written) + ",\"events\":[" + list + "]}";
    return s;
}

bool token_ok(const httplib::Request &req)
{
    const std::string given = req.get_header_value("X-Larkspur-Token");
    if (given.size() != g_token.size())
        return false;
    // Differences are collected over the full length without an early exit, so the time taken does
    // not tell where the first one lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ g_token[i]);
    return diff == 0;
}

// Returns false when the ring is full, and the handlers then answer 503 instead of overwriting a
// command not yet taken.
bool queue(std::uint32_t kind, std::uint32_t index, std::uint32_t value)
{
    std::lock_guard<std::mutex> hold(g_command_mutex);
    const std::uint32_t head = g_region->command_head;
    // head and tail count on without being reduced, and their unsigned difference is the number of
    // waiting commands even after a wrap: head 2 and tail 0xFFFFFFFE give 4.
    if (head - __atomic_load_n(&g_region->command_tail, __ATOMIC_ACQUIRE) >= larkspur_live::COMMANDS)
        return false;
    larkspur_live::Command &c = g_region->commands[head % larkspur_live::COMMANDS];
    c.kind = kind;
    c.index = index;
    c.value = value;
    // Published last and with release order, so a reader that loads the new head with acquire
    // finds the command's fields filled in.
    __atomic_store_n(&g_region->command_head, head + 1, __ATOMIC_RELEASE);
    return true;
}

// A whole decimal number within [low, high], or -1.
long parse(const std::string &text, long low, long high)
{
    // At most six digits keep v below 1000000, so it cannot overflow. A missing request parameter
    // arrives as an empty string and fails here too. As -1 means failure, low must not be
    // negative.
    if (text.empty() || text.size() > 6)
        return -1;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v >= low && v <= high ? v : -1;
}

void reply(httplib::Response &res, int status, const std::string &text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void serve_input(const httplib::Request &req, httplib::Response &res)
{
    if (program_gone())
        return reply(res, 409, kExitedText);
    const std::string name = req.get_param_value("pin");
    const long level = parse(req.get_param_value("level"), 0, 1);
    for (const Pin &p : g_pins)
        if (p.name == name && p.bank >= 0) {
            if (level < 0)
                return reply(res, 400, "level must be 0 or 1");
            if (!queue(larkspur_live::SET_INPUT, static_cast<std::uint32_t>(p.bank * 32 + p.bit),
                       static_cast<std::uint32_t>(level)))
                return reply(res, 503, "the program has not taken the last inputs yet");
            return reply(res, 200, "queued");
        }
    reply(res, 400, "no GPIO pin of that name");
}

void serve_ain(const httplib::Request &req, httplib::Response &res)
{
    const long channel = parse(req.get_param_value("channel"), 0, 6);
    const long value = parse(req.get_param_value("value"), 0, 4095);
    if (channel < 0 || value < 0)
        return reply(res, 400, "channel 0-6 and value 0-4095");
    if (program_gone())
        return reply(res, 409, kExitedText);
    if (!queue(larkspur_live::SET_AIN, static_cast<std::uint32_t>(channel), static_cast<std::uint32_t>(value)))
        return reply(res, 503, "the program has not taken the last inputs yet");
    g_ain_set[channel].store(static_cast<int>(value));
    reply(res, 200, "queued");
}

// Updates while the page stays: a new message when the board changed, a
// comment line every 2 s otherwise (so a closed page is noticed).
void serve_events(httplib::Response &res)
{
    // The place is claimed before the test, so two requests arriving together cannot both take the
    // last one. A refused request gives its place back.
    if (g_streams.fetch_add(1) >= kMaxStreams) {
        g_streams.fetch_sub(1);
        return reply(res, 503, "too many pages open");
    }
    res.set_header("Cache-Control", "no-store");
    // The server calls the provider again and again while it returns true. The last lambda runs
    // when the response is released, however the stream ended, and frees the place.
    res.set_chunked_content_provider(
        "text/event-stream",
        [last = std::string(), quiet = 0](std::size_t, httplib::DataSink &sink) mutable {
            if (g_stopping.load()) {
                sink.done();
                return true;
            }
            Region r;
            snapshot(&r);
            std::string json = state_json(r);
            // Cut at the first comma, the text starts at ,"attached", so a publication that
            // changed nothing else sends no message.
            const std::string key = json.substr(json.find(','));  // without the sequence number
            std::string msg;
            if (key != last) {
                last = key;
                msg = "data: " + json + "\n\n";
                quiet = 0;
            } else if (++quiet >= 40) {
                msg = ":\n\n";
                quiet = 0;
            }
            // A failed write means the page is gone; returning false ends the stream.
            if (!msg.empty() && !sink.write(msg.data(), msg.size()))
                return false;
            std::this_thread::sleep_for(kTick);
            return true;
        },
        [](bool) { g_streams.fetch_sub(1); });
}

// Both spellings of ::1 occur: main passes the listening address without brackets, while host_name
// keeps them.
bool loopback(const std::string &host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
}

// The name in a Host header, without its port ("[::1]:8080" -> "[::1]").
std::string host_name(const std::string &header)
{
    // Without a closing bracket, find gives npos, and npos + 1 is 0: the name comes out empty and
    // does not count as loopback.
    if (!header.empty() && header[0] == '[')
        return header.substr(0, header.find(']') + 1);
    return header.substr(0, header.find(':'));
}

bool create_state(const char *path)
{
    // Readable and writable by the owner only. An existing file is not truncated, which is why the
    // region is zeroed below.
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(Region)) != 0)
        return false;
    void *p = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (p == MAP_FAILED)
        return false;
    g_region = static_cast<Region *>(p);
    std::memset(g_region, 0, sizeof *g_region);
    g_region->version = larkspur_live::VERSION;
    // The magic number goes in last, with release order: whoever loads it with acquire also sees
    // the zeroed region and the version.
    __atomic_store_n(&g_region->magic, larkspur_live::MAGIC, __ATOMIC_RELEASE);
    return true;
}

// Gives 32 hex digits, or an empty string if the random bytes could not be had, in which case main
// gives up.
std::string make_token()
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return "";
    std::string t;
    for (unsigned char b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        t += h;
    }
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *state = nullptr, *ready = nullptr;
    std::string listen = "127.0.0.1:0";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc)
            state = argv[++i];
        else if (std::strcmp(argv[i], "--ready") == 0 && i + 1 < argc)
            ready = argv[++i];
        else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
            listen = argv[++i];
        else
            return usage(), 2;
    }
    if (state == nullptr || ready == nullptr)
        return usage(), 2;
    const std::size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
    const long port = colon == std::string::npos ? 0 : parse(listen.substr(colon + 1), 0, 65535);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || port < 0) {
        std::fprintf(stderr, "larkspur-sim: --serve=%s: expected ADDR:PORT\n", listen.c_str());
        return 2;
    }
    setsid();  // Ctrl-C at the terminal goes to the program; the wrapper stops us
    const pid_t parent = getppid();
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread; the watcher takes them

    g_token = make_token();
    if (g_token.empty() || !create_state(state)) {
        std::fprintf(stderr, "larkspur-sim: --serve: cannot create %s: %s\n", state, std::strerror(errno));
        return 1;
    }
    build_pins();

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    const bool local = loopback(host);
    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        // On loopback, a page of another name rebound to 127.0.0.1 is refused.
        if (local) {
            if (!loopback(host_name(req.get_header_value("Host")))) {
                reply(res, 403, "this viewer answers loopback names only");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // A body of unknown length would be read until the client gives up:
        // every POST of this interface carries a Content-Length (0 for none).
        if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            res.set_header("Connection", "close");
            reply(res, 411, "a POST needs a Content-Length header (0: the parameters are in the query)");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && !token_ok(req)) {
            reply(res, 403, "a change needs the token of the address larkspur-sim printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kPageHtml, "text/html; charset=utf-8");
    });
    server.Get("/page.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kPageJs, "text/javascript; charset=utf-8");
    });
    server.Get("/page.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kPageCss, "text/css; charset=utf-8");
    });
    server.Get("/api/pins", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(g_pins_json, "application/json");
    });
    server.Get("/api/state", [](const httplib::Request &, httplib::Response &res) {
        Region r;
        snapshot(&r);
        res.set_header("Cache-Control", "no-store");
        res.set_content(state_json(r), "application/json");
    });
    server.Get("/api/events", [](const httplib::Request &, httplib::Response &res) { serve_events(res); });
    server.Post("/api/input", serve_input);
    server.Post("/api/ain", serve_ain);

    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, static_cast<int>(port)) ? static_cast<int>(port) : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "larkspur-sim: --serve: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string address = "http://" + shown + ":" + std::to_string(bound) + "/#" + g_token;
    const std::string tmp = std::string(ready) + ".tmp";
    // The address holds the token: only this user may read it.
    const int ready_fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE *f = ready_fd < 0 ? nullptr : fdopen(ready_fd, "w");
    if (f == nullptr || std::fprintf(f, "%s\n", address.c_str()) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), ready) != 0) {
        std::fprintf(stderr, "larkspur-sim: --serve: cannot write %s\n", ready);
        return 1;
    }

    std::thread watcher([&] {
        const timespec tick = {0, 200000000};
        for (;;) {
            const int s = sigtimedwait(&signals, nullptr, &tick);
            if (s == SIGUSR1)
                g_exited.store(true);
            else if (s == SIGTERM || s == SIGINT || s == SIGHUP || getppid() != parent)
                break;
        }
        g_stopping.store(true);
        server.stop();
    });
    server.listen_after_bind();
    watcher.join();
    munmap(g_region, sizeof(Region));
    unlink(state);
    return 0;
}
