// Everything a host sees of one module file, written to one text file, so
// that two builds (an older commit and this one) can be compared with cmp:
// bench/ab/module_identity.sh runs this program once per build and expects
// the same bytes.
//
//   module_trace MODULE OUT [SCENE ...]      (module_trace --list: the scenes)
//
// Each scene drives instances through the reference host and writes, in
// order, every operation it performs with its answer, every host callback
// the module made (traceLine(): the decoded records and their bytes, no
// addresses), every GetParameter result as the raw bytes of a pre-filled
// buffer, GetPinInfo / GetPinName results, the host's pin table, and the raw
// bytes of every output sample of every Process call. The input is a fixed
// pseudo-random signal; nothing written depends on addresses, timing or the
// environment, so two runs of the same module file give the same file.
//
// The scenes cover every control id (0 to 16, and ids past them) with its
// value type, limits, values beyond them, NaN and infinities; both input
// structures and another byte; near and far field; both amplitude profiles;
// frames of 16 to 8192 samples; 1, 4 and 500 microphones; the DOA pin with
// rows that change frame by frame, non-finite and far-out values and every
// source column; the user DOA; Reset; sample-rate and block-size changes;
// blocks that are not a multiple of the frame; absent pins, records and
// arrays; the exports, the reserved slots and destruction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;
using zkhost::PinMode;
using zkhost::StreamLayout;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// The ids a host may pass: the controls, the unused 15, and ids past them.
constexpr ControlId ALL_IDS[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1};

// Bytes the host pre-fills its buffers with, so that what the module did not
// write shows as such.
constexpr std::uint8_t FILL = 0xA5;

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

// A double by its bits and in text: the text alone would hide -0 from 0 and
// one NaN from another.
std::string number(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return format("%.17g (%016llx)", v, static_cast<unsigned long long>(bits));
}

std::string hex(const void* data, std::size_t size) {
    return zkhost::hexBytes(data, size);
}

// FNV-1a over the input pins, to see that Process left them alone.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// SplitMix64 of the seed, the microphone and the time: the same value for a
// sample whatever block it falls in.
double noise(std::uint64_t seed, std::uint64_t mic, std::uint64_t t) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull ^ (mic << 40) ^ t;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

class Output {
public:
    explicit Output(std::FILE* f) : f_(f) {}
    void line(const std::string& s) {
        std::fputs(s.c_str(), f_);
        std::fputc('\n', f_);
    }

private:
    std::FILE* f_;
};

// The DOA table value for a block, a frame row of it and a source column.
using DoaFunction = std::function<double(int block, int row, int column)>;
// Called with each block's buffers after they are filled, before Process.
using BlockTweak = std::function<void(BlockBuffers& block)>;

// One instance and what it shows the host.
class Scene {
public:
    Scene(Output& out, const zkhost::Module& module, const HostConfig& config, std::uint64_t seed)
        : out_(out), seed_(seed), inst_(module, config) {
        out_.line(format("instance: block %d, rate %d, format %d, other answers %d -> %s",
                         config.blockSize, config.sampleRate, config.sampleFormat,
                         config.defaultAnswer, inst_.created() ? "created" : "null"));
        calls();
        if (inst_.created()) header();
    }
    ~Scene() {
        if (inst_.created()) {
            out_.line(format("UnLoadEffect -> %d", inst_.unload()));
            calls();
        }
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Instance& inst() { return inst_; }
    bool created() const { return inst_.created(); }
    void note(const std::string& s) { out_.line("# " + s); }

    // The host calls logged since the last look.
    void calls() {
        const auto& log = inst_.calls();
        for (; logged_ < log.size(); ++logged_) out_.line("  " + zkhost::traceLine(log[logged_]));
        if (inst_.sawForeignCall() && !foreignNoted_) {
            out_.line("  foreign call seen");
            foreignNoted_ = true;
        }
    }

    // --- controls ---
    void setInt(ControlId id, std::int32_t v) {
        out_.line(format("SetParameter(%d, int32 %d)", id, v));
        inst_.setInt32(id, v);
        calls();
    }
    void setDouble(ControlId id, double v) {
        out_.line(format("SetParameter(%d, double %s)", id, number(v).c_str()));
        inst_.setDouble(id, v);
        calls();
    }
    void setByte(ControlId id, std::uint8_t v) {
        out_.line(format("SetParameter(%d, byte %u)", id, static_cast<unsigned>(v)));
        inst_.setByte(id, v);
        calls();
    }
    void setText(ControlId id, const std::string& text) {
        out_.line(format("SetParameter(%d, text \"%s\")", id, text.c_str()));
        inst_.setText(id, text);
        calls();
    }
    void setNull(ControlId id) {
        out_.line(format("SetParameter(%d, null)", id));
        inst_.setParameter(id, nullptr);
        calls();
    }
    // The value's bytes at an odd address: the host's need not be aligned.
    void setUnaligned(ControlId id, const void* value, std::size_t size, std::size_t offset) {
        std::uint8_t buffer[32];
        std::memset(buffer, FILL, sizeof buffer);
        std::memcpy(buffer + offset, value, size);
        out_.line(format("SetParameter(%d, bytes %s at offset %d)", id, hex(value, size).c_str(),
                         static_cast<int>(offset)));
        inst_.setParameter(id, buffer + offset);
        calls();
    }

    // Every id into a pre-filled text-sized buffer, and a null buffer.
    void getAll() {
        for (const ControlId id : ALL_IDS) {
            std::uint8_t buffer[CONTROL_TEXT_SIZE];
            std::memset(buffer, FILL, sizeof buffer);
            const std::int32_t answer = inst_.getParameter(id, buffer);
            out_.line(format("GetParameter(%d) -> %d %s", id, answer,
                             hex(buffer, sizeof buffer).c_str()));
        }
        out_.line(format("GetParameter(0, null) -> %d, (4, null) -> %d",
                         inst_.getParameter(0, nullptr), inst_.getParameter(4, nullptr)));
        calls();
    }

    // --- pins ---
    void pinInfo(std::int32_t pin, std::int32_t direction) {
        PinInfo info;
        std::memset(&info, FILL, sizeof info);
        const std::int32_t answer = inst_.getPinInfo(pin, direction, &info);
        char name[CONTROL_TEXT_SIZE];
        std::memset(name, FILL, sizeof name);
        const std::uint8_t flag = inst_.getPinName(pin, direction, name);
        out_.line(format("pin %d dir %d: GetPinInfo -> %d %s; GetPinName -> %u %s", pin, direction,
                         answer, hex(&info, sizeof info).c_str(), static_cast<unsigned>(flag),
                         hex(name, sizeof name).c_str()));
    }
    // Every input pin the module may have and some past it, the output pin,
    // other directions and null buffers; then the host's own pin table.
    void pins() {
        const std::int32_t mics = inst_.getInt32(CtrlNumMic).value;
        const std::int32_t last = std::max(mics, inst_.pins().inputCount) + 1;
        for (std::int32_t pin = -2; pin <= last; ++pin) pinInfo(pin, 0);
        for (const std::int32_t pin : {I32_MIN, I32_MAX}) pinInfo(pin, 0);
        for (const std::int32_t pin : {-1, 0, 1}) pinInfo(pin, 1);
        for (const std::int32_t direction : {-1, 2, I32_MAX}) pinInfo(0, direction);
        out_.line(
            format("GetPinInfo(0, 0, null) -> %d, (0, 1, null) -> %d; GetPinName(0, 0, null) -> %u",
                   inst_.getPinInfo(0, 0, nullptr), inst_.getPinInfo(0, 1, nullptr),
                   static_cast<unsigned>(inst_.getPinName(0, 0, nullptr))));
        calls();
        table();
    }
    void table() {
        const zkhost::PinTable& t = inst_.pins();
        out_.line(format("host pin table: inputs %d, outputs %d", t.inputCount, t.outputCount));
        for (std::size_t i = 0; i < t.inputs.size(); ++i) {
            if (!t.described[i]) continue;
            out_.line(format("  pin %d %s", static_cast<int>(i),
                             hex(&t.inputs[i], sizeof t.inputs[i]).c_str()));
        }
        const StreamLayout l = inst_.layout();
        out_.line(format("host layout: %s, %d mics, block %d, %d DOA values",
                         l.serial ? "serial" : "parallel", l.numMics, l.blockSize, l.doaValues));
    }

    // --- stream ---
    void setDoa(DoaFunction f) { doa_ = std::move(f); }
    void setScale(double s) { scale_ = s; }

    // count blocks in the layout the host was told, the signal continuing
    // from block to block; the DOA table from setDoa (none without).
    void blocks(int count, const BlockTweak& tweak = {}) {
        for (int k = 0; k < count; ++k) block(tweak);
    }
    void block(const BlockTweak& tweak = {}) {
        const StreamLayout l = inst_.layout();
        BlockBuffers b(l);
        const int bs = l.blockSize;
        for (std::int32_t m = 0; m < l.numMics; ++m) {
            double* x = b.mic(m);
            for (int i = 0; i < bs; ++i) x[i] = sample(m, time_ + static_cast<std::uint64_t>(i));
        }
        if (doa_) {
            std::vector<double> table(static_cast<std::size_t>(std::max(l.doaValues, 0)));
            for (std::size_t i = 0; i < table.size(); ++i)
                table[i] = doa_(blockNumber_, static_cast<int>(i / 4), static_cast<int>(i % 4));
            b.setDoa(table);
        }
        // A recognisable NaN where the module writes nothing.
        const std::uint64_t sentinelBits = 0x7FF8DEADBEEF0001ull;
        double sentinel;
        std::memcpy(&sentinel, &sentinelBits, sizeof sentinel);
        b.fillOutput(sentinel);
        if (tweak) tweak(b);

        const std::uint64_t before = inputHash(b, l);
        const std::int32_t answer = inst_.process(b);
        const std::uint64_t after = inputHash(b, l);
        out_.line(format("Process block %d (%s, %d mics, %d samples) -> %d, inputs %s",
                         blockNumber_, l.serial ? "serial" : "parallel", l.numMics, bs, answer,
                         before == after ? "unchanged" : "CHANGED"));
        calls();
        out_.line("  out " + hex(b.output().data(), b.output().size() * sizeof(double)));
        time_ += static_cast<std::uint64_t>(std::max(bs, 0));
        ++blockNumber_;
    }

    // --- other operations ---
    void reset() {
        out_.line("Reset");
        inst_.reset();
        calls();
    }
    void sampleRate(std::int32_t rate, std::int32_t flag) {
        out_.line(format("OnSampleRateChanged(%d, %d)", rate, flag));
        inst_.onSampleRateChanged(rate, flag);
        calls();
    }
    void blockSize(std::int32_t size, std::int32_t flag) {
        out_.line(format("OnBlockSizeChanged(%d, %d)", size, flag));
        inst_.onBlockSizeChanged(size, flag);
        calls();
    }
    void registerControls() {
        out_.line("RegisterControls");
        inst_.registerControls();
        calls();
    }

private:
    // Microphone m at time t: a tone the array can steer at, plus noise, in
    // stretches of eight levels from quiet enough to lower the noise floor to
    // loud enough to count as activity. The stretches do not line up with
    // any frame length, so frames also get every energy in between, near
    // each threshold of the activity decision.
    double sample(std::int32_t m, std::uint64_t t) const {
        static constexpr double LEVELS[] = {20.0, 2500.0, 2500.0, 40.0, 160.0, 640.0, 1280.0, 80.0};
        const double level = LEVELS[(t / 777) % 8];
        const double tone = std::sin(0.05 * static_cast<double>(t) + 0.4 * m);
        return scale_ * level * (0.6 * tone + 0.4 * noise(seed_, static_cast<std::uint64_t>(m), t));
    }

    static std::uint64_t inputHash(BlockBuffers& b, const StreamLayout& l) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (std::int32_t p = 0; p < l.inputCount(); ++p) {
            const std::vector<double>& d = b.pinData(p);
            h = fnv(h, d.data(), d.size() * sizeof(double));
        }
        return h;
    }

    // The host-visible words of the effect object that the module writes
    // (its reserved area is left as the allocator gave it, so it is not
    // written here), and whether the pointers are the ones a host expects.
    void header() {
        const ZKEffect* e = inst_.effect();
        bool opsSet = e->ops != nullptr;
        std::string slots;
        if (opsSet) {
            const auto* table = reinterpret_cast<const void* const*>(e->ops);
            for (int i = 0; i < EFFECT_OP_COUNT; ++i) slots += table[i] != nullptr ? '1' : '0';
        }
        out_.line(
            format("effect: ops %s [%s], callback %s, context %s, reservedFlag %u, words %d %d %d, "
                   "hostData %#llx",
                   opsSet ? "set" : "null", slots.c_str(),
                   e->hostCallback == Instance::recordingCallback() ? "ours" : "OTHER",
                   e->hostContext == reinterpret_cast<std::uintptr_t>(&inst_) ? "ours" : "OTHER",
                   static_cast<unsigned>(e->reservedFlag), e->reservedWord1, e->reservedWord2,
                   e->reservedWord3, static_cast<unsigned long long>(e->hostData)));
    }

    Output& out_;
    std::uint64_t seed_;
    Instance inst_;
    std::size_t logged_ = 0;
    bool foreignNoted_ = false;
    DoaFunction doa_;
    double scale_ = 1.0;
    std::uint64_t time_ = 0;
    int blockNumber_ = 0;
};

HostConfig config(std::int32_t blockSize, std::int32_t sampleRate = 16000) {
    HostConfig c;
    c.blockSize = blockSize;
    c.sampleRate = sampleRate;
    return c;
}

// One steering angle per block and source column, changing with the frame
// row: every row of the table gets read.
double rowDoa(int block, int row, int column) {
    return -60.0 + 7.5 * ((block * 5 + row * 3 + column * 11) % 17);
}

struct Context {
    Output& out;
    const zkhost::Module& module;
};

// ---------------------------------------------------------------------------
// Scenes

void sceneExports(Context& c) {
    for (const std::uint8_t fill : {std::uint8_t{0xA5}, std::uint8_t{0x00}}) {
        for (const bool passDefaults : {true, false}) {
            const zkhost::DefProps d = zkhost::callDefProps(c.module, fill, -1, passDefaults);
            c.out.line(
                format("ZKZEPTDefProps(fill %02x, defaults %s): name %s value %d defaults %s",
                       static_cast<unsigned>(fill), passDefaults ? "yes" : "null",
                       hex(d.name.data(), d.name.size()).c_str(), d.value,
                       hex(d.defaults.data(), d.defaults.size()).c_str()));
        }
    }
    // The null arguments a host might pass.
    c.module.defProps(nullptr, nullptr, nullptr);
    c.out.line("ZKZEPTDefProps(null, null, null) returned");
    c.out.line(format("LoadEffect(null callback) -> %s",
                      c.module.loadEffect(nullptr, 0, 0) == nullptr ? "null" : "an effect"));
    c.out.line(format("UnLoadEffect(null) -> %d", c.module.unLoadEffect(nullptr)));

    Scene s(c.out, c.module, config(1024), 1);
    char name[64];
    std::memset(name, FILL, sizeof name);
    s.inst().getName(name);
    s.calls();
    c.out.line("GetName " + hex(name, sizeof name));
    s.inst().getName(nullptr);
    c.out.line("GetName(null) returned");
    s.getAll();
    s.pins();
}

void sceneConstruction(Context& c) {
    struct Host {
        std::int32_t blockSize, sampleRate, format, other;
    };
    const Host hosts[] = {{1024, 16000, 1, 0}, {2048, 48000, 2, 0}, {1000, 44100, 1, 0},
                          {0, 16000, 1, 0},    {-3, 0, 1, 7},       {16, 8000, 3, -1},
                          {16384, 96000, 0, 5}};
    for (const Host& h : hosts) {
        HostConfig cfg = config(h.blockSize, h.sampleRate);
        cfg.sampleFormat = h.format;
        cfg.defaultAnswer = h.other;
        Scene s(c.out, c.module, cfg, 2);
        if (!s.created()) continue;
        s.getAll();
        s.pins();
        s.setDoa(rowDoa);
        if (h.blockSize > 0 && h.blockSize <= 4096) s.blocks(3);
    }
}

void sceneRegister(Context& c) {
    Scene s(c.out, c.module, config(1024), 3);
    s.registerControls();
    s.setInt(CtrlField, 1);
    s.setByte(CtrlUserDoaSwitch, 1);
    s.setInt(CtrlNumMic, 7);
    s.registerControls();
}

void sceneReserved(Context& c) {
    HostConfig cfg = config(1024);
    cfg.answers[HOST_EVENT_129] = 1234;
    cfg.answers[HOST_EVENT_130] = -9;
    Scene s(c.out, c.module, cfg, 4);
    Instance& i = s.inst();
    i.reserved4();
    c.out.line("Reserved4");
    c.out.line(format("Reserved13 -> %d", i.reserved13()));
    c.out.line(format("Reserved14 -> %d", i.reserved14(7)));
    c.out.line(format("Reserved15 -> %d", i.reserved15(1, 2, 3, 4, 5, 6, 7)));
    c.out.line(format("Reserved16 -> %d", i.reserved16(-1, I32_MAX)));
    i.reserved17();
    i.reserved18();
    c.out.line("Reserved17, Reserved18");
    i.reserved21(1, 2, 3);
    c.out.line("Reserved21");
    c.out.line(format("Reserved22 -> %d", i.reserved22(4, 5, 6)));
    c.out.line(format("Reserved23 -> %d", i.reserved23({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
    c.out.line(format("Reserved24 -> %d", i.reserved24(I32_MIN, 0, 1, 2)));
    s.calls();
    c.out.line(format("RaiseEvent129 -> %d", i.raiseEvent129()));
    s.calls();
    c.out.line(format("RaiseEvent130 -> %d", i.raiseEvent130()));
    s.calls();
    c.out.line(format("SetInputCount(3, 4) -> %d", i.setInputCount(3, 4)));
    s.calls();
    c.out.line(format("SetOutputCount(5, 6) -> %d", i.setOutputCount(5, 6)));
    s.calls();
    s.getAll();
}

void sceneLifecycle(Context& c) {
    {
        Scene s(c.out, c.module, config(1024), 5);
        ZKEffect* e = s.inst().effect();
        ZKEffect* r = s.inst().destroy(0);
        c.out.line(format("Destroy(0) -> %s", r == e ? "self" : r == nullptr ? "null" : "other"));
        s.calls();
        r = s.inst().destroy(1);
        c.out.line(format("Destroy(1) -> %s", r == e ? "self" : r == nullptr ? "null" : "other"));
        s.calls();
    }
    {
        Scene s(c.out, c.module, config(512), 5);
        ZKEffect* e = s.inst().effect();
        ZKEffect* r = s.inst().destroy(3);
        c.out.line(format("Destroy(3) -> %s", r == e ? "self" : r == nullptr ? "null" : "other"));
        s.calls();
    }
}

// A control scene: an instance with short frames and blocks of two frames,
// each value followed by every read-back and two blocks with the DOA pin.
struct ControlScene {
    ControlScene(Context& c, std::uint64_t seed, bool shortFrames = true)
        : s(c.out, c.module, config(256), seed) {
        s.setDoa(rowDoa);
        if (shortFrames) s.setInt(CtrlFftLength, 128);
        after(true);
    }
    void after(bool layout = false) {
        s.getAll();
        if (layout) s.pins();
        s.blocks(2);
        s.getAll();
    }
    Scene s;
};

void sceneNumMic(Context& c) {
    ControlScene k(c, 10);
    for (const std::int32_t v : {4, 1, 2, 0, -5, I32_MIN, 500, 501, I32_MAX, 3, 3}) {
        k.s.setInt(CtrlNumMic, v);
        k.after(true);
    }
}

void sceneInputStructure(Context& c) {
    ControlScene k(c, 11);
    for (const std::uint8_t v : {0, 1, 1, 7, 0, 255, 2, 1, 0}) {
        k.s.setByte(CtrlInputStructure, v);
        k.after(true);
    }
    k.s.setUnaligned(CtrlInputStructure, "\x01", 1, 3);
    k.after(true);
}

void sceneMicDistance(Context& c) {
    ControlScene k(c, 12);
    for (const double v :
         {0.01, 0.05, 0.0, -1.0, -0.0, 100.0, 100.5, 1e308, NaN, INF, -INF, 5e-324, 0.2, 0.2}) {
        k.s.setDouble(CtrlMicDistance, v);
        k.after();
    }
    const double v = 0.125;
    k.s.setUnaligned(CtrlMicDistance, &v, sizeof v, 1);
    k.after();
}

void sceneReadOnly(Context& c) {
    ControlScene k(c, 13);
    k.s.setDouble(CtrlSpacingLimit, 0.5);
    k.s.setInt(CtrlSpacingLimit, 3);
    k.s.setText(CtrlDoaDisplay, "30.0 [deg]");
    k.s.setDouble(CtrlSnr, 5.0);
    k.s.setInt(15, 3);
    k.s.setDouble(15, 1.0);
    k.after();
    // The display without a DOA table, then with one again.
    k.s.block([](BlockBuffers& b) { b.clearDoa(); });
    k.s.getAll();
    k.s.block();
    k.s.getAll();
}

void sceneUserDoa(Context& c) {
    ControlScene k(c, 14);
    k.s.setDouble(CtrlUserDoa, 30.0);  // ignored while the switch is off
    k.after();
    k.s.setByte(CtrlUserDoaSwitch, 1);
    k.after();
    for (const double v : {30.0, 30.0, 90.0, 91.0, -90.0, -1000.0, NaN, INF, -INF, 45.5, 0.0}) {
        k.s.setDouble(CtrlUserDoa, v);
        k.after();
    }
    k.s.setByte(CtrlUserDoaSwitch, 0);
    k.s.setDouble(CtrlUserDoa, 10.0);
    k.after();
}

void sceneUserDoaSwitch(Context& c) {
    ControlScene k(c, 15);
    k.s.setDouble(CtrlUserDoa, -20.0);
    double userDoa = -20.0;
    for (const std::uint8_t v : {0, 1, 1, 0, 2, 255, 1, 7, 0}) {
        k.s.setByte(CtrlUserDoaSwitch, v);
        // A new direction while it is on, so that each switch shows.
        if (v == 1) k.s.setDouble(CtrlUserDoa, userDoa += 15.0);
        k.after();
    }
}

void sceneAmplitude(Context& c) {
    ControlScene k(c, 16);
    k.s.setDouble(CtrlMicDistance, 0.08);
    for (const std::int32_t v : {1, 0, 0, 1, 2, -1, I32_MAX, I32_MIN, 0}) {
        k.s.setInt(CtrlFrequencyAmplitude, v);
        k.after();
    }
}

void sceneFftLength(Context& c) {
    ControlScene k(c, 17, false);
    for (const std::int32_t v :
         {1024, 16, 15, 0, -1, I32_MIN, 1000, 1025, 8192, 8193, I32_MAX, 17, 4096, 64, 256}) {
        k.s.setInt(CtrlFftLength, v);
        k.after(true);
    }
}

void sceneField(Context& c) {
    ControlScene k(c, 18);
    k.s.setDouble(CtrlMicDistance, 0.05);
    for (const std::int32_t v : {0, 1, 1, 2, -1, 0, 1, I32_MIN}) {
        k.s.setInt(CtrlField, v);
        k.after();
    }
}

void sceneReservedLevel(Context& c) {
    ControlScene k(c, 19);
    for (const double v : {0.0, 0.5, 1.0, 1.5, -0.5, NaN, INF, -INF, 0.25}) {
        k.s.setDouble(CtrlReservedLevel, v);
        k.after();
    }
}

void sceneDeltaDoa(Context& c) {
    ControlScene k(c, 20);
    k.s.setDouble(CtrlMicDistance, 0.1);
    for (const double v : {1.0, 0.1, 0.05, 0.0, -3.0, 90.0, 90.1, NaN, -INF, 5.0, 45.0}) {
        k.s.setDouble(CtrlDeltaDoa, v);
        k.after();
    }
}

void sceneSourceDistance(Context& c) {
    ControlScene k(c, 21);
    k.s.setDouble(CtrlMicDistance, 0.05);
    k.s.setDouble(CtrlSourceDistance, 2.0);  // ignored in far field
    k.after();
    k.s.setInt(CtrlField, 1);
    for (const double v : {2.0, 2.0, 0.01, 0.001, 0.0, -1.0, 3.0, 3.5, NaN, INF, 1.5}) {
        k.s.setDouble(CtrlSourceDistance, v);
        k.after();
    }
    k.s.setInt(CtrlField, 0);
    k.s.setDouble(CtrlSourceDistance, 2.0);
    k.after();
    k.s.setInt(CtrlField, 1);
    k.after();
}

void sceneUpdate(Context& c) {
    ControlScene k(c, 22);
    k.s.setByte(CtrlUpdate, 1);
    k.s.setByte(CtrlUpdate, 0);
    k.s.setByte(CtrlUpdate, 100);
    k.s.setInt(CtrlUpdate, 100);
    k.after();
}

void sceneCurrentSource(Context& c) {
    ControlScene k(c, 23);
    k.s.setDouble(CtrlMicDistance, 0.05);
    for (const std::int32_t v : {1, 2, 3, 4, 5, 0, -1, I32_MAX, I32_MIN, 2}) {
        k.s.setInt(CtrlCurrentSource, v);
        k.after();
    }
}

void sceneOtherIds(Context& c) {
    ControlScene k(c, 24);
    for (const ControlId id : {-1, 17, 100, I32_MIN, I32_MAX}) {
        k.s.setInt(id, 5);
        k.s.setDouble(id, 0.5);
        k.s.setByte(id, 1);
    }
    for (ControlId id = 0; id <= 17; ++id) k.s.setNull(id);
    const std::int32_t mics = 6;
    k.s.setUnaligned(CtrlNumMic, &mics, sizeof mics, 1);
    const double level = 0.75;
    k.s.setUnaligned(CtrlReservedLevel, &level, sizeof level, 3);
    k.after(true);
}

void sceneStructures(Context& c) {
    for (const std::uint8_t structure : {0, 1, 7}) {
        Scene s(c.out, c.module, config(1024), 30 + structure);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 256);
        s.setDouble(CtrlMicDistance, 0.04);
        s.setByte(CtrlInputStructure, structure);
        s.pins();
        s.blocks(4);
        s.getAll();
    }
}

void sceneFieldAmplitude(Context& c) {
    for (const std::int32_t field : {0, 1}) {
        for (const std::int32_t profile : {1, 0}) {
            Scene s(c.out, c.module, config(512), 40);
            s.setDoa([](int, int, int) { return 30.0; });
            s.setInt(CtrlFftLength, 256);
            s.setDouble(CtrlMicDistance, 0.05);
            s.setInt(CtrlField, field);
            s.setDouble(CtrlSourceDistance, 0.5);
            s.setInt(CtrlFrequencyAmplitude, profile);
            s.setDouble(CtrlDeltaDoa, 10.0);
            s.blocks(3);
            s.getAll();
        }
    }
}

void sceneFrames(Context& c) {
    {
        // Frames of 16 in blocks of 40: two and a half frames a block.
        Scene s(c.out, c.module, config(40), 50);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 16);
        s.pins();
        s.blocks(8);
        s.getAll();
    }
    {
        // Frames of 1024 in blocks of 1000, then of 3000.
        Scene s(c.out, c.module, config(1000), 51);
        s.setDoa(rowDoa);
        s.pins();
        s.blocks(5);
        s.blockSize(3000, 1);
        s.pins();
        s.blocks(3);
        s.getAll();
    }
    {
        // Frames of 8192 in blocks of one frame, two frames, and 5000.
        Scene s(c.out, c.module, config(8192), 52);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 8192);
        s.setDouble(CtrlMicDistance, 0.03);
        s.pins();
        s.blocks(3);
        s.blockSize(16384, 1);
        s.blocks(2);
        s.blockSize(5000, 1);
        s.pins();
        s.blocks(4);
        s.getAll();
    }
}

void sceneMics(Context& c) {
    {
        Scene s(c.out, c.module, config(128), 60);
        s.setDoa(rowDoa);
        s.setInt(CtrlNumMic, 1);
        s.setInt(CtrlFftLength, 64);
        s.pins();
        s.blocks(4);
        s.getAll();
    }
    for (const std::uint8_t structure : {0, 1, 7}) {
        Scene s(c.out, c.module, config(512), 61);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 256);
        s.setInt(CtrlNumMic, 500);
        s.setDouble(CtrlMicDistance, 0.002);
        s.setByte(CtrlInputStructure, structure);
        s.pins();
        s.blocks(3);
        s.getAll();
    }
}

void sceneLargest(Context& c) {
    // The largest instance: 500 microphones, frames of 8192.
    for (const std::uint8_t structure : {0, 1}) {
        Scene s(c.out, c.module, config(8192), 62);
        s.setDoa(rowDoa);
        s.setByte(CtrlInputStructure, structure);
        s.setInt(CtrlNumMic, 500);
        s.setInt(CtrlFftLength, 8192);
        s.setDouble(CtrlMicDistance, 0.002);
        s.blocks(2);
        s.getAll();
    }
}

void sceneSmallest(Context& c) {
    // The limits at the other end, and the largest spacing.
    Scene s(c.out, c.module, config(48), 63);
    s.setDoa(rowDoa);
    s.setInt(CtrlNumMic, 0);
    s.setInt(CtrlFftLength, 1);
    s.setDouble(CtrlMicDistance, 1000.0);
    s.setDouble(CtrlDeltaDoa, 0.0);
    s.pins();
    s.blocks(4);
    s.getAll();
    s.setInt(CtrlNumMic, 600);
    s.setInt(CtrlFftLength, 20000);
    s.setDouble(CtrlDeltaDoa, 1000.0);
    s.setInt(CtrlFftLength, 16);
    s.blocks(1);
    s.getAll();
}

void sceneDoaPin(Context& c) {
    Scene s(c.out, c.module, config(512), 70);
    s.setInt(CtrlFftLength, 128);
    s.setDouble(CtrlMicDistance, 0.05);
    // Rows that change frame by frame and block by block.
    s.setDoa(rowDoa);
    s.blocks(3);
    s.getAll();
    // Not-a-number, infinities and directions far outside +-90 degrees,
    // mixed with ordinary rows.
    const double odd[] = {NaN, 20.0, INF, -INF, 200.0, -1e300, 1e300, 90.0, -90.0, 0.0, -0.0, 45.0};
    s.setDoa([&odd](int block, int row, int column) {
        return odd[static_cast<std::size_t>(block * 4 + row + column) %
                   (sizeof odd / sizeof odd[0])];
    });
    s.blocks(4);
    s.getAll();
    // Every source column, then values past the columns.
    s.setDoa(rowDoa);
    for (const std::int32_t source : {2, 3, 4, 5, 0, 1}) {
        s.setInt(CtrlCurrentSource, source);
        s.blocks(1);
        s.getAll();
    }
    // The table missing: null samples, a null record; then back.
    s.block([](BlockBuffers& b) { b.clearDoa(); });
    s.getAll();
    s.block([](BlockBuffers& b) { b.setInputMode(b.layout().doaPinIndex(), PinMode::NullRecord); });
    s.getAll();
    s.setDoa([](int, int, int) { return 0.0; });
    s.blocks(1);
    s.getAll();
    s.setDoa(rowDoa);
    s.blocks(1);
    s.getAll();
}

void sceneReset(Context& c) {
    Scene s(c.out, c.module, config(100), 80);
    s.reset();  // before any block
    s.setInt(CtrlFftLength, 256);
    s.setDoa([](int, int, int) { return 25.0; });
    s.setDouble(CtrlMicDistance, 0.05);
    s.blocks(6);
    s.getAll();
    s.reset();  // with a frame part-filled
    s.getAll();
    s.blocks(6);
    s.reset();
    s.reset();
    s.blocks(3);
    s.setByte(CtrlUserDoaSwitch, 1);
    s.setDouble(CtrlUserDoa, -35.0);
    s.blocks(3);
    s.reset();  // with the user DOA on
    s.getAll();
    s.blocks(3);
    s.setByte(CtrlUserDoaSwitch, 0);
    s.reset();
    s.blocks(3);
    s.getAll();
}

void sceneSampleRate(Context& c) {
    Scene s(c.out, c.module, config(512), 90);
    s.setDoa(rowDoa);
    s.setInt(CtrlFftLength, 256);
    s.setDouble(CtrlMicDistance, 0.05);
    const std::int32_t changes[][2] = {{48000, 1}, {48000, 1}, {8000, 0},   {8000, 2}, {22050, 1},
                                       {16000, 1}, {0, 1},     {-16000, 1}, {44100, 1}};
    for (const auto& ch : changes) {
        s.sampleRate(ch[0], ch[1]);
        s.getAll();
        s.blocks(2);
    }
}

void sceneBlockSize(Context& c) {
    for (const std::uint8_t structure : {0, 1}) {
        Scene s(c.out, c.module, config(1024), 100 + structure);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 256);
        s.setByte(CtrlInputStructure, structure);
        s.blocks(1);
        const std::int32_t changes[][2] = {{2048, 1}, {2048, 1}, {512, 0}, {512, 2}, {1000, 1},
                                           {100, 1},  {0, 1},    {-5, 1},  {1024, 1}};
        for (const auto& ch : changes) {
            s.blockSize(ch[0], ch[1]);
            s.table();
            s.getAll();
            s.blocks(3);
        }
        s.pins();
    }
}

void sceneMissingPins(Context& c) {
    struct Case {
        const char* what;
        BlockTweak tweak;
    };
    const Case cases[] = {
        {"mic 1 null samples", [](BlockBuffers& b) { b.setInputMode(1, PinMode::NullSamples); }},
        {"mic 2 null record", [](BlockBuffers& b) { b.setInputMode(2, PinMode::NullRecord); }},
        {"mic 0 null record", [](BlockBuffers& b) { b.setInputMode(0, PinMode::NullRecord); }},
        {"every pin null",
         [](BlockBuffers& b) {
             for (std::int32_t p = 0; p < b.layout().inputCount(); ++p)
                 b.setInputMode(p, PinMode::NullRecord);
         }},
        {"null input array", [](BlockBuffers& b) { b.setNullInputArray(true); }},
        {"null output array", [](BlockBuffers& b) { b.setNullOutputArray(true); }},
        {"output null samples", [](BlockBuffers& b) { b.setOutputMode(PinMode::NullSamples); }},
        {"output null record", [](BlockBuffers& b) { b.setOutputMode(PinMode::NullRecord); }},
        {"DOA null record",
         [](BlockBuffers& b) { b.setInputMode(b.layout().doaPinIndex(), PinMode::NullRecord); }},
    };
    for (const std::uint8_t structure : {0, 1}) {
        Scene s(c.out, c.module, config(256), 110 + structure);
        s.setDoa(rowDoa);
        s.setInt(CtrlFftLength, 128);
        s.setByte(CtrlInputStructure, structure);
        s.blocks(2);
        for (const Case& k : cases) {
            s.note(k.what);
            s.blocks(2, k.tweak);
            s.getAll();
            s.blocks(1);
        }
    }
}

void sceneHighResolution(Context& c) {
    HostConfig cfg = config(1024, 48000);
    cfg.sampleFormat = SAMPLE_FORMAT_HIGH_RESOLUTION;
    Scene s(c.out, c.module, cfg, 120);
    s.setScale(65536.0);
    s.setDoa(rowDoa);
    s.setInt(CtrlFftLength, 512);
    s.setDouble(CtrlMicDistance, 0.02);
    s.blocks(6);
    s.getAll();
    s.setInt(CtrlFftLength, 2048);
    s.blocks(3);
    s.getAll();
}

struct Entry {
    const char* name;
    void (*run)(Context&);
};

constexpr Entry SCENES[] = {
    {"exports", sceneExports},
    {"construction", sceneConstruction},
    {"register", sceneRegister},
    {"reserved", sceneReserved},
    {"lifecycle", sceneLifecycle},
    {"ctl-num-mic", sceneNumMic},
    {"ctl-input-structure", sceneInputStructure},
    {"ctl-mic-distance", sceneMicDistance},
    {"ctl-read-only", sceneReadOnly},
    {"ctl-user-doa", sceneUserDoa},
    {"ctl-user-doa-switch", sceneUserDoaSwitch},
    {"ctl-amplitude", sceneAmplitude},
    {"ctl-fft-length", sceneFftLength},
    {"ctl-field", sceneField},
    {"ctl-reserved-level", sceneReservedLevel},
    {"ctl-delta-doa", sceneDeltaDoa},
    {"ctl-source-distance", sceneSourceDistance},
    {"ctl-update", sceneUpdate},
    {"ctl-current-source", sceneCurrentSource},
    {"ctl-other-ids", sceneOtherIds},
    {"structures", sceneStructures},
    {"field-amplitude", sceneFieldAmplitude},
    {"frames", sceneFrames},
    {"mics", sceneMics},
    {"largest", sceneLargest},
    {"smallest", sceneSmallest},
    {"doa-pin", sceneDoaPin},
    {"reset", sceneReset},
    {"sample-rate", sceneSampleRate},
    {"block-size", sceneBlockSize},
    {"missing-pins", sceneMissingPins},
    {"high-resolution", sceneHighResolution},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Entry& e : SCENES) std::printf("%s\n", e.name);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: module_trace MODULE OUT [SCENE ...]   (--list: the scenes)\n");
        return 2;
    }
    std::vector<std::string> only(argv + 3, argv + argc);
    for (const std::string& name : only) {
        bool known = false;
        for (const Entry& e : SCENES) known = known || name == e.name;
        if (!known) {
            std::fprintf(stderr, "module_trace: no scene %s (--list)\n", name.c_str());
            return 2;
        }
    }
    zkhost::Module module(argv[1]);
    if (!module.isOpen()) {
        std::fprintf(stderr, "module_trace: %s\n", module.error().c_str());
        return 1;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "module_trace: cannot write %s\n", argv[2]);
        return 1;
    }
    Output out(f);
    Context context{out, module};
    for (const Entry& e : SCENES) {
        if (!only.empty()) {
            bool chosen = false;
            for (const std::string& name : only) chosen = chosen || name == e.name;
            if (!chosen) continue;
        }
        out.line(std::string("== scene ") + e.name);
        e.run(context);
    }
    out.line("== end");
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "module_trace: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
