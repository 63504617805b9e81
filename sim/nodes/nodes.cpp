// Registered device-node paths, their opens as followed descriptors, and
// the test API common to every node kind.
#include "nodes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/eventfd.h>

#include "fds.h"
#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

// Routes opens of registered device paths to simulated nodes and lets tests add, remove and
// inspect them. A matching open() gets a real eventfd descriptor whose context is a NodeOpen;
// kNodeOps then carries later reads, writes, ioctls and the final close to that open's node. Paths
// listed in the environment are loaded once, before the functions here first look at the registry.
// This mutex guards the registry and the nodes' recorded calls; it is not recursive, so code
// holding a NodesLock must not take another.
pthread_mutex_t g_nodes_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_from_environment = PTHREAD_ONCE_INIT;
// Whether any path is registered: every open() of the process asks, and
// most processes register none.
std::atomic<bool> g_any_node{false};

std::map<std::string, std::shared_ptr<Node>> &registry()
{
    static auto *nodes = new std::map<std::string, std::shared_ptr<Node>>;  // outlives exit-time closes
    return *nodes;
}

// larkspur-sim --spidev PATH --i2c PATH: colon-separated lists.
void register_from(const char *variable, std::shared_ptr<Node> (*make)(const std::string &))
{
    const char *list = std::getenv(variable);
    if (list == nullptr)
        return;
    std::string rest = list;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // With no colon left, the count is npos and the whole rest is taken. "/a::/b" gives "/a",
        // an empty piece that is skipped, then "/b".
        const std::string path = rest.substr(0, colon);
        if (!path.empty()) {
            // A path listed twice keeps the later node.
            registry()[path] = make(path);
            g_any_node.store(true);
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
}

void register_from_environment()
{
    register_from("LARKSPUR_SIM_SPIDEV", make_spidev);
    register_from("LARKSPUR_SIM_I2C", make_i2c_bus);
}

// Called before NodesLock is taken; threads arriving during the first call wait until the
// environment's paths are in.
void ensure_nodes()
{
    pthread_once(&g_from_environment, register_from_environment);
}

NodeCall plain_call(const char *what)
{
    NodeCall c;
    c.what = what;
    c.request = 0;
    c.value = 0;
    c.address = -1;
    c.result = 0;
    c.error = 0;
    return c;
}

// A call of the code under test on one of the node's descriptors: the
// node answers under the nodes' lock; errno is set after it is released.
template <typename Result, typename Call>
Result answered(void *context, const Call &call)
{
    NodeOpen *open = static_cast<NodeOpen *>(context);
    // A node that returns a negative result must fill this in, or the caller would see errno 0.
    int error = 0;
    Result result;
    {
        NodesLock lock;
        result = call(*open->node, *open, &error);
    }
    if (result < 0)
        errno = error;
    return result;
}

ssize_t on_read(void *context, int, void *buffer, std::size_t count)
{
    return answered<ssize_t>(context, [&](Node &node, NodeOpen &open, int *error) {
        return node.read(open, buffer, count, error);
    });
}

ssize_t on_write(void *context, int, const void *buffer, std::size_t count)
{
    return answered<ssize_t>(context, [&](Node &node, NodeOpen &open, int *error) {
        return node.write(open, buffer, count, error);
    });
}

int on_ioctl(void *context, int, unsigned long request, void *argument)
{
    return answered<int>(context, [&](Node &node, NodeOpen &open, int *error) {
        return node.ioctl(open, request, argument, error);
    });
}

// The open's last descriptor was closed.
void on_release(void *context)
{
    NodeOpen *open = static_cast<NodeOpen *>(context);
    {
        // Recording comes before the delete, because this open may hold the last reference to a
        // node whose path was removed. The delete runs after the lock is released.
        NodesLock lock;
        open->node->record(plain_call("close"));
    }
    delete open;
}

const fds::FileOps kNodeOps = {on_read, on_write, on_ioctl, on_release};

void add_node(const std::string &path, std::shared_ptr<Node> node)
{
    // Loading the environment first keeps a later load from replacing the node added here. If the
    // path was already registered, descriptors opened earlier stay with the old node.
    ensure_nodes();
    NodesLock lock;
    registry()[path] = std::move(node);
    g_any_node.store(true);
}

}  // namespace

NodesLock::NodesLock()
{
    pthread_mutex_lock(&g_nodes_mutex);
}

NodesLock::~NodesLock()
{
    pthread_mutex_unlock(&g_nodes_mutex);
}

// The answer for node kinds that do not override it, as with spidev here: read() fails with EINVAL
// and leaves no record.
ssize_t Node::read(NodeOpen &, void *, std::size_t, int *error)
{
    *error = EINVAL;
    return -1;
}

ssize_t Node::write(NodeOpen &, const void *, std::size_t, int *error)
{
    *error = EINVAL;
    return -1;
}

// Takes no lock itself, so the caller must hold NodesLock. The returned reference keeps the node
// alive after the lock is dropped, even if the path is then removed. Paths match as exact strings,
// with no normalising of "//" or links.
std::shared_ptr<Node> node_at(const char *path)
{
    const auto &nodes = registry();
    const auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : it->second;
}

bool open_node(const char *path, int flags, int *result)
{
    if (path == nullptr)
        return false;
    ensure_nodes();
    // Lets a process without nodes skip the mutex on each open().
    if (!g_any_node.load())
        return false;
    std::shared_ptr<Node> node;
    {
        NodesLock lock;
        node = node_at(path);
    }
    if (node == nullptr)
        return false;
    // Only close-on-exec and non-blocking carry over to the eventfd; the access mode goes to
    // attach separately. O_RDWR | O_CLOEXEC gives EFD_CLOEXEC here and O_RDWR there.
    const int fd = eventfd(0, ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0) | ((flags & O_NONBLOCK) ? EFD_NONBLOCK : 0));
    if (fd < 0) {
        *result = -1;
        // True means the open was handled, even though it failed; errno is the one eventfd set.
        return true;
    }
    NodeOpen *open = new NodeOpen(node);
    if (!fds::attach(fd, node->kind(), &kNodeOps, open, flags & O_ACCMODE)) {
        delete open;
        fds::real_close(fd);
        // Set after the close, which could itself change errno.
        errno = EMFILE;
        *result = -1;
        return true;
    }
    NodesLock lock;
    node->record(plain_call("open"));
    *result = fd;
    return true;
}

const char *error_name(int error)
{
    switch (error) {
    case EINVAL: return "EINVAL";
    case ENOTTY: return "ENOTTY";
    case EREMOTEIO: return "EREMOTEIO";
    case EMSGSIZE: return "EMSGSIZE";
    case EFAULT: return "EFAULT";
    case EBUSY: return "EBUSY";
    case ENXIO: return "ENXIO";
    case EIO: return "EIO";
    case EPERM: return "EPERM";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return nullptr;
    }
}

}  // namespace larkspur_sim::detail

namespace larkspur_sim {

using namespace detail;

void add_spidev(const std::string &path)
{
    add_node(path, make_spidev(path));
}

void add_i2c_bus(const std::string &path)
{
    add_node(path, make_i2c_bus(path));
}

// Descriptors already open keep working, since each NodeOpen shares ownership of its node, but
// node_calls no longer finds that node's records.
void remove_node(const std::string &path)
{
    ensure_nodes();
    NodesLock lock;
    registry().erase(path);
    g_any_node.store(!registry().empty());
}

// Sorted by path, the map's own order.
std::vector<std::string> node_paths()
{
    ensure_nodes();
    NodesLock lock;
    std::vector<std::string> out;
    for (const auto &entry : registry())
        out.push_back(entry.first);
    return out;
}

// Returns a copy made under the lock. An unknown path and a node without calls both give an empty
// list.
std::vector<NodeCall> node_calls(const std::string &path)
{
    ensure_nodes();
    NodesLock lock;
    const std::shared_ptr<Node> node = node_at(path.c_str());
    return node ? node->calls : std::vector<NodeCall>();
}

void clear_node_calls(const std::string &path)
{
    ensure_nodes();
    NodesLock lock;
    if (const std::shared_ptr<Node> node = node_at(path.c_str()))
        node->calls.clear();
}

namespace {

void append_bytes(std::string &out, const std::vector<std::uint8_t> &bytes)
{
    // Exactly a space, two digits and the terminator: bytes 0a and ff append " 0a ff".
    char hex[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        out += hex;
    }
}

// A failure is always shown, as in " -> -1 EINVAL", with the plain number when the error has no
// name. A success is shown only when `always` is set.
void append_result(std::string &out, const NodeCall &c, bool always)
{
    if (c.result < 0) {
        out += " -> -1 ";
        const char *name = error_name(c.error);
        out += name != nullptr ? name : std::to_string(c.error);
    } else if (always) {
        out += " -> " + std::to_string(c.result);
    }
}

}  // namespace

std::string format(const std::vector<NodeCall> &calls)
{
    std::string out;
    char text[160];
    for (const NodeCall &c : calls) {
        if (c.what == "open" || c.what == "close")
            continue;
        std::string line = c.what;
        if (c.what == "read" || c.what == "write") {
            std::snprintf(text, sizeof text, " 0x%02x:", static_cast<unsigned>(c.address));
            line += text;
            append_bytes(line, c.bytes);
            append_result(line, c, true);
        } else if (!c.segments.empty() || c.what.rfind("SPI_IOC_MESSAGE", 0) == 0) {
            // SPI_IOC_MESSAGE(0) has no segments and comes here by its name alone, printing just
            // its result. A message refused during the checks still lists the segments recorded up
            // to that point.
            for (const SpiSegment &s : c.segments) {
                std::snprintf(text, sizeof text, " len %u speed_hz %u delay_usecs %u bits_per_word %u", s.len,
                              s.speed_hz, s.delay_usecs, s.bits_per_word);
                line += text;
                if (s.cs_change != 0)
                    line += " cs_change " + std::to_string(s.cs_change);
                line += " tx";
                if (s.tx_null)
                    line += " (null)";
                else
                    append_bytes(line, s.mosi);
                line += " rx";
                if (s.rx_null)
                    line += " (null)";
                else
                    append_bytes(line, s.miso);
            }
            append_result(line, c, true);
        } else {
            // Clock rates in hertz, everything else in hex.
            const bool hz = c.what.find("SPEED_HZ") != std::string::npos;
            std::snprintf(text, sizeof text, hz ? "%u" : "0x%02x", c.value);
            // A write form's value is input and precedes any error: "SPI_IOC_WR_MODE 0x03". A read
            // form's value is the answer and follows the arrow: "SPI_IOC_RD_MAX_SPEED_HZ ->
            // 500000".
            if (c.what.find("_RD_") == std::string::npos) {
                line += std::string(" ") + text;
                append_result(line, c, false);
            } else if (c.result < 0) {
                // The value may have been recorded although the copy to the caller failed, so only
                // the error is printed.
                append_result(line, c, false);
            } else {
                line += std::string(" -> ") + text;
            }
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace larkspur_sim
