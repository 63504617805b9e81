// Serial ports on real pseudo-terminals: the kernel's tty layer applies the
// settings, read back with tcgetattr and, independently, with stty -F. A pty
// forces CS8 and CREAD and clears PARENB, so character size and parity are
// checked on the record the library hands to tcsetattr.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "larkspur.h"
#include "support.h"

namespace sim = larkspur_sim;

namespace {

// A pseudo-terminal pair: the library opens the slave by path, the test
// plays the far end on the master.
class Pty {
public:
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one. The slave can be
        // opened only after grantpt and unlockpt; if a step fails, path_ stays empty, and tests
        // can notice a failed open by master() being -1.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~Pty()
    {
        if (master_ >= 0)
            close(master_);
    }
    // A copy would close the same master a second time, by when the number may belong to another
    // descriptor.
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const char *path() const { return path_.c_str(); }
    int master() const { return master_; }

    // A fatal assertion returns from the function it stands in, which must be void. A short write
    // is thus recorded as a failure, but the calling test runs on.
    void send(const std::string &bytes) const
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the line sent to the far end, waiting up to a second for `count`.
    std::string receive(std::size_t count) const
    {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Polling in slices of 50 ms lets the deadline be checked while the line is silent. The
        // result may be shorter than `count` after a timeout, or longer, since a read takes up to
        // 256 bytes; callers compare the whole string.
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && (p.revents & POLLIN)) {
                char buf[256];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, static_cast<std::size_t>(n));
            }
        }
        return out;
    }

private:
    int master_ = -1;
    std::string path_;
};

termios line_of(int fd)
{
    termios t;
    // If tcgetattr fails, the caller gets an all-zero record and a recorded failure. ASSERT cannot
    // be used in a function that returns a value.
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(tcgetattr(fd, &t), 0) << std::strerror(errno);
    return t;
}

// The words of `stty -F path -a`, as an independent reader of the line.
std::set<std::string> stty_words(const char *path, std::string *whole = nullptr)
{
    // Error output joins the normal output, so a failing stty explains itself in the text the
    // tests print.
    const std::string command = std::string("stty -F ") + path + " -a 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string text;
    if (p != nullptr) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        pclose(p);
    }
    // The text is handed out before the semicolons are replaced, as tests look in it for pieces
    // such as "min = 0;".
    if (whole != nullptr)
        *whole = text;
    // Semicolons become spaces so that they do not stick to a word. The set then matches whole
    // words only: "cstopb" is not found when the line says "-cstopb".
    for (char &c : text)
        if (c == ';')
            c = ' ';
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.insert(w);
    return words;
}

// The record of the last tcsetattr made on fd.
termios last_record(int fd)
{
    termios t;
    std::memset(&t, 0, sizeof t);
    bool found = false;
    // The loop does not stop at the first match, because the latest record made on fd is the one
    // wanted.
    for (const sim::TermiosCall &c : sim::tcsetattr_calls())
        if (c.fd == fd) {
            t = c.record;
            found = true;
        }
    EXPECT_TRUE(found) << "no tcsetattr on descriptor " << fd;
    return t;
}

// Waits until the slave's input queue holds `count` bytes (the pty moves
// them from master to slave asynchronously).
void wait_for_input(int fd, int count)
{
    // Running out of time is not reported here; the caller's check of the byte count then fails
    // instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int n = 0;
    while (std::chrono::steady_clock::now() < until && (ioctl(fd, FIONREAD, &n) != 0 || n < count))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

TEST(Serial, OpenSimpleGivesRaw8N1AtTheSpeedWithHalfSecondReads)
{
    Pty pty;
    ASSERT_GE(pty.master(), 0);
    int fd = -1;
    EXPECT_EQ(test::stderr_of([&] { fd = serialOpenSimple(pty.path(), 9600); }), "");
    ASSERT_GE(fd, 0);

    const termios t = line_of(fd);
    // Input and output speeds are separate questions to termios, so both are checked.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IGNBRK | IXON | IXANY | IXOFF | INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // VMIN 0 with VTIME 5 means a read returns with what is there, or with 0 after five tenths of
    // a second.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 5);

    std::string text;
    const std::set<std::string> w = stty_words(pty.path(), &text);
    for (const char *word : {"9600", "cs8", "-parenb", "-cstopb", "-crtscts", "clocal", "cread", "-ixon", "-ixoff",
                             "-icanon", "-echo", "-isig", "-opost"})
        EXPECT_TRUE(w.count(word)) << word << " missing from: " << text;
    // The numbers of VMIN and VTIME are looked up in the whole text, since as single words "0" and
    // "5" would not say which setting they belong to.
    EXPECT_NE(text.find("min = 0;"), std::string::npos) << text;
    EXPECT_NE(text.find("time = 5;"), std::string::npos) << text;

    // Nothing arrives: the read gives up after VTIME, half a second.
    char byte;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serialReadBuffer(fd, &byte, 1), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves some room below the nominal 500 ms, and the upper one is wide so that
    // a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::seconds(10));

    const int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    // O_SYNC consists of more than one bit on Linux and includes O_DSYNC, so the full value is
    // compared; a test for nonzero would accept O_DSYNC alone.
    EXPECT_EQ(flags & O_SYNC, O_SYNC);
    // On a non-blocking descriptor an empty read would return at once and VTIME would have no
    // effect.
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(serialClose(fd), 0);
}

TEST(Serial, EveryTableSpeedReachesTheLine)
{
    // Each speed appears as the number the caller passes, the termios constant and the word stty
    // prints. On Linux the constants are codes and not the numbers themselves, so the mapping has
    // to be checked entry by entry.
    const struct {
        int speed;
        speed_t constant;
        const char *stty;
    } kSpeeds[] = {
        {50, B50, "50"},          {75, B75, "75"},          {110, B110, "110"},          {134, B134, "134"},
        {150, B150, "150"},       {200, B200, "200"},       {300, B300, "300"},          {600, B600, "600"},
        {1200, B1200, "1200"},    {1800, B1800, "1800"},    {2400, B2400, "2400"},       {9600, B9600, "9600"},
        {19200, B19200, "19200"}, {38400, B38400, "38400"}, {57600, B57600, "57600"},   {115200, B115200, "115200"},
        {230400, B230400, "230400"},
    };
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    // All speeds go through one open port, so each must fully replace the one before; bits left
    // over from the last speed would give a different code.
    for (const auto &s : kSpeeds) {
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, s.speed, 0, 5, 8, 1), 0); }), "");
        const termios t = line_of(fd);
        EXPECT_EQ(cfgetospeed(&t), s.constant) << s.speed;
        EXPECT_EQ(cfgetispeed(&t), s.constant) << s.speed;
        EXPECT_TRUE(stty_words(pty.path()).count(s.stty)) << s.speed;
    }
    serialClose(fd);
}

TEST(Serial, UnknownSpeedsAreRefusedBeforeAnythingIsApplied)
{
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 19200);
    ASSERT_GE(fd, 0);
    // The list has a common speed missing from the table (4800), zero, negatives, one that is the
    // negative of a valid speed, near misses such as 9601 and 230401, and one above the table's
    // end.
    for (int speed : {4800, 0, -1, -9600, 460800, 230401, 9601, 14400}) {
        sim::clear_tcsetattr_calls();
        std::string message;
        // The other arguments all differ from the line's present settings. Had any been applied,
        // INPCK, ISTRIP or a VTIME of 7 would show up below.
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, speed, 0x300, 7, 5, 2), -1); }),
                  "error setting baud rate - unknown speed: " + std::to_string(speed));
        EXPECT_TRUE(sim::tcsetattr_calls().empty()) << speed;
        const termios t = line_of(fd);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP), 0u);
        EXPECT_EQ(t.c_cc[VTIME], 5);
    }
    serialClose(fd);
}

TEST(Serial, OpenWithAnUnknownSpeedStillReturnsThePortWithItsTiming)
{
    Pty pty;
    {
        // The master stays open, so the terminal keeps its settings when the slave is closed. The
        // 2400 set here is what the next open finds.
        const int fd = serialOpenSimple(pty.path(), 2400);  // the line's previous speed
        ASSERT_GE(fd, 0);
        serialClose(fd);
    }
    int fd = -1;
    // serialOpen goes on after the refused speed: the line keeps 2400, but the blocking mode and
    // timeout are still set.
    EXPECT_EQ(test::stderr_of([&] { fd = serialOpen(pty.path(), 4800, 0, 1, 300, 8, 1); }),
              "error setting baud rate - unknown speed: 4800");
    ASSERT_GE(fd, 0);
    const termios t = line_of(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    // VTIME is one byte wide, so the timeout of 300 is kept as 300 - 256 = 44.
    EXPECT_EQ(t.c_cc[VTIME], 44);
    serialClose(fd);
}

TEST(Serial, CharacterSizeAndParityAsHandedToTheTerminal)
{
    // Sizes 5, 6 and 7 have their own codes and every other value here, 9, 0 and -7 included,
    // gives CS8. Parity is the termios bits themselves: 0x100 is PARENB (even), 0x300 is PARENB
    // with PARODD (odd).
    const struct {
        int dataBits;
        int parity;
        tcflag_t size;
    } kCases[] = {
        {5, 0, CS5},     {6, 0, CS6},     {7, 0, CS7},     {8, 0, CS8},   {9, 0, CS8},
        {0, 0, CS8},     {-7, 0, CS8},    {7, 0x100, CS7}, {8, 0x300, CS8}, {5, 0x300, CS5},
    };
    for (const auto &c : kCases) {
        Pty pty;
        // Clearing the list before the open makes index 0 the first call of this open and lets the
        // count be exact.
        sim::clear_tcsetattr_calls();
        const int fd = serialOpen(pty.path(), 9600, c.parity, 0, 5, c.dataBits, 1);
        ASSERT_GE(fd, 0);
        const auto calls = sim::tcsetattr_calls();
        ASSERT_EQ(calls.size(), 2u);  // serialSetAttributes, then serialSetBlocking
        for (const auto &call : calls)
            EXPECT_EQ(call.actions, TCSANOW);
        // The first record is what serialSetAttributes asked for, before the pty changed size and
        // parity. Reading the line back would show CS8 without PARENB in every case.
        const termios r = calls[0].record;
        EXPECT_EQ(r.c_cflag & CSIZE, c.size) << c.dataBits;
        EXPECT_EQ(r.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(c.parity)) << c.dataBits;
        // Parity checks the input; only a frame below 8 bits strips bit 7.
        const tcflag_t checks = c.parity == 0 ? 0 : c.size == CS8 ? INPCK : INPCK | ISTRIP;
        EXPECT_EQ(r.c_iflag & (INPCK | ISTRIP), checks);
        // On the line itself: the pty keeps PARODD and the input checks.
        const termios t = line_of(fd);
        // PARENB is left out of this comparison because the pty clears it; for 0x300 only the
        // 0x200 part remains visible.
        EXPECT_EQ(t.c_cflag & PARODD, static_cast<tcflag_t>(c.parity & PARODD));
        EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP), checks);
        serialClose(fd);
    }
}

TEST(Serial, StopBitsOnTheLine)
{
    // Only the value 1 gives one stop bit. Everything else tried, zero and negative numbers
    // included, gives two.
    for (const auto &[stopBits, twoStops] : {std::pair{1, false}, {2, true}, {0, true}, {-1, true}, {3, true}}) {
        Pty pty;
        const int fd = serialOpen(pty.path(), 9600, 0, 0, 5, 8, stopBits);
        ASSERT_GE(fd, 0);
        EXPECT_EQ((line_of(fd).c_cflag & CSTOPB) != 0, twoStops) << stopBits;
        EXPECT_TRUE(stty_words(pty.path()).count(twoStops ? "cstopb" : "-cstopb")) << stopBits;
        serialClose(fd);
    }
}

TEST(Serial, OnlyASevenBitFrameStripsTheTopBitAndParityZeroDropsTheInputChecks)
{
    Pty pty;
    const int fd = serialOpen(pty.path(), 9600, 0x300, 0, 5, 7, 1);
    ASSERT_GE(fd, 0);
    std::string text;
    std::set<std::string> w = stty_words(pty.path(), &text);
    EXPECT_TRUE(w.count("parodd") && w.count("inpck") && w.count("istrip")) << text;
    // 0xC1 is 1100 0001 in binary; with the top bit stripped, 0100 0001 is left, which is 0x41.
    pty.send("\xC1");
    EXPECT_EQ(serialReadCharacter(fd), 0x41);

    // 8O1: the parity bit is the ninth, every data bit arrives.
    ASSERT_EQ(serialSetAttributes(fd, 9600, 0x300, 5, 8, 1), 0);
    w = stty_words(pty.path(), &text);
    EXPECT_TRUE(w.count("parodd") && w.count("inpck") && w.count("-istrip")) << text;
    pty.send("\xC1");
    EXPECT_EQ(serialReadCharacter(fd), 0xC1);

    // The 7-bit frame is set once more so that ISTRIP is on again. After 8O1 it was already off,
    // and the step to parity zero would not show that it removes both input checks.
    ASSERT_EQ(serialSetAttributes(fd, 9600, 0x300, 5, 7, 1), 0);
    ASSERT_EQ(serialSetAttributes(fd, 9600, 0, 5, 8, 1), 0);
    const termios t = line_of(fd);
    EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    pty.send("\xC1");
    EXPECT_EQ(serialReadCharacter(fd), 0xC1);
    serialClose(fd);

    // Without parity from the start, every bit arrives.
    Pty plain;
    const int fd8 = serialOpenSimple(plain.path(), 9600);
    plain.send("\xC1");
    EXPECT_EQ(serialReadCharacter(fd8), 0xC1);
    serialClose(fd8);
}

namespace {

// The string holds all 256 values, among them zero, CR, NL and the XON and XOFF characters, so a
// line that translates or swallows one of them gives a different string.
std::string every_byte_value()
{
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return bytes;
}

// "" when got is expected, else the first few differences.
std::string mismatches(const std::string &got, const std::string &expected)
{
    std::string out;
    // A wrong length is noted first; the comparison then covers only the part both strings have,
    // and stops after eight differences to keep the message readable.
    if (got.size() != expected.size())
        out = std::to_string(got.size()) + " bytes, not " + std::to_string(expected.size()) + "; ";
    int listed = 0;
    for (std::size_t i = 0; i < got.size() && i < expected.size() && listed < 8; ++i)
        if (got[i] != expected[i]) {
            char line[48];
            // The casts keep bytes from 0x80 up at two digits; a signed char would be widened to
            // ffffff80 and the like.
            std::snprintf(line, sizeof line, "byte %zu: %02x, not %02x; ", i, static_cast<unsigned char>(got[i]),
                          static_cast<unsigned char>(expected[i]));
            out += line;
            ++listed;
        }
    return out;
}

// What the library reads of `count` bytes from the far end, within two
// seconds (the line's VMIN is 0: each read returns after VTIME at most).
std::string read_from_line(int fd, std::size_t count)
{
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        char buf[512];
        // A timeout (0) and an error (-1) are treated alike: nothing is added and the loop tries
        // again until the deadline. Surplus bytes stay in the result, where the caller's length
        // check finds them.
        const int n = serialReadBuffer(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

// Every byte value both ways, on a fresh tty (which has ICRNL set) and then
// as the line changes from frame to frame: a raw line translates no CR or
// NL, an 8-bit frame keeps bit 7 with parity or without, also after a 7-bit
// frame stripped it. A pty keeps 8 bits whatever the frame, so a 7-bit frame
// shows its stripping on the received bytes only.
TEST(Serial, EveryByteValueCrossesTheLineInEachFrame)
{
    // Frames are repeated on purpose, since the step between two of them is what is tested: 8-bit
    // parity to 7 bits and back, odd and even, and parity to none and back.
    const struct {
        const char *frame;
        int parity, dataBits;
    } kFrames[] = {
        {"8N1", 0, 8}, {"8E1", 0x100, 8}, {"8O1", 0x300, 8}, {"7E1", 0x100, 7}, {"8E1", 0x100, 8},
        {"7O1", 0x300, 7}, {"8O1", 0x300, 8}, {"8N1", 0, 8}, {"8E1", 0x100, 8}, {"8N1", 0, 8},
    };
    Pty pty;
    ASSERT_GE(pty.master(), 0);
    // Blocking 0 and timeout 1 make an empty read return after a tenth of a second.
    const int fd = serialOpen(pty.path(), 115200, 0, 0, 1, 8, 1);
    ASSERT_GE(fd, 0);
    const std::string all = every_byte_value();
    for (const auto &f : kFrames) {
        SCOPED_TRACE(f.frame);
        ASSERT_EQ(serialSetAttributes(fd, 115200, f.parity, 1, f.dataBits, 1), 0);
        std::string expected = all;
        // In a 7-bit frame the values 0x80 to 0xFF arrive as 0x00 to 0x7F, so the second half of
        // the string repeats the first.
        if (f.dataBits == 7)
            for (char &c : expected)
                c = static_cast<char>(c & 0x7F);
        pty.send(all);
        EXPECT_EQ(mismatches(read_from_line(fd, all.size()), expected), "") << "received by the library";
        // What the library sends is compared with the unmasked bytes even for 7-bit frames, as
        // ISTRIP works on input only.
        for (unsigned char c : all)
            ASSERT_EQ(serialWriteCharacter(fd, c), 1);
        EXPECT_EQ(mismatches(pty.receive(all.size()), all), "") << "sent by the library";
        // Anything left in the queue would be read as part of the next frame's bytes.
        EXPECT_EQ(serialDataAvailable(fd), 0);
    }
    serialClose(fd);
}

// 7E1, where stripping the eighth bit is the point, as handed to tcsetattr;
// the next frames take ISTRIP, then INPCK, away again.
TEST(Serial, SevenE1ChecksAndStripsTheInputAndTheNextFramesUndoIt)
{
    // The masks choose which bits are compared. A bit that is in a mask but not in a step's
    // expected value must be clear, so these also prove that CR and NL mapping and flow control
    // are off.
    constexpr tcflag_t kInput = INPCK | ISTRIP | ICRNL | INLCR | IGNCR | IGNBRK | IXON | IXANY | IXOFF;
    constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    // Stripping needs parity and a frame below 8 bits together: 7 bits without parity leaves both
    // input flags clear, while 5 bits with odd parity sets both.
    const struct {
        int parity, dataBits;
        tcflag_t input, frame;
    } kSteps[] = {
        {0x100, 7, INPCK | ISTRIP, CS7 | PARENB},
        {0x100, 8, INPCK, CS8 | PARENB},
        {0x100, 7, INPCK | ISTRIP, CS7 | PARENB},
        {0, 7, 0, CS7},
        {0x300, 5, INPCK | ISTRIP, CS5 | PARENB | PARODD},
        {0, 8, 0, CS8},
    };
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    for (const auto &step : kSteps) {
        SCOPED_TRACE(std::to_string(step.dataBits) + " bits, parity " + std::to_string(step.parity));
        sim::clear_tcsetattr_calls();
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, 9600, step.parity, 5, step.dataBits, 1), 0); }),
                  "");
        // With the list cleared for each step and exactly one call in it, last_record cannot
        // return the record of an earlier step.
        ASSERT_EQ(sim::tcsetattr_calls().size(), 1u);
        const termios r = last_record(fd);
        EXPECT_EQ(r.c_iflag & kInput, step.input);
        EXPECT_EQ(r.c_cflag & kFrame, step.frame);
        EXPECT_EQ(cfgetospeed(&r), static_cast<speed_t>(B9600));
        EXPECT_EQ(cfgetispeed(&r), static_cast<speed_t>(B9600));
    }
    serialClose(fd);
}

// A parity word with bits of the speed (CBAUD, CBAUDEX) or of the character
// size would change the line behind the caller's back: refused, with no
// call of tcsetattr, the line as it was.
TEST(Serial, AParityWithSpeedOrSizeBitsIsRefusedBeforeAnythingIsApplied)
{
    // On Linux the speed bits are 0x100F and the size bits 0x30. One such bit is enough: 0x120 and
    // 0x301 carry proper parity bits too and are still refused. The word is printed as unsigned,
    // so -1 appears as 0xffffffff.
    const struct {
        int parity;
        const char *printed;
    } kRefused[] = {
        {2, "0x2"},         {0xD, "0xd"},     {0x1000, "0x1000"}, {0x1002, "0x1002"},
        {0x10, "0x10"},     {0x30, "0x30"},   {0x120, "0x120"},   {0x301, "0x301"},
        {-1, "0xffffffff"},
    };
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 19200);
    ASSERT_GE(fd, 0);
    const termios before = line_of(fd);
    for (const auto &c : kRefused) {
        SCOPED_TRACE(c.printed);
        sim::clear_tcsetattr_calls();
        // The speed is a known one, so the parity alone causes the refusal. Speed, timeout, data
        // bits and stop bits all differ from the line's, and a partial change would show in the
        // comparisons below.
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, 115200, c.parity, 9, 7, 2), -1); }),
                  std::string("error setting parity - speed or character size bits in parity: ") + c.printed);
        EXPECT_TRUE(sim::tcsetattr_calls().empty());
        const termios t = line_of(fd);
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        EXPECT_EQ(t.c_cc[VTIME], before.c_cc[VTIME]);
    }
    // serialOpen goes on as after an unknown speed: the line keeps its
    // frame and speed, and serialSetBlocking still sets VMIN and VTIME.
    serialClose(fd);
    int again = -1;
    // 9600 is asked for but the line stays at 19200, kept over the close because the master is
    // still open. Blocking 1 and timeout 7 are applied all the same.
    EXPECT_EQ(test::stderr_of([&] { again = serialOpen(pty.path(), 9600, 2, 1, 7, 8, 1); }),
              "error setting parity - speed or character size bits in parity: 0x2");
    ASSERT_GE(again, 0);
    const termios t = line_of(again);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 7);
    serialClose(again);
}

// The other bits a parity word may carry are ORed in as before; stop bits
// and hardware flow control still follow their own rule.
TEST(Serial, OtherParityBitsKeepTheirTreatment)
{
    constexpr tcflag_t kShown = PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    // The last two cases put a stop bit or flow control flag into the parity word. CSTOPB is
    // dropped as stopBits is 1; CRTSCTS is dropped too, and the CSTOPB in that record comes from
    // stopBits 2.
    const struct {
        tcflag_t parity;
        int stopBits;
        tcflag_t record;
    } kCases[] = {
        {PARENB | CMSPAR, 1, PARENB | CMSPAR},  // space parity
        {PARENB | PARODD | CMSPAR, 2, PARENB | PARODD | CMSPAR | CSTOPB},  // mark parity
        {PARENB | CSTOPB, 1, PARENB},
        {PARENB | CRTSCTS, 2, PARENB | CSTOPB},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.parity);
        Pty pty;  // CMSPAR is not among the bits a setting clears
        const int fd = serialOpenSimple(pty.path(), 9600);
        ASSERT_GE(fd, 0);
        sim::clear_tcsetattr_calls();
        ASSERT_EQ(serialSetAttributes(fd, 9600, static_cast<int>(c.parity), 5, 8, c.stopBits), 0);
        const termios r = last_record(fd);
        EXPECT_EQ(r.c_cflag & kShown, c.record);
        EXPECT_EQ(r.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // The frame has 8 bits, so parity turns on the input check without stripping.
        EXPECT_EQ(r.c_iflag & (INPCK | ISTRIP), static_cast<tcflag_t>(INPCK));
        serialClose(fd);
    }
}

TEST(Serial, TheFieldsLeftAloneKeepTheirValues)
{
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    // A line that another program left with flow control, line-end mapping,
    // echo and hang-up on close.
    termios preset = line_of(fd);
    // The preset mixes flags a setting must clear, such as ICRNL and IXON, with flags it must
    // leave alone: BRKINT, IGNPAR and IMAXBEL.
    preset.c_iflag |= ICRNL | INLCR | IGNCR | BRKINT | IGNBRK | IXON | IXANY | IXOFF | IGNPAR | IMAXBEL;
    preset.c_oflag |= OPOST | ONLCR;
    preset.c_lflag |= ECHO | ICANON | ISIG;
    preset.c_cflag |= HUPCL | CRTSCTS | CSTOPB;
    // An interrupt character other than the usual one reveals a library that resets the control
    // characters to defaults.
    preset.c_cc[VINTR] = 0x11;
    preset.c_cc[VMIN] = 3;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &preset), 0);
    // The starting point is read back and not taken from `preset`, because the pty may change what
    // it is asked for.
    const termios before = line_of(fd);

    sim::clear_tcsetattr_calls();
    ASSERT_EQ(serialSetAttributes(fd, 115200, 0, 12, 7, 1), 0);
    const termios r = last_record(fd);
    EXPECT_EQ(r.c_iflag, before.c_iflag & ~static_cast<tcflag_t>(IGNBRK | IXON | IXANY | IXOFF | ICRNL | INLCR |
                                                                 IGNCR | INPCK | ISTRIP));
    EXPECT_EQ(r.c_oflag, 0u);
    EXPECT_EQ(r.c_lflag, 0u);
    const tcflag_t cleared = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | CBAUDEX;
    // Outside the cleared fields everything must survive, HUPCL for one; only CLOCAL and CREAD are
    // added. The cleared fields are checked one at a time after this.
    EXPECT_EQ(r.c_cflag & ~cleared, (before.c_cflag & ~cleared) | CLOCAL | CREAD);
    EXPECT_EQ(r.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(r.c_cflag & (CSTOPB | CRTSCTS | PARENB), 0u);
    EXPECT_EQ(cfgetospeed(&r), static_cast<speed_t>(B115200));
    EXPECT_EQ(r.c_line, before.c_line);
    // VMIN and VTIME are skipped as the two entries that are meant to change: VMIN goes from 3 to
    // 0 and VTIME becomes the timeout, 12.
    for (int i = 0; i < NCCS; ++i)
        if (i != VMIN && i != VTIME) {
            EXPECT_EQ(r.c_cc[i], before.c_cc[i]) << "control character " << i;
        }
    EXPECT_EQ(r.c_cc[VMIN], 0);
    EXPECT_EQ(r.c_cc[VTIME], 12);
    // These last checks ask the terminal itself, so the flags are known to have survived on the
    // line and not just in the record.
    EXPECT_EQ(line_of(fd).c_iflag & (BRKINT | IGNPAR | IMAXBEL), static_cast<tcflag_t>(BRKINT | IGNPAR | IMAXBEL));
    EXPECT_EQ(line_of(fd).c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_TRUE(line_of(fd).c_cflag & HUPCL);
    serialClose(fd);
}

TEST(Serial, BlockingAndTimeout)
{
    // A blocking value above zero gives VMIN 1, whatever its size; zero and -1 give 0. The timeout
    // keeps its low byte: 300 becomes 44, 256 becomes 0 and -1 becomes 255.
    const struct {
        int blocking, timeout;
        int vmin, vtime;
    } kCases[] = {
        {1, 5, 1, 5}, {2, 0, 1, 0}, {0, 255, 0, 255}, {-1, 300, 0, 44}, {100, 256, 1, 0}, {0, -1, 0, 255},
    };
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    for (const auto &c : kCases) {
        sim::clear_tcsetattr_calls();
        // Read anew in each round, so that the flags are compared with the line just before this
        // call.
        const termios before = line_of(fd);
        EXPECT_EQ(test::stderr_of([&] { serialSetBlocking(fd, c.blocking, c.timeout); }), "");
        const termios t = line_of(fd);
        EXPECT_EQ(t.c_cc[VMIN], c.vmin) << c.blocking;
        EXPECT_EQ(t.c_cc[VTIME], c.vtime) << c.timeout;
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        ASSERT_EQ(sim::tcsetattr_calls().size(), 1u);
        EXPECT_EQ(sim::tcsetattr_calls()[0].actions, TCSANOW);
    }
    // The timeout through serialOpen is its fifth argument, and through
    // serialSetAttributes its fourth.
    Pty other;
    const int fd2 = serialOpen(other.path(), 9600, 0, 2, 300, 8, 1);
    EXPECT_EQ(line_of(fd2).c_cc[VMIN], 1);
    EXPECT_EQ(line_of(fd2).c_cc[VTIME], 44);
    // serialSetAttributes sets VMIN back to 0 and brings its own timeout. A caller that wants
    // blocking reads must therefore call serialSetBlocking after it, not before.
    ASSERT_EQ(serialSetAttributes(fd2, 9600, 0, 7, 8, 1), 0);
    EXPECT_EQ(line_of(fd2).c_cc[VMIN], 0);
    EXPECT_EQ(line_of(fd2).c_cc[VTIME], 7);
    serialClose(fd2);
    serialClose(fd);
}

TEST(Serial, ABlockingReadWaitsForTheByte)
{
    Pty pty;
    // VMIN 1 with VTIME 0 has no time limit: the read returns only once a byte arrives.
    const int fd = serialOpen(pty.path(), 9600, 0, 1, 0, 8, 1);
    ASSERT_GE(fd, 0);
    // The delay gives the read time to start on an empty line; a read that did not wait would
    // answer 0 instead of 'Z'.
    std::thread far_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.send("Z");
    });
    EXPECT_EQ(serialReadCharacter(fd), 'Z');
    // The thread uses `pty` by reference, so it has to end before the pty is destroyed.
    far_end.join();
    serialClose(fd);
}

TEST(Serial, BytesBothWays)
{
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 115200);
    ASSERT_GE(fd, 0);
    std::string err = test::stderr_of([&] {
        EXPECT_EQ(serialWriteCharacter(fd, 'A'), 1);
        EXPECT_EQ(serialWriteCharacter(fd, 0), 1);
        EXPECT_EQ(serialWriteCharacter(fd, 0xFF), 1);
        // The buffer is sent up to its first zero, so the X never leaves. The single-character
        // call above has no such end mark and does send a zero.
        EXPECT_EQ(serialWriteBuffer(fd, "AT\r\0X"), 3);
        EXPECT_EQ(serialWriteBuffer(fd, ""), 0);
        EXPECT_EQ(serialWriteBuffer(fd, "\n"), 1);  // no output processing: no CR added
    });
    EXPECT_EQ(err, "");
    // The count is 3 single bytes, 3 of "AT\r", none for the empty text and 1 newline, 7 in all.
    // The literal is split after \xFF since the A would be taken as another hex digit.
    EXPECT_EQ(pty.receive(7), std::string("A\0\xFF" "AT\r\n", 7));

    pty.send(std::string("hello\0\x80", 7));
    // The exact count below would fail at random without this wait, as bytes written to the master
    // reach the slave a little later.
    wait_for_input(fd, 7);
    EXPECT_EQ(serialDataAvailable(fd), 7);
    char buf[16] = {};
    // Three of the seven bytes are taken and four remain: 'l', 'o', the zero and 0x80.
    EXPECT_EQ(serialReadBuffer(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(serialDataAvailable(fd), 4);
    EXPECT_EQ(serialReadCharacter(fd), 'l');
    EXPECT_EQ(serialReadCharacter(fd), 'o');
    // This 0 is a byte that was really sent. An empty line gives the same answer, so only
    // serialDataAvailable can tell the two cases apart.
    EXPECT_EQ(serialReadCharacter(fd), 0);
    EXPECT_EQ(serialReadCharacter(fd), 0x80);
    EXPECT_EQ(serialDataAvailable(fd), 0);
    serialClose(fd);
}

TEST(Serial, ReadingNothingAnswersZero)
{
    Pty pty;
    const int fd = serialOpen(pty.path(), 9600, 0, 0, 0, 8, 1);  // VMIN 0, VTIME 0: returns at once
    ASSERT_GE(fd, 0);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialReadCharacter(fd), 0); }), "");
    char buf[4];
    EXPECT_EQ(serialReadBuffer(fd, buf, sizeof buf), 0);

    // A failed read prints the system's text and also answers 0.
    EXPECT_EQ(test::stderr_of([&] {
                  // The descriptor number must stay unused until the read, so the close is
                  // followed by it directly; on a number opened again the error would not be
                  // EBADF.
                  serialClose(fd);
                  EXPECT_EQ(serialReadCharacter(fd), 0);
              }),
              std::string("read failed: ") + std::strerror(EBADF));
}

TEST(Serial, ClosedDescriptorsFailSilently)
{
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    const std::string err = test::stderr_of([&] {
        EXPECT_EQ(serialClose(fd), 0);
        // errno is cleared after the close that succeeds, so the EBADF seen next comes from
        // serialDataAvailable itself.
        errno = 0;
        EXPECT_EQ(serialDataAvailable(fd), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(serialWriteCharacter(fd, 'x'), -1);
        EXPECT_EQ(serialWriteBuffer(fd, "x"), -1);
        char c;
        EXPECT_EQ(serialReadBuffer(fd, &c, 1), -1);
        EXPECT_EQ(serialClose(fd), -1);
        EXPECT_EQ(errno, EBADF);
    });
    // None of these calls prints; the caller learns of the failure from -1 alone.
    // serialReadCharacter is not among them, as it answers 0 and prints.
    EXPECT_EQ(err, "");
}

TEST(Serial, NullTextAndNegativeCountsMoveNoBytes)
{
    Pty pty;
    const int fd = serialOpenSimple(pty.path(), 9600);
    ASSERT_GE(fd, 0);
    // Three bytes are queued first, so that a read wrongly carried out with a negative count would
    // have something to take.
    pty.send("abc");
    wait_for_input(fd, 3);
    const std::string err = test::stderr_of([&] {
        errno = 0;
        EXPECT_EQ(serialWriteBuffer(fd, nullptr), -1);
        EXPECT_EQ(errno, EFAULT);
        char guard[8] = {'g', 'g', 'g', 'g', 'g', 'g', 'g', 'g'};
        // Passed on as a size, -1 would become the largest possible count. The call is refused
        // with EINVAL, and the guard bytes show that the buffer was not touched.
        EXPECT_EQ(serialReadBuffer(fd, guard, -1), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::string(guard, 8), "gggggggg");
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(serialDataAvailable(fd), 3);
    // receive waits its full second here, and an empty result means the null text sent nothing to
    // the far end.
    EXPECT_EQ(pty.receive(1), "");
    serialClose(fd);
}

TEST(Serial, OpenFailureNamesTheErrorAndThePath)
{
    // /proc/version exists but has no write permission, so an open for reading and writing is
    // denied, while the first path fails for want of its directory.
    const struct {
        const char *path;
        int error;
    } kCases[] = {{"/nonexistent/ttyS9", ENOENT}, {"/proc/version", EACCES}};
    for (const auto &c : kCases) {
        if (c.error == EACCES && geteuid() == 0)
            continue;  // root may open it; the ENOENT case still runs
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialOpenSimple(c.path, 9600), -1); }),
                  "error " + std::to_string(c.error) + " opening " + c.path + ": " + std::strerror(c.error));
    }
}

TEST(Serial, NotATerminal)
{
    // A regular file opens, but has no line settings: both attribute
    // messages, in a row on one line, and the descriptor is still returned.
    char path[] = "/tmp/larkspur-serial-XXXXXX";
    // mkstemp writes the chosen name over the X's, so the path has to be a writable array. Its
    // descriptor is closed at once because the library opens the file by name.
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    close(made);
    int fd = -1;
    const std::string e = std::to_string(ENOTTY);
    // The first message comes from serialSetAttributes and the second from serialSetBlocking,
    // which serialOpen calls even when the first has failed. Neither ends in a newline, so they
    // run together.
    EXPECT_EQ(test::stderr_of([&] { fd = serialOpenSimple(path, 9600); }),
              "error " + e + " from tcgetattr" + "error " + e + " from tggetattr");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, 9600, 0, 5, 8, 1), -1); }),
              "error " + e + " from tcgetattr");
    serialClose(fd);
    unlink(path);
}

TEST(Serial, RefusedSettingsAreReportedAndTheOpenContinues)
{
    Pty pty;
    // The refusal holds for every tcsetattr until it is set back to 0, so it is switched off again
    // before the assertions that could leave the test early.
    sim::refuse_tcsetattr(EIO);
    int fd = -1;
    const std::string err = test::stderr_of([&] { fd = serialOpenSimple(pty.path(), 9600); });
    sim::refuse_tcsetattr(0);
    const std::string e = std::to_string(EIO);
    // Each of the two steps of the open makes its own tcsetattr and reports its own refusal; the
    // descriptor is returned regardless.
    EXPECT_EQ(err, "error " + e + " from tcsetattr" + "error " + e + " setting term attributes");
    ASSERT_GE(fd, 0);
    sim::refuse_tcsetattr(EIO);
    // Called directly, serialSetAttributes gives one message and -1, where serialOpenSimple hides
    // the failure behind a valid descriptor.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(serialSetAttributes(fd, 9600, 0, 5, 8, 1), -1); }),
              "error " + e + " from tcsetattr");
    sim::refuse_tcsetattr(0);
    // The line kept the pty's cooked defaults.
    EXPECT_TRUE(line_of(fd).c_lflag & ICANON);
    serialClose(fd);
}
