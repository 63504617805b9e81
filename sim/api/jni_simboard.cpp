// io.brackenfold.larkspur.sim.SimBoard: the simulated board seen from a JVM.
// Built into the preload library only, so a Java test or demo running on the
// simulated board can check the interlock, drive input pins, read and preset
// registers, read the access trace, and capture what the natives print.
#include <jni.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "larkspur_sim_internal.h"

namespace {

namespace sim = larkspur_sim;

// Null and a failed GetStringUTFChars both come back as the empty string, so a caller that must
// tell null apart checks the jstring first, as bootConfig does.
std::string utf(JNIEnv *env, jstring s)
{
    if (s == nullptr)
        return {};
    const char *chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr)
        return {};
    std::string out(chars);
    // The characters belong to the JVM and may not be used after this call, so the copy in out has
    // to be made before it.
    env->ReleaseStringUTFChars(s, chars);
    return out;
}

// ThrowNew only leaves the exception pending and the C++ code runs on, so each caller must itself
// get to its return without using the refused value. If the class can't be found, FindClass's own
// exception is pending instead.
void throw_illegal(JNIEnv *env, const std::string &what)
{
    if (jclass c = env->FindClass("java/lang/IllegalArgumentException"))
        env->ThrowNew(c, what.c_str());
}

// The register a test names, of `width` bytes, or 0 with an
// IllegalArgumentException pending: a typo in a test must not read as a
// register holding 0, nor a 16-bit register as half of a word.
std::uint32_t register_named(JNIEnv *env, jstring name, unsigned width)
{
    const std::string n = utf(env, name);
    // Address 0 stands for an unknown name here and for a refusal in the result, so peek and poke
    // need to test only for 0.
    const std::uint32_t phys = sim::reg_address(n);
    if (phys == 0)
        throw_illegal(env, "no register of the simulated board is called \"" + n + "\"");
    else if (sim::reg_width(phys) != width)
        throw_illegal(env, "register \"" + n + "\" is " + (width == 4 ? "16 bits wide: use peek16/poke16" : "32 bits wide: use peek/poke"));
    else
        return phys;
    return 0;
}

// The PWM outputs the blocks show, for a refusal: "EHRPWM0A to EHRPWM2B,
// ECAP0 to ECAP2", each run of names with the same letters before their
// number as its first and last.
std::string pwm_outputs()
{
    const std::vector<std::string> names = sim::pwm_names();
    // The stem is what comes before the first digit: EHRPWM0A gives EHRPWM. A name without digits
    // is its own stem, because substr then takes the whole string.
    auto stem = [](const std::string &n) { return n.substr(0, n.find_first_of("0123456789")); };
    std::string out;
    for (std::size_t first = 0; first < names.size();) {
        std::size_t last = first;
        // Only neighbours are compared, so a run depends on the order of pwm_names(): equal stems
        // with another name between them come out as two runs. A run of one is printed without
        // "to".
        while (last + 1 < names.size() && stem(names[last + 1]) == stem(names[first]))
            ++last;
        out += (out.empty() ? "" : ", ") + names[first] + (last > first ? " to " + names[last] : "");
        first = last + 1;
    }
    return out;
}

jstring text(JNIEnv *env, const std::string &s)
{
    return env->NewStringUTF(s.c_str());
}

// Output capture: descriptors 1 and 2 point at memory files while a capture
// runs, so the bytes the natives print (through stdio or write) are collected
// exactly, and the JVM's own streams (also on 1 and 2) are put back after.
struct Capture {
    // A value of -1 means that no descriptor is held. file[0] also serves as the sign that a
    // capture is running, which beginCapture tests.
    int saved[2] = {-1, -1};
    int file[2] = {-1, -1};
};
// Descriptors 1 and 2 belong to the whole process, so there is one capture for all callers. It has
// no lock: beginCapture and endCapture must not run at the same time.
Capture g_capture;

// On failure this undoes nothing: what it had opened stays in saved and file, and the caller
// passes both to restore(), which copes with either being -1.
bool redirect(int fd, int &saved, int &file)
{
    file = static_cast<int>(memfd_create(fd == 1 ? "larkspur-capture-stdout" : "larkspur-capture-stderr", MFD_CLOEXEC));
    if (file < 0)
        return false;
    // The lower bound of 3 keeps the saved copy off the standard descriptor numbers even if one of
    // them is closed. Close-on-exec keeps it out of child programs, while the copy dup2 makes on
    // fd has no such flag and is inherited like any standard stream.
    saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return saved >= 0 && dup2(file, fd) == fd;
}

// Reads back all that was captured, then points fd at its old target again. With both values at -1
// it does nothing and returns an empty string, so it can also follow a redirect that failed or
// never ran.
std::string restore(int fd, int &saved, int &file)
{
    std::string bytes;
    if (file >= 0) {
        char buf[4096];
        off_t at = 0;
        for (;;) {
            // Writing left the file offset at the end of the data. pread takes its own position,
            // so it starts from byte 0 without a seek.
            const ssize_t n = pread(file, buf, sizeof buf, at);
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }
    if (saved >= 0) {
        dup2(saved, fd);
        close(saved);
    }
    if (file >= 0)
        close(file);
    // Clearing both lets a new capture start and keeps a second call from closing numbers that may
    // by then belong to something else.
    saved = file = -1;
    return bytes;
}

// Captured output goes to Java as bytes because it need not be valid UTF-8 and may hold zero
// bytes. The result is null, with the JVM's exception pending, if the array can't be made.
jbyteArray byte_array(JNIEnv *env, const std::string &bytes)
{
    jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte *>(bytes.data()));
    return out;
}

}  // namespace

// The JVM finds a native method by this exact symbol, built from package, class and method name,
// so renaming one here needs the same change in the Java class. extern "C" keeps C++ from mangling
// it.
#define SIMBOARD(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_sim_SimBoard_##name

SIMBOARD(jboolean, answering)(JNIEnv *, jclass)
{
    return sim::answering_dev_mem() ? JNI_TRUE : JNI_FALSE;
}

SIMBOARD(jboolean, deviceMode)(JNIEnv *, jclass)
{
    // The board (and its mode, from the environment) is made on first use.
    (void)sim::peek(sim::blocks().front().phys);
    return sim::mode() == sim::Mode::Device ? JNI_TRUE : JNI_FALSE;
}

SIMBOARD(void, setInput)(JNIEnv *env, jclass, jstring header_pin, jboolean high)
{
    const std::string pin = utf(env, header_pin);
    if (!sim::set_input(pin, high == JNI_TRUE))
        throw_illegal(env, "\"" + pin + "\" is no GPIO pin of the P8 or P9 header");
}

SIMBOARD(jint, peek)(JNIEnv *env, jclass, jstring reg)
{
    const std::uint32_t phys = register_named(env, reg, 4);
    // The bits are kept, not the sign: a register holding 0x80000000 reaches Java as a negative
    // int. The 0 for a refused name is never seen there, since the exception is pending.
    return phys != 0 ? static_cast<jint>(sim::peek(phys)) : 0;
}

SIMBOARD(void, poke)(JNIEnv *env, jclass, jstring reg, jint value)
{
    if (const std::uint32_t phys = register_named(env, reg, 4))
        sim::poke(phys, static_cast<std::uint32_t>(value));
}

SIMBOARD(jint, peek16)(JNIEnv *env, jclass, jstring reg)
{
    const std::uint32_t phys = register_named(env, reg, 2);
    return phys != 0 ? static_cast<jint>(sim::peek16(phys)) : 0;
}

SIMBOARD(void, poke16)(JNIEnv *env, jclass, jstring reg, jint value)
{
    // Only the low 16 bits of the value are written: 0x12345 stores 0x2345.
    if (const std::uint32_t phys = register_named(env, reg, 2))
        sim::poke16(phys, static_cast<std::uint16_t>(value));
}

SIMBOARD(jstring, outputs)(JNIEnv *env, jclass)
{
    std::string out;
    for (const std::string &line : sim::outputs())
        out += line + "\n";
    return text(env, out);
}

SIMBOARD(jstring, trace)(JNIEnv *env, jclass)
{
    return text(env, sim::format(sim::trace()));
}

SIMBOARD(jstring, activity)(JNIEnv *env, jclass)
{
    std::string out;
    for (const std::string &line : sim::pin_activity(sim::trace())) {
        // The newline goes between entries, so unlike outputs() and strays() the text has no
        // newline at its end.
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return text(env, out);
}

SIMBOARD(void, clearTrace)(JNIEnv *, jclass)
{
    sim::clear_trace();
}

SIMBOARD(void, snapshot)(JNIEnv *, jclass)
{
    sim::snapshot();
}

// Lists the registers that differ from the state snapshot() took, so a test calls snapshot()
// first, then runs its code, then asks here.
SIMBOARD(jstring, changes)(JNIEnv *env, jclass)
{
    std::string out;
    for (const sim::Change &c : sim::changes_since_snapshot()) {
        char line[128];
        // The width picks the number of digits: a 16-bit register going from 0x12 to 0x34 ends in
        // "0x0012 -> 0x0034", a 32-bit one shows eight digits. snprintf cuts a line that is too
        // long for the buffer.
        std::snprintf(line, sizeof line, c.width == 2 ? "%s 0x%04x -> 0x%04x\n" : "%s 0x%08x -> 0x%08x\n",
                      sim::reg_name(c.phys).c_str(), c.before, c.after);
        out += line;
    }
    return text(env, out);
}

SIMBOARD(jstring, strays)(JNIEnv *env, jclass)
{
    std::string out;
    for (const std::string &line : sim::stray_reports())
        out += line + "\n";
    return text(env, out);
}

SIMBOARD(jboolean, beginCapture)(JNIEnv *, jclass)
{
    Capture &c = g_capture;
    // A second begin is refused: it would overwrite the saved descriptors of the first, and the
    // real streams could not be put back.
    if (c.file[0] >= 0)
        return JNI_FALSE;
    // Text printed earlier may still wait in the stdio buffers. Flushed here, it goes to the real
    // streams; flushed later, it would show up in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    if (redirect(1, c.saved[0], c.file[0]) && redirect(2, c.saved[1], c.file[1]))
        return JNI_TRUE;
    // Either half may have failed, and the second is not tried when the first fails. Both are
    // undone, and the bytes collected so far are dropped.
    restore(1, c.saved[0], c.file[0]);
    restore(2, c.saved[1], c.file[1]);
    return JNI_FALSE;
}

// Returns two byte arrays, standard output first and standard error second. Called with no capture
// running, it returns two empty arrays.
SIMBOARD(jobjectArray, endCapture)(JNIEnv *env, jclass)
{
    Capture &c = g_capture;
    // The flush must come before restore(), while 1 and 2 still point at the memory files, or
    // buffered text would miss the capture and go to the real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    jclass bytes = env->FindClass("[B");
    if (bytes == nullptr)
        return nullptr;
    jobjectArray out = env->NewObjectArray(2, bytes, nullptr);
    // Both streams are put back even if the result array could not be made, so lack of memory in
    // the JVM does not leave the process printing into a memory file.
    const std::string o = restore(1, c.saved[0], c.file[0]);
    const std::string e = restore(2, c.saved[1], c.file[1]);
    if (out != nullptr) {
        env->SetObjectArrayElement(out, 0, byte_array(env, o));
        env->SetObjectArrayElement(out, 1, byte_array(env, e));
    }
    return out;
}

SIMBOARD(jint, descriptorNumber)(JNIEnv *env, jclass, jobject descriptor)
{
    if (descriptor == nullptr) {
        throw_illegal(env, "no FileDescriptor");
        return -1;
    }
    jclass c = env->GetObjectClass(descriptor);
    // Reads the int field named fd inside the Java object; JNI does not apply Java's access rules.
    // If the class has no such field, the result is -1 with the JVM's NoSuchFieldError pending.
    jfieldID fd = env->GetFieldID(c, "fd", "I");
    return fd != nullptr ? env->GetIntField(descriptor, fd) : -1;
}

// Pseudo-terminal pairs: Java can neither open and unlock the controlling
// side nor learn the terminal side's name.
SIMBOARD(jint, ptyOpen)(JNIEnv *, jclass)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the JVM's process.
    // The caller owns the returned descriptor and gives it back through closeDescriptor.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return -1;
    // The terminal side can't be opened until it has been unlocked, so this comes before the
    // descriptor is handed out for ptyName.
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    return master;
}

SIMBOARD(jstring, ptyName)(JNIEnv *env, jclass, jint master)
{
    char name[128];
    // The _r form writes to the local buffer, where plain ptsname would use static storage shared
    // by all threads. A failure gives null and no exception.
    if (ptsname_r(master, name, sizeof name) != 0)
        return nullptr;
    return text(env, name);
}

// Shows what a serial setup left on a port, as eight ints in the order of fields below. After
// serialOpenSimple, for instance, VMIN is 0 and VTIME is 5. The two speeds are speed_t codes, to
// be compared with the B constants.
SIMBOARD(jintArray, termios)(JNIEnv *env, jclass, jint fd)
{
    struct termios t {};
    if (tcgetattr(fd, &t) != 0)
        return nullptr;
    const jint fields[] = {
        static_cast<jint>(t.c_iflag), static_cast<jint>(t.c_oflag), static_cast<jint>(t.c_cflag),
        static_cast<jint>(t.c_lflag), t.c_cc[VMIN], t.c_cc[VTIME],
        static_cast<jint>(cfgetospeed(&t)), static_cast<jint>(cfgetispeed(&t)),
    };
    jintArray out = env->NewIntArray(8);
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, 8, fields);
    return out;
}

SIMBOARD(jint, ptyWrite)(JNIEnv *env, jclass, jint master, jbyteArray bytes)
{
    if (bytes == nullptr)
        return -1;
    const jsize n = env->GetArrayLength(bytes);
    std::string buf(static_cast<std::size_t>(n), '\0');
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(&buf[0]));
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 6 of 10 are accepted, the next turn offers the
    // other 4. An empty array skips the loop and returns 0. A failure returns -1 even if earlier
    // turns sent something.
    while (done < buf.size()) {
        const ssize_t w = write(master, buf.data() + done, buf.size() - done);
        if (w < 0)
            return -1;
        done += static_cast<std::size_t>(w);
    }
    return static_cast<jint>(done);
}

// Collects up to count bytes and returns what has arrived when it stops, which may be fewer or
// none. The timeout applies to each wait, not to the whole call, so data that trickles in can make
// it last much longer. A negative timeout waits without limit.
SIMBOARD(jbyteArray, ptyRead)(JNIEnv *env, jclass, jint master, jint count, jint timeout_ms)
{
    std::string got;
    while (count > 0 && got.size() < static_cast<std::size_t>(count)) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0)
            break;
        char buf[4096];
        const std::size_t want = static_cast<std::size_t>(count) - got.size();
        // Each read is held to both the buffer and what is still wanted: for a count of 5000 the
        // first asks for 4096 and, if that is filled, the next for 904. Bytes beyond count stay in
        // the terminal for a later call.
        const ssize_t r = read(master, buf, want < sizeof buf ? want : sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return byte_array(env, got);
}

SIMBOARD(void, closeDescriptor)(JNIEnv *, jclass, jint fd)
{
    close(fd);
}

// Simulated spidev and i2c-dev nodes: registered by a test, and read back.
namespace {

// Null and an empty array both give an empty vector. Java's signed bytes keep their bits, so -1
// becomes 0xFF.
std::vector<std::uint8_t> bytes_of(JNIEnv *env, jbyteArray bytes)
{
    std::vector<std::uint8_t> out;
    if (bytes != nullptr) {
        out.resize(static_cast<std::size_t>(env->GetArrayLength(bytes)));
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte *>(out.data()));
    }
    return out;
}

// The registered node a test names, or "" with an IllegalArgumentException
// pending: a wrong path must not read as a node that saw nothing.
std::string node_named(JNIEnv *env, jstring path)
{
    // The path must match a registered one exactly, so addSpidev or addI2cBus has to come before
    // any call that names the node.
    const std::string p = utf(env, path);
    for (const std::string &known : sim::node_paths())
        if (known == p)
            return p;
    throw_illegal(env, "no simulated node is registered at \"" + p + "\"");
    return {};
}

}  // namespace

SIMBOARD(void, addSpidev)(JNIEnv *env, jclass, jstring path)
{
    sim::add_spidev(utf(env, path));
}

SIMBOARD(void, addI2cBus)(JNIEnv *env, jclass, jstring path)
{
    sim::add_i2c_bus(utf(env, path));
}

SIMBOARD(void, removeNode)(JNIEnv *env, jclass, jstring path)
{
    // The path does not go through node_named, so an unknown one raises no exception here.
    sim::remove_node(utf(env, path));
}

SIMBOARD(jstring, nodeCalls)(JNIEnv *env, jclass, jstring path)
{
    const std::string p = node_named(env, path);
    return p.empty() ? nullptr : text(env, sim::format(sim::node_calls(p)));
}

SIMBOARD(void, clearNodeCalls)(JNIEnv *env, jclass, jstring path)
{
    const std::string p = node_named(env, path);
    if (!p.empty())
        sim::clear_node_calls(p);
}

SIMBOARD(jintArray, spidevSettings)(JNIEnv *env, jclass, jstring path)
{
    const std::string p = node_named(env, path);
    if (p.empty())
        return nullptr;
    const sim::SpiSettings s = sim::spidev_settings(p);
    // The Java side reads these by position: mode, bits per word, highest speed in hertz.
    const jint fields[] = {static_cast<jint>(s.mode), s.bits_per_word, static_cast<jint>(s.max_speed_hz)};
    jintArray out = env->NewIntArray(3);
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, 3, fields);
    return out;
}

SIMBOARD(void, spidevAnswer)(JNIEnv *env, jclass, jstring path, jbyteArray bytes)
{
    const std::string p = node_named(env, path);
    if (!p.empty())
        sim::spidev_answer(p, bytes_of(env, bytes));
}

SIMBOARD(void, spidevModeBits)(JNIEnv *env, jclass, jstring path, jint supported)
{
    const std::string p = node_named(env, path);
    if (!p.empty())
        sim::spidev_mode_bits(p, static_cast<std::uint32_t>(supported));
}

SIMBOARD(void, spidevLimits)(JNIEnv *env, jclass, jstring path, jint mode_bits, jint min_bits, jint max_bits, jint min_hz)
{
    const std::string p = node_named(env, path);
    // The word sizes are cut to 8 bits, so 256 would arrive as 0.
    if (!p.empty())
        sim::spidev_limits(p, sim::SpiLimits{static_cast<std::uint32_t>(mode_bits), static_cast<std::uint8_t>(min_bits),
                                             static_cast<std::uint8_t>(max_bits), static_cast<std::uint32_t>(min_hz)});
}

SIMBOARD(jbyteArray, i2cEeprom)(JNIEnv *env, jclass, jstring path)
{
    const std::string p = node_named(env, path);
    if (p.empty())
        return nullptr;
    const std::vector<std::uint8_t> e = sim::i2c_eeprom(p);
    // The string is only a carrier for byte_array; built from a range, it keeps zero bytes in the
    // contents.
    return byte_array(env, std::string(e.begin(), e.end()));
}

SIMBOARD(void, i2cSetEeprom)(JNIEnv *env, jclass, jstring path, jint offset, jbyteArray bytes)
{
    const std::string p = node_named(env, path);
    // The offset keeps its low 8 bits: 256 arrives as 0 and -1 as 255.
    if (!p.empty())
        sim::i2c_set_eeprom(p, static_cast<std::uint8_t>(offset), bytes_of(env, bytes));
}

SIMBOARD(jint, i2cEepromPointer)(JNIEnv *env, jclass, jstring path)
{
    const std::string p = node_named(env, path);
    return p.empty() ? -1 : sim::i2c_eeprom_pointer(p);
}

SIMBOARD(void, i2cClaim)(JNIEnv *env, jclass, jstring path, jint address)
{
    const std::string p = node_named(env, path);
    if (!p.empty())
        sim::i2c_claim(p, static_cast<unsigned>(address));
}

// Scripted inputs and the waveform file, as larkspur-sim --stimulus and
// --vcd start them: a refusal throws IllegalArgumentException with the
// reason ("line 3: ...").
SIMBOARD(void, bootConfig)(JNIEnv *env, jclass, jstring lines)
{
    // utf would turn null into empty text, which boot_config accepts as a configuration with no
    // lines, so null has to be refused here.
    if (lines == nullptr) {
        throw_illegal(env, "no boot configuration");
        return;
    }
    std::string error;
    if (!sim::boot_config(utf(env, lines), &error))
        throw_illegal(env, error);
}

SIMBOARD(void, clearBootConfig)(JNIEnv *, jclass)
{
    // Forgets the declared settings and wires but keeps those of the --pinmux file. No register is
    // written: pads already set keep their values on the present board.
    sim::clear_boot_config();
}

SIMBOARD(void, loadStimulus)(JNIEnv *env, jclass, jstring script)
{
    if (script == nullptr) {
        throw_illegal(env, "no stimulus");
        return;
    }
    std::string error;
    if (!sim::load_stimulus(utf(env, script), &error))
        throw_illegal(env, error);
}

SIMBOARD(void, loadStimulusFile)(JNIEnv *env, jclass, jstring path)
{
    if (path == nullptr) {
        throw_illegal(env, "no stimulus file");
        return;
    }
    const std::string p = utf(env, path);
    std::string error;
    if (!sim::load_stimulus_file(p, &error))
        throw_illegal(env, p + ": " + error);
}

SIMBOARD(void, clearStimulus)(JNIEnv *, jclass)
{
    sim::clear_stimulus();
}

SIMBOARD(void, startVcd)(JNIEnv *env, jclass, jstring path, jstring pins)
{
    if (path == nullptr) {
        throw_illegal(env, "no waveform file");
        return;
    }
    std::string error;
    // Null pins pass as an empty string, while a null path has been refused above.
    if (!sim::start_vcd(utf(env, path), utf(env, pins), &error))
        throw_illegal(env, error);
}

SIMBOARD(void, stopVcd)(JNIEnv *, jclass)
{
    sim::stop_vcd();
}

SIMBOARD(void, setAin)(JNIEnv *env, jclass, jint channel, jint value)
{
    // The range check comes before the casts, which would hide a bad argument: a value of 65536
    // would become 0, and channel -1 a huge unsigned number.
    if (channel < 0 || channel > 7 || value < 0 || value > 4095) {
        throw_illegal(env, "AIN" + std::to_string(channel) + " takes 12-bit values on AIN0 to AIN7");
        return;
    }
    sim::set_ain(static_cast<unsigned>(channel), static_cast<std::uint16_t>(value));
}

SIMBOARD(void, setAinWaveform)(JNIEnv *env, jclass, jint channel, jintArray samples)
{
    const jsize n = samples != nullptr ? env->GetArrayLength(samples) : 0;
    std::vector<jint> values(static_cast<std::size_t>(n));
    if (n > 0)
        env->GetIntArrayRegion(samples, 0, n, values.data());
    std::vector<std::uint16_t> wave;
    // Values out of range are left out here, and the size comparison below then notices: 0, 5000,
    // 4095 leaves two of three, so the whole waveform is refused and none of it is loaded.
    for (jint v : values)
        if (v >= 0 && v <= 4095)
            wave.push_back(static_cast<std::uint16_t>(v));
    if (channel < 0 || channel > 7 || n == 0 || wave.size() != values.size()) {
        throw_illegal(env, "a waveform is one or more 12-bit values, on AIN0 to AIN7");
        return;
    }
    sim::set_ain(static_cast<unsigned>(channel), wave);
}

SIMBOARD(jintArray, sineWave)(JNIEnv *env, jclass, jint period, jdouble amplitude, jdouble offset)
{
    // A period of 0 or less gives an empty array, not an exception, and setAinWaveform refuses
    // that array. Without the test, -1 would turn into a period of over four billion samples.
    const std::vector<std::uint16_t> wave =
        period > 0 ? sim::sine_wave(static_cast<unsigned>(period), amplitude, offset) : std::vector<std::uint16_t>{};
    std::vector<jint> values(wave.begin(), wave.end());
    jintArray out = env->NewIntArray(static_cast<jsize>(values.size()));
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
    return out;
}

SIMBOARD(void, clearAdcFifos)(JNIEnv *, jclass)
{
    sim::clear_adc_fifos();
}

// Values a test asserts: primitive arrays the Java side wraps, null for a
// name or channel the board does not have.
SIMBOARD(void, reset)(JNIEnv *, jclass)
{
    sim::reset_board();
}

SIMBOARD(jint, pinLevel)(JNIEnv *env, jclass, jstring header_pin)
{
    const sim::PinLevel l = sim::pin_level(utf(env, header_pin));
    // Bit 0 is the level and bit 1 says whether the pin is driven: 3 is driven high, 2 driven low,
    // 1 high but not driven, 0 low and not driven. An unknown pin gives -1.
    return l.known ? (l.high ? 1 : 0) | (l.driven ? 2 : 0) : -1;
}

SIMBOARD(jintArray, padValues)(JNIEnv *env, jclass, jstring header_pin)
{
    const sim::PadState p = sim::pad_state(utf(env, header_pin));
    if (!p.known)
        return nullptr;
    // The order is mode, pull, receiver, slow slew, the last two as 0 or 1.
    const jint fields[] = {static_cast<jint>(p.mode), static_cast<jint>(p.pull), p.rx ? 1 : 0, p.slow ? 1 : 0};
    jintArray out = env->NewIntArray(4);
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, 4, fields);
    return out;
}

namespace {

jdoubleArray doubles(JNIEnv *env, std::initializer_list<double> values)
{
    const std::vector<jdouble> v(values.begin(), values.end());
    jdoubleArray out = env->NewDoubleArray(static_cast<jsize>(v.size()));
    if (out != nullptr)
        env->SetDoubleArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
    return out;
}

}  // namespace

SIMBOARD(jdoubleArray, pwmValues)(JNIEnv *env, jclass, jstring name)
{
    const sim::PwmValue p = sim::pwm(utf(env, name));
    if (!p.known) {
        // utf makes null an empty string, so the message names null separately to tell it from an
        // empty name.
        throw_illegal(env, "\"" + (name != nullptr ? utf(env, name) : std::string("null")) +
                               "\" is no PWM output of the simulated board (" + pwm_outputs() + ")");
        return nullptr;
    }
    // An unknown duty is passed as NaN, which equals nothing, itself included, so the Java side
    // has to test for it with isNaN.
    return doubles(env, {static_cast<double>(p.state), p.hz, p.duty_known ? p.duty : std::nan("")});
}

SIMBOARD(jdoubleArray, ainLevel)(JNIEnv *env, jclass, jint channel)
{
    // A negative channel is turned away before the cast makes it a large unsigned number. Like a
    // channel the board does not know, it gives null without an exception.
    if (channel < 0)
        return nullptr;
    const sim::AinValue a = sim::ain(static_cast<unsigned>(channel));
    return a.known ? doubles(env, {static_cast<double>(a.code), a.volts}) : nullptr;
}
