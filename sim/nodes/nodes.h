// Simulated device nodes (spidev, i2c-dev) behind registered paths: the
// part shared by the node kinds. A node is one device; every open of its
// path makes a NodeOpen on a real eventfd descriptor, a simulated File of
// the descriptor table (fds.h) until its last copy is closed.
#ifndef LARKSPUR_SIM_NODES_H
#define LARKSPUR_SIM_NODES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "fds.h"
#include "larkspur_sim_internal.h"

namespace larkspur_sim::detail {

class NodeOpen;

// One simulated device. Its calls run under the nodes' lock.
class Node {
public:
    explicit Node(std::string path) : path_(std::move(path)) {}
    virtual ~Node() = default;
    const std::string &path() const { return path_; }
    virtual fds::Kind kind() const = 0;

    // Each returns what the system call would; on failure -1 and *error.
    virtual ssize_t read(NodeOpen &open, void *buffer, std::size_t count, int *error);
    virtual ssize_t write(NodeOpen &open, const void *buffer, std::size_t count, int *error);
    virtual int ioctl(NodeOpen &open, unsigned long request, void *argument, int *error) = 0;

    // The node's most recent calls, for tests to read back: the oldest half
    // goes when CALLS_KEPT are held, so a program that talks to the node for
    // hours keeps its memory flat.
    static constexpr std::size_t CALLS_KEPT = 4096;
    std::vector<NodeCall> calls;
    void record(NodeCall call)
    {
        if (calls.size() >= CALLS_KEPT)
            calls.erase(calls.begin(), calls.begin() + CALLS_KEPT / 2);
        calls.push_back(std::move(call));
    }

private:
    std::string path_;
};

// One open of a node: what the kernel keeps per open file.
class NodeOpen {
public:
    explicit NodeOpen(std::shared_ptr<Node> node) : node(std::move(node)) {}
    std::shared_ptr<Node> node;
    unsigned address = 0;   // i2c-dev: the selected slave
    bool ten_bit = false;   // i2c-dev: I2C_TENBIT
};

std::shared_ptr<Node> make_spidev(const std::string &path);
std::shared_ptr<Node> make_i2c_bus(const std::string &path);

// The node registered at exactly `path`, or null.
std::shared_ptr<Node> node_at(const char *path);
// open() of a registered path: a followed descriptor, or -1 with errno.
// False when no node is registered there (the open goes to the kernel).
bool open_node(const char *path, int flags, int *result);

// The registered node of a given kind at path, or null; with the nodes'
// lock held by the caller (NodesLock).
template <typename Kind>
Kind *node_of(const std::string &path)
{
    return dynamic_cast<Kind *>(node_at(path.c_str()).get());
}

class NodesLock {
public:
    NodesLock();
    ~NodesLock();
    NodesLock(const NodesLock &) = delete;
    NodesLock &operator=(const NodesLock &) = delete;
};

// Readable text of an errno value the nodes give ("EINVAL").
const char *error_name(int error);

}  // namespace larkspur_sim::detail

#endif
