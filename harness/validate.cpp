// The validator's operations, their generator, the model of what the host
// must see, and the runner that checks a module against it.
#include "harness/validate.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include "harness/alloc_probe.h"
#include "harness/zkhost.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Checks a module by running sequences of host operations against it and comparing what it does
// with a model. A Generator turns a seed or fuzz bytes into Op records, following its own Model
// per slot to keep sizes within the profile. Runner::step() carries out one Op through an
// Instance, advances the slot's Model the same way, and compares host calls, control values, pins
// and memory held. The first difference is thrown as a Failure, which Runner::run() turns into an
// Outcome. An Op carries the seed of its random data, so format() and parse() can store and replay
// a sequence.
#define ZK_VALIDATE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZK_VALIDATE_ASAN 1
#endif
#if defined(ZK_VALIDATE_ASAN)
// The sanitizer runtime's count of the bytes its allocator hands out (its
// header is not always installed; the function always is).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Without this definition processHeapBytes() answers -1 and checkProcessHeap() does nothing.
#define ZK_VALIDATE_HEAP_BYTES 1
#endif

namespace zkhost::validate {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DMAX = std::numeric_limits<double>::max();
constexpr std::int32_t IMAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t IMIN = std::numeric_limits<std::int32_t>::min();
// Values in one row of the DOA pin, which holds a row per frame; also the highest source control
// 16 accepts.
constexpr int DOA_SOURCES = 4;
constexpr std::size_t VALUE_BUFFER = 512;  // what the host passes for any control value
// Lies behind VALUE_BUFFER bytes in the check buffers, filled with FILL; a changed byte there
// shows a write past the value.
constexpr std::size_t GUARD_BYTES = 64;
// Not zero, so a byte the module left alone differs from one it cleared.
constexpr std::uint8_t FILL = 0xA5;
// Samples at or below this magnitude must give finite output; the clean
// sample classes stay far below it.
constexpr double CLEAN_LIMIT = 1e120;
// What the host puts behind each input pin's values: a DOA row read past
// the table would steer there and show in the direction display.
constexpr double TRAP_DEGREES = 77.25;
// A NaN with a payload no arithmetic produces: marks output and guard
// samples the module must (or must not) overwrite.
const double SENTINEL = [] {
    const std::uint64_t bits = 0x7FF4DEADBEEF0BADull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}();

// Compares the bits, because a NaN is unequal to itself and other NaNs must not count as the mark.
bool isSentinel(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0x7FF4DEADBEEF0BADull;
}

// Multiplies without signed overflow: the product wraps modulo 2^32, so 65536 times 65536 gives 0
// and -1 times 4 gives -4. The pin sizes need this because block sizes come unchecked from the
// operations.
std::int32_t times(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

#if defined(__MINGW32__)
#define ZK_PRINTF_FORMAT gnu_printf
#else
#define ZK_PRINTF_FORMAT printf
#endif
std::string strf(const char* fmt, ...) __attribute__((format(ZK_PRINTF_FORMAT, 1, 2)));
// Cuts the text at 1023 characters. Long listings are therefore appended to the result as strings
// instead of passed through the format.
std::string strf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Seventeen significant digits tell any two different doubles apart, so two values in a message do
// not look equal when they differ.
std::string num(double v) {
    return strf("%.17g", v);
}

// ---------------------------------------------------------------------------
// Operation names and text form

struct KindName {
    OpKind kind;
    const char* name;
};
// Read in both directions, by kindName() for printing and by parse() for reading. A kind without
// an entry prints as "?", which parse() then rejects.
constexpr KindName KIND_NAMES[] = {
    {OpKind::Create, "create"},          {OpKind::CreateFail, "create-fail"},
    {OpKind::Destroy, "destroy"},        {OpKind::UnloadNull, "unload-null"},
    {OpKind::DefProps, "defprops"},      {OpKind::SetInt, "set-int"},
    {OpKind::SetDouble, "set-double"},   {OpKind::SetByte, "set-byte"},
    {OpKind::SetText, "set-text"},       {OpKind::SetRaw, "set-raw"},
    {OpKind::SetNull, "set-null"},       {OpKind::SetFail, "set-fail"},
    {OpKind::GetNull, "get-null"},       {OpKind::Process, "process"},
    {OpKind::ProcessBad, "process-bad"}, {OpKind::Reset, "reset"},
    {OpKind::SampleRate, "sample-rate"}, {OpKind::BlockSize, "block-size"},
    {OpKind::Register, "register"},      {OpKind::GetName, "get-name"},
    {OpKind::Reserved, "reserved"},      {OpKind::Events, "events"},
    {OpKind::PinQuery, "pin-query"},
};

const char* kindName(OpKind k) {
    for (const KindName& n : KIND_NAMES)
        if (n.kind == k) return n.name;
    return "?";
}

const char* controlName(std::int32_t id) {
    switch (id) {
        case 0:
            return "Num Mic";
        case 1:
            return "Input structure";
        case 2:
            return "Mic Distance";
        case 3:
            return "spacing limit";
        case 4:
            return "DOA display";
        case 5:
            return "User DOA [deg]";
        case 6:
            return "User DOA switch";
        case 7:
            return "Frequency Amplitude";
        case 8:
            return "FFT length";
        case 9:
            return "Field";
        case 10:
            return "reserved level";
        case 11:
            return "Delta DOA";
        case 12:
            return "Source Distance";
        case 13:
            return "Update button";
        case 14:
            return "SNR";
        case 16:
            return "Current Source";
        default:
            return "unknown id";
    }
}

// The type a control's value has at the interface: 'i' int32, 'd' double,
// 'b' byte, 't' text, '-' none.
char valueKind(std::int32_t id) {
    // The generator uses this to pick the setter for a control, after it has dealt with 0 and 8 by
    // itself. Identifiers without an entry, such as 15 or -1, get '-' and are then written as
    // either a double or an int32.
    switch (id) {
        case 0:
        case 7:
        case 8:
        case 9:
        case 16:
            return 'i';
        case 2:
        case 3:
        case 5:
        case 10:
        case 11:
        case 12:
        case 14:
            return 'd';
        case 1:
        case 6:
        case 13:
            return 'b';
        case 4:
            return 't';
        default:
            return '-';
    }
}

const char* textOf(std::uint64_t seed) {
    // An Op stores just the seed of its text, so changing the order or number of entries changes
    // what saved sequences send. Seed 9 selects entry 2, "hello".
    static const char* const texts[] = {"", "1024", "hello", "nan", "-inf", "Enable", "Serial"};
    return texts[seed % 7];
}

// Eight bytes of a SetRaw value.
void rawBytes(std::uint64_t seed, std::uint8_t* out) {
    // The bytes go over in the machine's order: on a little-endian machine a byte control sees the
    // lowest eight bits of the seed.
    std::memcpy(out, &seed, 8);
}

const char* ampName(std::uint32_t a) {
    // The positions are the amplitude classes of fillSamples(); class 7 draws a class per
    // microphone.
    static const char* const names[] = {"silence", "denormal", "tiny",  "quiet", "normal",
                                        "loud",    "huge",     "mixed", "tone",  "faint"};
    return a < 10 ? names[a] : "?";
}
const char* badName(std::uint32_t a) {
    static const char* const names[] = {"NaN", "+inf", "-inf", "max", "-max", "1e300", "mixed"};
    // Takes the same remainder as injectBad(), which matters because the pattern bits from bit 12
    // on are still in the argument: value 2 with pattern 1 gives 2 + 16 = 18, and 18 % 7 = 4 names
    // "-max", the value that is really injected.
    return names[a % 7];
}
const char* doaKindName(std::uint32_t k) {
    static const char* const names[] = {
        "DOA null samples", "DOA null record", "DOA constant", "DOA per frame",
        "DOA with NaN/inf", "DOA far out",     "DOA zero",     "DOA current, then random"};
    return names[k & 7];
}

}  // namespace

// Writes all fields, whether the kind uses them or not. The double is printed with %a, whose
// hexadecimal form strtod() reads back exactly for finite values.
std::string format(const Op& op) {
    return strf(
        "%s slot=%u id=%" PRId32 " i=%" PRId64 " d=%a a=%" PRIu32 " b=%" PRIu32 " seed=%" PRIu64,
        kindName(op.kind), static_cast<unsigned>(op.slot), op.id, op.i, op.d, op.a, op.b, op.seed);
}

// Reads one line as format() writes it, such as "set-int slot=1 id=8 i=512". Keys may be missing,
// and op then keeps the value it came with. An unknown kind or key, a word without "=" or a slot
// out of range gives false, and op may already be partly changed by then.
bool parse(const std::string& line, Op& op) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) return false;
    bool known = false;
    for (const KindName& n : KIND_NAMES) {
        if (word == n.name) {
            op.kind = n.kind;
            known = true;
        }
    }
    if (!known) return false;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq);
        const char* v = word.c_str() + eq + 1;
        if (key == "slot") {
            const unsigned long s = std::strtoul(v, nullptr, 10);
            // Tested before the narrowing, since 256 would otherwise turn into slot 0.
            if (s >= MAX_SLOTS) return false;
            op.slot = static_cast<std::uint8_t>(s);
        } else if (key == "id") {
            op.id = static_cast<std::int32_t>(std::strtol(v, nullptr, 10));
        } else if (key == "i") {
            op.i = std::strtoll(v, nullptr, 10);
        } else if (key == "d") {
            op.d = std::strtod(v, nullptr);
        } else if (key == "a") {
            op.a = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "b") {
            op.b = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "seed") {
            op.seed = std::strtoull(v, nullptr, 10);
        } else {
            return false;
        }
    }
    return true;
}

// Renders an operation for failure messages, unpacking the bit fields that format() prints as
// plain numbers. The unpacking here has to match the one in configFor(), process() and
// injectBad(), or a message would describe something else than what was run.
std::string describe(const Op& op) {
    const std::string s = strf("slot %u: ", static_cast<unsigned>(op.slot));
    const std::string ctl = strf("%" PRId32 " %s", op.id, controlName(op.id));
    switch (op.kind) {
        case OpKind::Create:
            // op.b packs two values: the low byte is the sample format, the next a signed default
            // answer. 0xFF02 reads as format 2 and answer -1.
            return s + strf("LoadEffect (host block size %" PRId64 ", sample rate %" PRId32
                            ", sample format %u, other answers %d)",
                            op.i, static_cast<std::int32_t>(op.a), op.b & 0xFF,
                            static_cast<int>(static_cast<std::int8_t>((op.b >> 8) & 0xFF)));
        case OpKind::CreateFail:
            return s + strf("LoadEffect with allocation %" PRIu64 " refused (block size %" PRId64
                            ", rate %" PRId32 ")",
                            op.seed, op.i, static_cast<std::int32_t>(op.a));
        case OpKind::Destroy:
            return s + (op.a == 0 ? "UnLoadEffect" : op.a == 1 ? "Destroy(1)" : "Destroy(3)");
        case OpKind::UnloadNull:
            return "UnLoadEffect(null)";
        case OpKind::DefProps:
            return op.a ? "ZKZEPTDefProps" : "ZKZEPTDefProps without defaults record";
        case OpKind::SetInt:
            return s + strf("SetParameter(%s, int32 %" PRId64 ")", ctl.c_str(), op.i);
        case OpKind::SetDouble:
            return s + strf("SetParameter(%s, double %s)", ctl.c_str(), num(op.d).c_str());
        case OpKind::SetByte:
            return s + strf("SetParameter(%s, byte %" PRId64 ")", ctl.c_str(), op.i);
        case OpKind::SetText:
            return s + strf("SetParameter(%s, text \"%s\")", ctl.c_str(), textOf(op.seed));
        case OpKind::SetRaw:
            return s + strf("SetParameter(%s, bytes %016" PRIx64 ")", ctl.c_str(), op.seed);
        case OpKind::SetNull:
            return s + strf("SetParameter(%s, null)", ctl.c_str());
        case OpKind::SetFail:
            return s + strf("SetParameter(%s, int32 %" PRId64 ") with allocation %" PRIu64
                            " refused",
                            ctl.c_str(), op.i, op.seed);
        case OpKind::GetNull:
            return s + strf("GetParameter(%s, null)", ctl.c_str());
        case OpKind::Process:
        case OpKind::ProcessBad: {
            std::string pins;
            // Bits 0-1 of op.b choose the input pins, bits 2-3 the output and the bits from 4 on
            // the DOA kind. 52 reads as all pins (0), null output array (1) and DOA per frame (3).
            switch (op.b & 3) {
                case 0:
                    pins = "all pins";
                    break;
                case 1:
                    pins = "null input array";
                    break;
                case 2:
                    pins = "some mic pins absent";
                    break;
                default:
                    pins = "all pins";
                    break;
            }
            static const char* const outs[] = {"output", "null output array", "null output record",
                                               "null output samples"};
            std::string r =
                s + strf("Process(%s samples, %s, %s, %s, seed %" PRIu64, ampName(op.a & 0xFF),
                         pins.c_str(), outs[(op.b >> 2) & 3], doaKindName(op.b >> 4), op.seed);
            if (op.kind == OpKind::ProcessBad)
                r += strf(", bad %s x%u", badName(op.a >> 8), (op.a >> 12) & 3);
            return r + ")";
        }
        case OpKind::Reset:
            return s + "Reset";
        case OpKind::SampleRate:
            return s + strf("OnSampleRateChanged(%" PRId64 ", %d)", op.i,
                            static_cast<std::int32_t>(op.a));
        case OpKind::BlockSize:
            return s + strf("OnBlockSizeChanged(%" PRId64 ", %d)", op.i,
                            static_cast<std::int32_t>(op.a));
        case OpKind::Register:
            return s + "RegisterControls";
        case OpKind::GetName:
            return s + "GetName";
        case OpKind::Reserved:
            return s + strf("Reserved%" PRId32, op.id);
        case OpKind::Events: {
            static const char* const names[] = {"RaiseEvent129", "RaiseEvent130", "SetInputCount",
                                                "SetOutputCount"};
            return s + names[(op.id - 6) & 3];
        }
        case OpKind::PinQuery:
            return s + strf("GetPinInfo/GetPinName(%" PRId32 ", %d%s)", op.id,
                            static_cast<std::int32_t>(op.a), op.b ? ", null buffer" : "");
        default:
            return s + "?";
    }
}

void Figures::add(const Figures& o) {
    instances += o.instances;
    // A peak, not a sum: two runs that held 3 and 5 instances at once give 5.
    maxAlive = std::max(maxAlive, o.maxAlive);
    operations += o.operations;
    calls += o.calls;
    blocks += o.blocks;
    frames += o.frames;
    samples += o.samples;
    refusals += o.refusals;
    moduleAllocations += o.moduleAllocations;
}

namespace {

// ---------------------------------------------------------------------------
// Randomness: a seeded generator, or the bytes of a fuzz input.

class Source {
public:
    virtual ~Source() = default;
    // The one primitive a source has to supply; the helpers below derive ranges, percentages and
    // fractions from it, so seeded runs and fuzz inputs share one generator.
    virtual std::uint32_t bits() = 0;
    // False for a source that has no end; the sequence is then ended by its length.
    virtual bool exhausted() const { return false; }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : bits() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Dividing by 2^32 keeps the result below 1, even for the largest 32-bit value.
    double unit() { return static_cast<double>(bits()) / 4294967296.0; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    std::uint64_t wide() { return (static_cast<std::uint64_t>(bits()) << 32) | bits(); }
    // Entries are equally likely, so a table gives a value more weight by repeating it.
    template <typename T, std::size_t N>
    T pick(const T (&v)[N]) {
        return v[below(N)];
    }
};

// The SplitMix64 generator: the state grows by a fixed odd step and the output is a mix of it, so
// the same seed gives the same numbers. The runner also uses it to expand op.seed into samples and
// arguments, which makes an operation repeatable without storing its data.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 up to but not
    // including 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

class Prng : public Source {
public:
    explicit Prng(std::uint64_t seed) : mix_(seed) {}
    std::uint32_t bits() override { return static_cast<std::uint32_t>(mix_.next() >> 32); }

private:
    SplitMix mix_;
};

// Reads a fuzz input four bytes at a time, first byte highest, and delivers zeros after the end:
// the remaining bytes 01 02 give 0x01020000. An operation begun near the end is thus still
// completed, and exhausted() stops the next one. The data is not copied and must outlive the
// source.
class ByteSource : public Source {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t bits() override {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            v = (v << 8) | (pos_ < size_ ? data_[pos_] : 0u);
            ++pos_;
        }
        return v;
    }
    bool exhausted() const override { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// The model: what the controls' rules make of the operations so far.

struct Expect {
    // Entries are written with positional braces, such as {HOST_SET_PIN_INFO, i, true, type,
    // size}, so the order of the members is part of how they are used.
    std::int32_t code = 0;
    std::int64_t a = 0;
    bool pin = false;           // codes 6 and 8 carry a PinInfo
    std::int32_t pinType = -1;  // code 6: expected type, -1: any
    std::int32_t size = 0;      // code 6: both sizes
    bool state = false;         // code 30 carries a ControlState
    std::uint8_t enabled = 0;
    std::int32_t stateId = 0;
};
using Expects = std::vector<Expect>;

// A stretch of one output block between frame boundaries, with what its samples must satisfy. A
// false flag demands nothing, since bad input may or may not show.
struct Segment {
    std::int32_t pos, count;
    bool mustFinite, mustZero;
};

// A NaN passes through, as both comparisons are false; the callers in Model sort it out
// beforehand.
template <typename T>
T clampTo(T v, T lo, T hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

std::int32_t powerOfTwoAtLeast(std::int32_t v) {
    // Doubles from 1, so 1025 gives 2048 and anything up to 1 gives 1. Callers clamp to 8192
    // first, which keeps the doubling from overflowing.
    std::int32_t n = 1;
    while (n < v) n *= 2;
    return n;
}

// Predicts the state of an instance from the operations alone, without asking the module. The
// methods that change settings take a list for the host calls the change must cause; the generator
// passes null and gets just the state. The initial values are those of a new instance before
// create() fills in what depends on block size and sample rate.
struct Model {
    std::int32_t blockSize = 0, sampleRate = 0, numMics = 4, fftLength = 1024;
    std::uint8_t structure = 0, userDoaEnabled = 0;
    double micDistance = 0.01, spacingLimit = 0, currentDoa = 0, userDoa = 0, deltaDoa = 1;
    double reservedLevel = 0, sourceDistance = 1;
    std::int32_t amplitude = 1, field = 0, framesPerBlock = 0, frameIndex = 0, source = 1;
    // Input samples gathered for the frame in progress; they carry over from one block to the
    // next.
    std::int32_t frameFill = 0;
    // nearOn and userOn remember which enable state the host was last asked for, so a request is
    // expected on a change and not on a repetition.
    std::uint8_t doaPresent = 1, nearOn = 0, userOn = 0;
    // Whether the output buffer / the previous / the current frame may hold
    // non-finite (bad) or non-zero (nz) values.
    bool outBad = false, prevBad = false, curBad = false;
    bool outNZ = false, prevNZ = false, curNZ = false;
    // Cleared by the first frame whose output may be non-zero; until then the SNR has to read
    // exactly 0.
    bool snrZero = true;

    // Starts from a blank Model, so nothing of an earlier instance in the slot remains. The
    // divisor 1024 is the default frame length: a block of 3000 gives 2 frames, one of 512 gives
    // 0. A rate of 0 makes spacingLimit infinite by floating-point division.
    void create(std::int32_t block, std::int32_t rate) {
        *this = Model{};
        blockSize = block;
        sampleRate = rate;
        spacingLimit = 687.4 / static_cast<double>(rate);
        framesPerBlock = block / 1024;
    }

    std::int32_t micPins() const { return structure == 1 ? 1 : numMics; }
    // The DOA pin follows the last microphone pin, so its index equals the number of microphone
    // pins.
    std::int32_t doaPin() const { return structure == 1 ? 1 : numMics; }
    // Four values per whole frame in a block: 4096 samples at frame length 1024 make 16 values, a
    // block shorter than a frame makes 0.
    std::int32_t doaValues() const { return times(framesPerBlock, DOA_SOURCES); }
    std::int32_t serialValues() const { return times(numMics, blockSize); }

    void layout(Expects* out) const {
        if (out == nullptr) return;
        // The list is compared by position, so it follows the order of the announcements: count,
        // microphone pins from 0 upward, DOA pin. Four parallel microphones make six entries, the
        // serial form three. Any structure byte other than 1 is laid out as parallel.
        if (structure == 1) {
            out->push_back({HOST_SET_INPUT_COUNT, 2});
            out->push_back({HOST_SET_PIN_INFO, 0, true, PIN_TYPE_SIZED, serialValues()});
        } else {
            out->push_back({HOST_SET_INPUT_COUNT, numMics + 1});
            for (std::int32_t i = 0; i < numMics; ++i)
                out->push_back({HOST_SET_PIN_INFO, i, true, PIN_TYPE_BLOCK, blockSize});
        }
        out->push_back({HOST_SET_PIN_INFO, doaPin(), true, PIN_TYPE_SIZED, doaValues()});
    }

    void resizeDoaPin(Expects* out) const {
        if (out == nullptr) return;
        // The present record is asked for first and then written back with a new size, so two
        // calls are due in this order.
        out->push_back({HOST_GET_PIN_INFO, doaPin(), true});
        out->push_back({HOST_SET_PIN_INFO, doaPin(), true, PIN_TYPE_SIZED, doaValues()});
    }

    static void announce(Expects* out, std::int32_t id) {
        if (out != nullptr) out->push_back({HOST_CONTROL_CHANGED, id});
    }
    static void stateRequest(Expects* out, std::int32_t id, std::uint8_t enabled) {
        if (out != nullptr) {
            Expect e{HOST_SET_CONTROL_STATE, 2};
            e.state = true;
            e.enabled = enabled;
            e.stateId = id;
            out->push_back(e);
        }
    }

    void setDoubleControl(Expects* out, std::int32_t id, double& field_, double v, double lo,
                          double hi) {
        // Compared with the stored value before clamping. Setting 200 twice where 100 is the limit
        // stores 100 and announces both times, because 200 still differs from 100. NaN must be
        // kept out by the caller, since it would be stored.
        if (v == field_) return;
        field_ = clampTo(v, lo, hi);
        announce(out, id);
    }
    void setIntControl(Expects* out, std::int32_t id, std::int32_t& field_, std::int32_t v,
                       std::int32_t lo, std::int32_t hi) {
        if (v == field_) return;
        field_ = clampTo(v, lo, hi);
        announce(out, id);
    }

    // Whether SetParameter(id, value) may acquire memory: only a change of
    // the microphone count or the frame length.
    bool reallocates(std::int32_t id, const std::uint8_t* value) const {
        if (value == nullptr) return false;
        std::int32_t v;
        std::memcpy(&v, value, 4);
        // Unclamped, as in set(): asking for 600 microphones while 500 are held counts as a change
        // and may allocate.
        if (id == 0) return v != numMics;
        if (id == 8) return v != fftLength;
        return false;
    }

    // SetParameter(id, value); refused: the reallocation ran out of memory.
    void set(std::int32_t id, const std::uint8_t* value, bool refused, Expects* out) {
        if (value == nullptr) return;
        // All three readings are taken whatever the control's type is, so value must have at least
        // eight bytes behind it.
        std::int32_t iv;
        double dv;
        std::uint8_t bv = value[0];
        std::memcpy(&iv, value, 4);
        std::memcpy(&dv, value, 8);
        switch (id) {
            case 0:
                if (iv != numMics) {
                    // A refused change keeps the old count and layout, yet the control is
                    // announced all the same. outBad and outNZ are not cleared here, unlike for
                    // the frame length, so output still waiting may carry bad or non-zero samples.
                    if (!refused) {
                        numMics = clampTo(iv, 1, 500);
                        prevBad = curBad = prevNZ = curNZ = false;  // buffers rebuilt with zeros
                        layout(out);
                    }
                    announce(out, 0);
                }
                return;
            case 1:
                if (bv == structure) return;
                structure = bv;
                // The announcement comes before the layout, the other way round than for control
                // 0; expectCalls() compares positions, so the order counts.
                announce(out, 1);
                layout(out);
                return;
            case 2:
                if (!std::isnan(dv)) setDoubleControl(out, 2, micDistance, dv, 0.0, 100.0);
                return;
            case 5:
                if (std::isnan(dv)) return;
                // Accepted just while the switch holds exactly 1; otherwise the value is dropped
                // without a call. 45 degrees is stored as 45 and steers to 0.7854 radians.
                if (dv != userDoa && userDoaEnabled == 1) {
                    userDoa = clampTo(dv, -90.0, 90.0);
                    currentDoa = userDoa * PI / 180.0;
                    announce(out, 5);
                }
                return;
            case 6:
                userDoaEnabled = bv;
                announce(out, 6);
                // Taken over even when the switch goes off, so the direction stays at the user's
                // value until a DOA row or a reset replaces it.
                currentDoa = userDoa * PI / 180.0;
                // Just 1 enables control 5. A byte such as 2 does not, yet it also keeps
                // frameStep() from reading the DOA table, because that tests for 0.
                if (bv == 1 && userOn == 0) {
                    userOn = 1;
                    stateRequest(out, 5, 1);
                } else if (bv != 1 && userOn != 0) {
                    userOn = 0;
                    stateRequest(out, 5, 0);
                }
                return;
            case 7:
                setIntControl(out, 7, amplitude, iv, 0, 1);
                return;
            case 8:
                if (iv != fftLength) {
                    if (!refused) {
                        // Clamped first, then rounded up: 1025 becomes 2048, 0 becomes 16 and 8193
                        // becomes 8192. With framesPerBlock changed, the DOA pin needs a new size,
                        // and the gathered frames start over.
                        fftLength = powerOfTwoAtLeast(clampTo(iv, 16, 8192));
                        framesPerBlock = blockSize / fftLength;
                        resizeDoaPin(out);
                        frameIndex = 0;
                        frameFill = 0;
                        outBad = prevBad = curBad = outNZ = prevNZ = curNZ = false;
                    }
                    announce(out, 8);
                }
                return;
            case 9:
                if (iv != field) {
                    field = clampTo(iv, 0, 1);
                    // The state request precedes the announcement, and is due when nearOn changes.
                    // Writing 5 while field is 1 clamps to 1 and causes the announcement alone.
                    if (field == 1 && nearOn == 0) {
                        nearOn = 1;
                        stateRequest(out, 12, 1);
                    } else if (field == 0 && nearOn != 0) {
                        nearOn = 0;
                        stateRequest(out, 12, 0);
                    }
                    announce(out, 9);
                }
                return;
            case 10:
                if (!std::isnan(dv)) setDoubleControl(out, 10, reservedLevel, dv, 0.0, 1.0);
                return;
            case 11:
                if (!std::isnan(dv)) setDoubleControl(out, 11, deltaDoa, dv, 0.1, 90.0);
                return;
            case 12:
                // Ignored while the field control is 0, the state in which control 12 is disabled.
                if (!std::isnan(dv) && field == 1)
                    setDoubleControl(out, 12, sourceDistance, dv, 0.01, 3.0);
                return;
            case 16:
                setIntControl(out, 16, source, iv, 1, DOA_SOURCES);
                return;
            default:
                return;
        }
    }

    void onSampleRate(std::int32_t rate, std::int32_t flag, Expects* out) {
        if (flag != 1 || rate == sampleRate) return;
        sampleRate = rate;
        // The limit shown by control 3 follows from the rate, which is why that control is
        // announced.
        spacingLimit = 687.4 / static_cast<double>(rate);
        announce(out, 3);
    }

    void onBlockSize(std::int32_t size, std::int32_t flag, Expects* out) {
        // Another flag or an unchanged size causes no call. The DOA pin is resized first, then the
        // serial pin. Parallel microphone pins are not announced again, and samples already
        // gathered in frameFill stay.
        if (flag != 1 || size == blockSize) return;
        blockSize = size;
        framesPerBlock = size / fftLength;
        resizeDoaPin(out);
        if (structure == 1 && out != nullptr) {
            out->push_back({HOST_GET_PIN_INFO, 0, true});
            out->push_back({HOST_SET_PIN_INFO, 0, true, PIN_TYPE_SIZED, serialValues()});
        }
    }

    void reset() {
        frameFill = 0;
        outBad = prevBad = curBad = outNZ = prevNZ = curNZ = false;
        // With the switch at 0 the direction goes back to 0; a user direction and the control
        // values outlast a reset.
        if (userDoaEnabled == 0) currentDoa = 0;
        frameIndex = 0;
        snrZero = true;
    }

    // One Process call: the segments of output written and what they must
    // hold. flags(pos, count) tells whether that stretch of input holds bad
    // or non-zero samples; table is the DOA pin's samples (null: absent).
    template <typename Flags>
    std::uint64_t process(const double* table, Flags&& flags, std::vector<Segment>& segments) {
        segments.clear();
        std::uint64_t frames = 0;
        // An empty or negative block writes no output and leaves the frame in progress as it is.
        if (blockSize <= 0) return 0;
        std::int32_t pos = 0;
        while (pos < blockSize) {
            // Ends at the frame or at the block, whichever comes first. With frame length 1024,
            // 1000 samples gathered and a block of 100, the segments are 24 and 76 samples long,
            // and the first completes a frame.
            const std::int32_t count = std::min(fftLength - frameFill, blockSize - pos);
            // Recorded before the input of this stretch is looked at: the samples written here
            // come from frames finished earlier, so new bad input cannot excuse them.
            segments.push_back({pos, count, !outBad, !outNZ});
            const std::pair<bool, bool> f = flags(pos, count);
            curBad = curBad || f.first;
            curNZ = curNZ || f.second;
            pos += count;
            frameFill += count;
            if (frameFill == fftLength) {
                frameFill = 0;
                frameStep(table);
                ++frames;
            }
        }
        return frames;
    }

    void frameStep(const double* table) {
        if (userDoaEnabled == 0) {
            if (table == nullptr) {
                doaPresent = 0;
            } else {
                doaPresent = 1;
                // Frame 2 with source 3 reads table[4 * 2 + 2], entry 10. The range tests keep the
                // index within the rows of the block.
                if (frameIndex >= 0 && frameIndex < framesPerBlock && source >= 1 &&
                    source <= DOA_SOURCES) {
                    const double v = table[static_cast<std::size_t>(DOA_SOURCES) *
                                               static_cast<std::size_t>(frameIndex) +
                                           static_cast<std::size_t>(source - 1)];
                    // A NaN or infinite entry is skipped and the last direction kept.
                    if (std::isfinite(v)) currentDoa = v / 180.0 * PI;
                }
            }
        }
        // Output depends on the current input frame and the one before it. A single bad frame
        // therefore sets outBad for its own step and the next, and the step after that clears it.
        // The order matters: prevBad must be used before it is overwritten.
        outBad = prevBad || curBad;
        prevBad = curBad;
        curBad = false;
        outNZ = prevNZ || curNZ;
        prevNZ = curNZ;
        curNZ = false;
        if (outNZ) snrZero = false;
        frameIndex += 1;
        // Also covers framesPerBlock 0, where the index returns to 0 after every frame.
        if (frameIndex >= framesPerBlock) frameIndex = 0;
    }

    std::string doaText() const {
        char text[VALUE_BUFFER];
        // The notice appears when the table was absent and the user switch is 0. A direction of a
        // quarter pi reads "45.0 [deg]".
        if (doaPresent != 0 || userDoaEnabled != 0)
            std::snprintf(text, sizeof text, "%.1f [deg]", currentDoa * 180.0 / PI);
        else
            std::snprintf(text, sizeof text, "No Input DOA Information");
        return text;
    }

    // writes tells whether the module touches the buffer at all, which differs from writing an
    // empty text. Input pins have no lower bound: with structure 0, pin -1 is named "Mic[-1]", and
    // pins from numMics upward get the DOA text.
    std::string pinName(std::int32_t pin, std::int32_t direction, bool& writes) const {
        writes = true;
        char text[128];
        if (direction == 1) {
            writes = pin == 0;
            return writes ? "Output" : "";
        }
        if (direction != 0) {
            writes = false;
            return "";
        }
        if (structure == 0 && pin < numMics)
            std::snprintf(text, sizeof text, "Mic[%d]", static_cast<int>(pin));
        else if (structure != 0 && pin == 0)
            std::snprintf(text, sizeof text, "All Mic");
        else
            std::snprintf(text, sizeof text, "DOA (%d sources X %d frames)", DOA_SOURCES,
                          static_cast<int>(framesPerBlock));
        return text;
    }
};

// ---------------------------------------------------------------------------
// The generator

// The registered controls, in registration order.
struct ControlSpec {
    std::int32_t id;
    const char* label;
    std::int32_t type, size;
    std::uint8_t enabled, readOnly;
    // Expected as the first argument of the HOST_ADD_CONTROL call, not as part of the descriptor.
    std::int32_t settingFlag;
    std::int32_t extra;  // 0 none, else the extra record's kind
    double maximum, minimum;
    const char* text1;  // first option / on text / caption
    const char* text2;  // second option / off text
    std::int32_t value1, value2;
};
// The order is part of the check, since registerControls() compares entry k with host call k.
// Columns that a kind of extra does not use hold 0 or null and are not compared.
constexpr ControlSpec CONTROLS[] = {
    {14, "SNR [dB]", 7, 8, 0, 1, 0, 0, 0, 0, nullptr, nullptr, 0, 0},
    {13, "Manual Update Beamforming Weights", 9, 1, 1, 0, 0, EXTRA_BUTTON, 0, 0,
     "Update Beamforming", nullptr, 100, 0},
    {12, "Source Distance (Near-Filed) [m]", 7, 8, 0, 0, 1, EXTRA_RANGE, 3.0, 0.0, nullptr, nullptr,
     0, 0},
    {9, "Field", 4, 4, 1, 0, 1, EXTRA_OPTION_LIST, 0, 0, "Far-Field", "Near-Field", 0, 1},
    {11, "Delta DOA [deg]", 7, 8, 1, 0, 1, EXTRA_RANGE, 90.0, 0.0, nullptr, nullptr, 0, 0},
    {7, "Frequency Amplitude", 4, 4, 1, 0, 1, EXTRA_OPTION_LIST, 0, 0, "Sinc Profile",
     "Constant Amplitude (Delay and Sum)", 1, 0},
    {8, "FFT length", 4, 4, 1, 0, 1, 0, 0, 0, nullptr, nullptr, 0, 0},
    {16, "Current Source [1..4]", 4, 4, 1, 0, 1, EXTRA_RANGE, 4.0, 1.0, nullptr, nullptr, 0, 0},
    {5, "User DOA [deg]", 7, 8, 0, 0, 1, EXTRA_RANGE, 90.0, -90.0, nullptr, nullptr, 0, 0},
    {6, "User DOA", 9, 1, 1, 0, 1, EXTRA_TOGGLE, 0, 0, "Enable", "Disable", 0, 0},
    {4, "Current Direction of Arrival", 8, 512, 0, 1, 0, 0, 0, 0, nullptr, nullptr, 0, 0},
    {2, "Mic Distance [m]", 7, 8, 1, 0, 1, 0, 0, 0, nullptr, nullptr, 0, 0},
    {0, "Num Mic", 4, 4, 1, 0, 1, 0, 0, 0, nullptr, nullptr, 0, 0},
    {1, "Input structure", 9, 1, 1, 0, 1, EXTRA_TOGGLE, 0, 0, "Serial", "Parallel", 0, 0},
};

double randomDouble(Source& src, double lo, double hi) {
    // Ten of the sixteen cases are edge values: the limits, a little outside them, infinities,
    // NaN, the largest doubles, signed zeros, subnormals and 1e300. The other six draw evenly
    // between lo and hi.
    switch (src.below(16)) {
        case 0:
            return lo;
        case 1:
            return hi;
        case 2:
            return lo - src.uniform(1e-9, 10.0);
        case 3:
            return hi + src.uniform(1e-9, 10.0);
        case 4:
            return src.chance(50) ? INF : -INF;
        case 5:
            return NaN;
        case 6:
            return src.chance(50) ? -DMAX : DMAX;
        case 7:
            return src.chance(50) ? -0.0 : 0.0;
        case 8:
            return src.chance(50) ? 5e-324 : -1e-310;
        case 9:
            return src.chance(50) ? 1e300 : -1e300;
        default:
            return src.uniform(lo, hi);
    }
}

// Builds sequences without touching a module. Each operation is drawn with regard to the predicted
// Model of its slot and then applied to it, so the next draw knows which slots are alive and how
// large they are.
class Generator {
public:
    Generator(Source& src, const Profile& profile) : src_(src), p_(profile) {}

    Sequence run(std::size_t ops) {
        Sequence out;
        // The extra 24 hold the 18 operations of largest(), which are added even if ops is
        // smaller.
        out.reserve(ops + 24);
        if (p_.largest) largest(out);
        while (out.size() < ops && !src_.exhausted()) out.push_back(next());
        return out;
    }

    // Measures length in audio instead of operations: a Process adds the block size its slot has
    // at that moment, and the loop ends once the requested samples are reached. nextSoak() keeps
    // block sizes above 0, without which the count would stand still.
    Sequence soak(std::int64_t samples) {
        Sequence out;
        std::int64_t delivered = 0;
        while (delivered < samples) {
            out.push_back(next());
            const Op& op = out.back();
            if (op.kind == OpKind::Process || op.kind == OpKind::ProcessBad)
                delivered += std::max(slots_[op.slot].m.blockSize, 0);
        }
        return out;
    }

private:
    struct Predicted {
        bool alive = false;
        Model m;
    };

    std::int32_t aliveCount() const {
        std::int32_t n = 0;
        for (int s = 0; s < p_.slots; ++s) n += slots_[s].alive ? 1 : 0;
        return n;
    }
    // Answers -1 if no slot is in the wanted state; the callers make sure beforehand that there is
    // one.
    int pickSlot(bool alive) {
        int candidates[MAX_SLOTS];
        int n = 0;
        for (int s = 0; s < p_.slots; ++s)
            if (slots_[s].alive == alive) candidates[n++] = s;
        return n == 0 ? -1 : candidates[src_.below(static_cast<std::uint32_t>(n))];
    }

    // Bounds the products as well as the single sizes, because many microphones and a long block
    // may each be fine alone but costly together. A negative block counts as 0.
    bool micsFit(std::int32_t mics, std::int32_t fft, std::int32_t block) const {
        return mics <= p_.maxMics && fft <= p_.maxFft &&
               static_cast<std::int64_t>(mics) * std::max(block, 0) <= p_.maxBlockWork &&
               static_cast<std::int64_t>(mics) * fft <= 8 * p_.maxDesignWork;
    }

    std::int32_t blockSizeFor(const Model& m) {
        static constexpr std::int32_t sizes[] = {
            1,   2,   3,    7,    15,   16,   17,   63,   64,   100,  127,  128,  256,   441,
            480, 512, 1000, 1023, 1024, 1025, 2048, 2049, 3000, 4096, 4097, 8192, 16384, 32768};
        // Twelve draws, then 64 as a way out, so a tight profile cannot make this loop for ever.
        // About 3 percent of the draws are turned into 0 and 1 percent into a size from -2999 to
        // 0.
        for (int attempt = 0; attempt < 12; ++attempt) {
            std::int32_t b = src_.pick(sizes);
            if (src_.chance(3)) b = 0;
            if (src_.chance(1)) b = -static_cast<std::int32_t>(src_.below(3000));
            if (b <= p_.maxBlock && micsFit(m.numMics, m.fftLength, b)) return b;
        }
        return 64;
    }

    std::int32_t flagValue() {
        // 80 percent give 1, the value the model acts on; 15 percent give 0 and 5 percent
        // something else.
        if (src_.chance(80)) return 1;
        if (src_.chance(75)) return 0;
        static constexpr std::int32_t others[] = {2, -1, 255, IMIN};
        return src_.pick(others);
    }

    Op create(int slot, bool fail) {
        Op op;
        op.kind = fail ? OpKind::CreateFail : OpKind::Create;
        op.slot = static_cast<std::uint8_t>(slot);
        Model probe;
        probe.create(0, 48000);
        op.i = blockSizeFor(probe);
        static constexpr std::int32_t rates[] = {8000,  11025, 16000,  22050, 32000, 44100,  48000,
                                                 48000, 96000, 192000, 1,     0,     -48000, IMAX};
        // The first ten rates are ordinary ones and are used alone nine times out of ten; the odd
        // ones behind them, such as 0 and IMAX, come up when the whole table is drawn from, so a
        // new rate has to go on the right side of this split.
        op.a =
            static_cast<std::uint32_t>(src_.chance(90) ? rates[src_.below(10)] : src_.pick(rates));
        // A soak starts from a fixed block size and rate and without a refusal, whatever was drawn
        // above.
        if (p_.soak) {
            op.kind = OpKind::Create;
            op.i = 1024;
            op.a = static_cast<std::uint32_t>(p_.soakRate);
        }
        static constexpr std::uint32_t formats[] = {0, 1, 2, 3, 2, 1};
        static constexpr std::int8_t answers[] = {0, 0, 0, 1, -1, 7};
        // The cast to uint8_t keeps a negative answer within its byte: -1 becomes 0xFF00 after the
        // shift instead of setting the upper bits too.
        op.b = src_.pick(formats) |
               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(src_.pick(answers))) << 8);
        // Construction allocates some twenty blocks: the refusal always hits.
        op.seed = fail ? 1 + src_.below(16) : src_.wide();
        return op;
    }

    // A control change the run's sizes allow.
    Op setParameter(int slot, const Model& m) {
        Op op;
        op.slot = static_cast<std::uint8_t>(slot);
        static constexpr std::int32_t ids[] = {0,  0,  1, 1, 2,  2,  5,  5,  6,    6,   7,
                                               8,  8,  8, 9, 9,  10, 11, 11, 12,   12,  13,
                                               16, 16, 3, 4, 14, 15, -1, 17, 1000, IMIN};
        op.id = src_.pick(ids);
        // Four of forty draws are special: a null value, a null read, a text or raw bytes. The
        // rest go on to a typed value.
        switch (src_.below(40)) {
            case 0:
                op.kind = OpKind::SetNull;
                return op;
            case 1:
                op.kind = OpKind::GetNull;
                return op;
            // Raw bytes and texts read as a count or a length would ask for
            // sizes the profile may not allow.
            case 2:
                op.kind = OpKind::SetText;
                op.seed = src_.below(7);
                if (op.id == 0 || op.id == 8) op.id = 4;
                return op;
            case 3:
                op.kind = OpKind::SetRaw;
                op.seed = src_.wide();
                if (op.id == 0 || op.id == 8) op.id = 2;
                return op;
            default:
                break;
        }
        if (op.id == 0 || op.id == 8) {
            op.kind = p_.failures && src_.chance(15) ? OpKind::SetFail : OpKind::SetInt;
            // Tells which allocation of the reconfiguration is refused, 1 to 12. If fewer happen,
            // the runner treats the change as carried out.
            if (op.kind == OpKind::SetFail) op.seed = 1 + src_.below(12);
            op.i = op.id == 0 ? micsValue(m) : fftValue(m);
            return op;
        }
        switch (valueKind(op.id)) {
            case 'i': {
                op.kind = OpKind::SetInt;
                static constexpr std::int32_t values[] = {0, 1, 1,  0,   2,    3,
                                                          4, 5, -1, 100, IMAX, IMIN};
                op.i = src_.pick(values);
                return op;
            }
            case 'b': {
                op.kind = OpKind::SetByte;
                static constexpr std::uint8_t values[] = {0, 1, 1, 0, 1, 2, 255, 3, 100};
                op.i = src_.pick(values);
                return op;
            }
            case 'd': {
                op.kind = OpKind::SetDouble;
                switch (op.id) {
                    case 2:
                        // The upper bound is 0.2 in 80 percent of the draws and the control's
                        // limit 100 in the others.
                        op.d = randomDouble(src_, 0.0, src_.chance(80) ? 0.2 : 100.0);
                        break;
                    case 5:
                        op.d = randomDouble(src_, -90.0, 90.0);
                        break;
                    case 10:
                        op.d = randomDouble(src_, 0.0, 1.0);
                        break;
                    case 11:
                        op.d = randomDouble(src_, 0.1, 90.0);
                        break;
                    case 12:
                        op.d = randomDouble(src_, 0.01, 3.0);
                        break;
                    default:
                        op.d = randomDouble(src_, -1.0, 1.0);
                        break;
                }
                return op;
            }
            default: {
                // Displays and unknown identifiers, in any type.
                op.kind = src_.chance(50) ? OpKind::SetDouble : OpKind::SetInt;
                op.d = randomDouble(src_, -1.0, 1.0);
                op.i = src_.chance(50) ? 1 : IMAX;
                return op;
            }
        }
    }

    std::int64_t micsValue(const Model& m) {
        static constexpr std::int32_t values[] = {1,   2,  3,  4,     5,   6,   7,    8,   13,
                                                  16,  31, 32, 64,    100, 128, 255,  256, 499,
                                                  500, 0,  -1, -1000, 501, 600, IMAX, IMIN};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::int32_t v = src_.pick(values);
            // The clamped count is what has to fit, but the raw one is returned: 600 is judged as
            // 500 and sent as 600, so the module has to clamp it itself.
            if (micsFit(clampTo(v, 1, 500), m.fftLength, m.blockSize)) return v;
        }
        return 1 + src_.below(4);
    }

    std::int64_t fftValue(const Model& m) {
        static constexpr std::int32_t values[] = {16,   17,  20,   32,   64,   100,   128,  255,
                                                  256,  512, 1000, 1024, 1025, 2048,  4096, 4097,
                                                  8192, 0,   5,    -1,   8193, 10000, IMAX, IMIN};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::int32_t v = src_.pick(values);
            // Judged by the length the module has to settle on: 1025 must fit as 2048. The
            // fallback below gives 16, 32, 64 or 128.
            if (micsFit(m.numMics, powerOfTwoAtLeast(clampTo(v, 16, 8192)), m.blockSize)) return v;
        }
        return 16 << src_.below(4);
    }

    Op process(int slot, const Model& m, bool bad) {
        Op op;
        op.kind = bad ? OpKind::ProcessBad : OpKind::Process;
        op.slot = static_cast<std::uint8_t>(slot);
        op.seed = src_.wide();
        static constexpr std::uint32_t amps[] = {0, 1, 2, 3, 4, 4, 4, 5, 6, 7, 8, 8, 4, 0, 9};
        op.a = src_.pick(amps);
        // Bits 0-7 of op.a hold the amplitude class, bits 8-11 the bad value and bits 12-13 how it
        // is spread.
        if (bad) op.a |= (src_.below(7) << 8) | (src_.below(4) << 12);
        std::uint32_t pins = src_.chance(85) ? 0 : 1 + src_.below(2);
        std::uint32_t out = src_.chance(90) ? 0 : 1 + src_.below(3);
        std::uint32_t doa = src_.below(8);
        // The direction changes every frame only where redesigns stay cheap.
        if (static_cast<std::int64_t>(m.numMics) * m.fftLength > p_.maxDesignWork &&
            (doa == 3 || doa == 4 || doa == 5 || doa == 7))
            doa = src_.chance(50) ? 2 : 0;
        // Pins 2, output 1 and DOA kind 3 pack to 2 + 4 + 48 = 54.
        op.b = pins | (out << 2) | (doa << 4);
        return op;
    }

    // The largest instance the controls allow, in both input structures and
    // at two block sizes, a few frames each, then back down to the smallest.
    void largest(Sequence& out) {
        // Uses slot 0 and expects it empty, so run() calls largest() before any other operation is
        // drawn. Applying each operation keeps the prediction in step with the list.
        auto add = [&](Op op) {
            op.slot = 0;
            apply(op);
            out.push_back(op);
        };
        auto set = [&](std::int32_t id, std::int64_t v, OpKind kind = OpKind::SetInt) {
            Op op;
            op.kind = kind;
            op.id = id;
            op.i = v;
            add(op);
        };
        auto block = [&](std::uint32_t amp, std::uint32_t doa) {
            Op op;
            op.kind = OpKind::Process;
            op.seed = src_.wide();
            // The low four bits of op.b stay 0, so all pins and the output are present.
            op.a = amp;
            op.b = doa << 4;
            add(op);
        };
        Op create;
        create.kind = OpKind::Create;
        create.i = 8192;
        create.a = 48000;
        create.b = 1;
        create.seed = src_.wide();
        add(create);
        set(CtrlNumMic, 500);
        set(CtrlFftLength, 8192);
        block(8, 2);
        block(8, 0);
        block(4, 6);
        set(CtrlInputStructure, 1, OpKind::SetByte);
        block(8, 2);
        block(0, 0);
        Op bigger;
        bigger.kind = OpKind::BlockSize;
        // Two frames of 8192 per block; with 500 serial microphones the pin holds 8192000 values.
        bigger.i = 16384;
        bigger.a = 1;
        add(bigger);
        block(8, 3);
        set(CtrlFftLength, 16);
        // Now 16384 / 16 = 1024 frames per block, so the DOA pin holds 4096 values.
        block(8, 3);
        set(CtrlNumMic, 1);
        set(CtrlInputStructure, 0, OpKind::SetByte);
        block(4, 3);
        set(CtrlNumMic, 600);
        // The 600 asked for above is clamped to 500 microphones, this time in parallel with frames
        // of 16.
        block(4, 2);
    }

    // The soak: mostly blocks of audio, and every few blocks a change of a
    // control, of the block size, or a Reset; the rate stays.
    Op nextSoak() {
        Op op;
        if (aliveCount() == 0) return create(pickSlot(false), false);
        const int s = pickSlot(true);
        Model& m = slots_[s].m;
        const std::uint32_t roll = src_.below(1000);
        // Out of 1000: 780 ordinary blocks, 5 with bad samples, 45 block sizes, 15 resets, 5
        // sample rates and 150 control changes.
        if (roll < 780) {
            op = process(s, m, false);
            static constexpr std::uint32_t amps[] = {8, 8, 8, 4, 4, 3, 0, 5};
            op.a = src_.pick(amps);
        } else if (roll < 785) {
            op = process(s, m, true);
        } else if (roll < 830) {
            op.kind = OpKind::BlockSize;
            op.slot = static_cast<std::uint8_t>(s);
            op.i = blockSizeFor(m);
            // A block size of 0 would deliver no samples and bring soak() to a halt.
            if (op.i <= 0) op.i = 512;
            op.a = 1;
        } else if (roll < 845) {
            op.kind = OpKind::Reset;
            op.slot = static_cast<std::uint8_t>(s);
        } else if (roll < 850) {
            op.kind = OpKind::SampleRate;
            op.slot = static_cast<std::uint8_t>(s);
            // The rate stays in both cases: the current rate is sent with flag 1, which changes
            // nothing, or 44100 with flag 0, which the module has to ignore.
            op.i = src_.chance(50) ? m.sampleRate : 44100;
            op.a = op.i == m.sampleRate ? 1 : 0;
        } else {
            op = setParameter(s, m);
        }
        return op;
    }

    Op next() {
        if (p_.soak) {
            const Op op = nextSoak();
            apply(op);
            return op;
        }
        const int alive = aliveCount();
        const int free = p_.slots - alive;
        Op op;
        // With no instance alive a creation is forced, because most other operations would be
        // skipped.
        if (alive == 0) {
            op = create(pickSlot(false), p_.failures && src_.chance(10));
        } else {
            const int s = pickSlot(true);
            Model& m = slots_[s].m;
            const bool lifecycle = p_.slots > 4;
            const std::uint32_t roll = src_.below(1000);
            // A profile with more than four slots shifts the weights to creating and destroying:
            // 15 and 13 percent instead of 3 and 2. When no slot is free, a roll meant for
            // creation falls through and destroys an instance.
            if (roll < (lifecycle ? 150u : 30u) && free > 0) {
                op = create(pickSlot(false), p_.failures && src_.chance(15));
            } else if (roll < (lifecycle ? 280u : 50u)) {
                op.kind = OpKind::Destroy;
                op.slot = static_cast<std::uint8_t>(s);
                op.a = src_.below(3);
            } else if (roll < 60) {
                op.kind = src_.chance(50) ? OpKind::UnloadNull : OpKind::DefProps;
                op.a = src_.below(2);
            } else if (roll < 420) {
                op = process(s, m, false);
            } else if (roll < 440) {
                op = process(s, m, true);
            } else if (roll < 470) {
                op.kind = OpKind::Reset;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 500) {
                op.kind = OpKind::SampleRate;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t rates[] = {8000,  16000, 22050, 44100, 48000,
                                                         96000, 1,     0,     -1,    IMAX};
                op.i = src_.chance(30) ? m.sampleRate : src_.pick(rates);
                op.a = static_cast<std::uint32_t>(flagValue());
            } else if (roll < 550) {
                op.kind = OpKind::BlockSize;
                op.slot = static_cast<std::uint8_t>(s);
                op.i = src_.chance(15) ? m.blockSize : blockSizeFor(m);
                op.a = static_cast<std::uint32_t>(flagValue());
            } else if (roll < 560) {
                op.kind = OpKind::Register;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 570) {
                op.kind = OpKind::GetName;
                op.slot = static_cast<std::uint8_t>(s);
            } else if (roll < 580) {
                op.kind = OpKind::Reserved;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t which[] = {4, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24};
                op.id = src_.pick(which);
                op.seed = src_.wide();
            } else if (roll < 590) {
                op.kind = OpKind::Events;
                op.slot = static_cast<std::uint8_t>(s);
                op.id = 6 + static_cast<std::int32_t>(src_.below(4));
                op.seed = src_.wide();
            } else if (roll < 620) {
                op.kind = OpKind::PinQuery;
                op.slot = static_cast<std::uint8_t>(s);
                static constexpr std::int32_t pins[] = {0,  1,    2,    3,   4,   5,
                                                        -1, IMIN, IMAX, 499, 500, 501};
                // Half the draws fall on an existing pin or up to two behind the DOA pin; the
                // others take an index from the table.
                op.id = src_.chance(50) ? static_cast<std::int32_t>(src_.below(
                                              static_cast<std::uint32_t>(m.micPins() + 3)))
                                        : src_.pick(pins);
                static constexpr std::int32_t dirs[] = {0, 0, 1, 1, 2, -1, IMAX};
                op.a = static_cast<std::uint32_t>(src_.pick(dirs));
                op.b = src_.chance(5) ? 1 : 0;
            } else {
                op = setParameter(s, m);
            }
        }
        // Applied after the draw, as the choices above must see the state before the operation.
        apply(op);
        return op;
    }

    // Follows the sizes the module will hold, so that later choices stay
    // within the profile. Refusals are assumed not to happen.
    void apply(const Op& op) {
        // Follows settings alone. Processing, resets and a refused creation need no entry, since
        // they alter neither the sizes nor which slots are alive.
        Predicted& p = slots_[op.slot];
        switch (op.kind) {
            case OpKind::Create:
                p.alive = true;
                p.m.create(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a));
                break;
            case OpKind::Destroy:
                p.alive = false;
                break;
            case OpKind::SetInt:
            case OpKind::SetFail:
            case OpKind::SetByte:
            case OpKind::SetDouble: {
                // Eight zeroed bytes, because Model::set() reads that many for any control.
                std::uint8_t buf[8] = {};
                if (op.kind == OpKind::SetDouble) {
                    std::memcpy(buf, &op.d, 8);
                } else if (op.kind == OpKind::SetByte) {
                    buf[0] = static_cast<std::uint8_t>(op.i);
                } else {
                    const auto v = static_cast<std::int32_t>(op.i);
                    std::memcpy(buf, &v, 4);
                }
                p.m.set(op.id, buf, false, nullptr);
                break;
            }
            case OpKind::SetRaw: {
                std::uint8_t buf[8];
                rawBytes(op.seed, buf);
                p.m.set(op.id, buf, false, nullptr);
                break;
            }
            case OpKind::BlockSize:
                p.m.onBlockSize(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                                nullptr);
                break;
            case OpKind::SampleRate:
                p.m.onSampleRate(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                                 nullptr);
                break;
            default:
                break;
        }
    }

    Source& src_;
    Profile p_;
    Predicted slots_[MAX_SLOTS];
};

// ---------------------------------------------------------------------------
// The runner

struct Failure {
    // kind names the class of the fault, such as "leak", and message gives the details; both pass
    // into the Outcome.
    std::string kind, message;
};

// The host's own pin table, filled from the module's announcements by the hook in configFor().
// pins and described have the same length; count is -1 until the pins of a new instance have been
// asked for.
struct HostView {
    std::int32_t count = -1;
    std::vector<PinInfo> pins;
    std::vector<bool> described;
};

// What was held when a pair of microphone count and frame length was first seen, kept as the
// reference for later visits.
struct ConfigMemory {
    std::int32_t mics, fft;
    std::int64_t blocks, bytes;
};

// State that belongs to one instance. The callbacks built in configFor() keep the address of the
// Slot, so it has to stay in the runner's array; create() therefore assigns a blank Slot in place.
struct Slot {
    std::unique_ptr<Instance> inst;
    Model model;
    HostView view;
    std::string hostFault;  // set inside the host callback, reported after the call
    std::vector<ConfigMemory> memory;
    // Drawn from the seed of the creation; events() expects the module to pass exactly these back.
    std::int32_t answer129 = 0, answer130 = 0;
};

// Runs a sequence against one module and stops at the first deviation. step() brackets each
// operation: it empties the call log, performs the operation, lets the Model predict it, and then
// checks values, pins and memory through checkInstance(). Buffers are members so that they are
// reused between operations.
class Runner {
public:
    Runner(const Module& module, Figures& figures, const RunSettings& settings)
        : module_(module), fig_(figures), settings_(settings) {
        // Buffers get the size of the profile's largest operation before the run. The heap check
        // counts the whole process, so vectors growing later would be seen there as memory gained.
        if (settings.reserveFor != nullptr) {
            const Profile& p = *settings.reserveFor;
            const auto pins = static_cast<std::size_t>(std::min(p.maxMics, 500) + 2);
            const auto block = static_cast<std::size_t>(std::max(p.maxBlock, 0));
            storage_.reserve(static_cast<std::size_t>(p.maxBlockWork) + block + pins * 8 + 64);
            output_.reserve(block + 16);
            badPrefix_.reserve(block + 1);
            nzPrefix_.reserve(block + 1);
            records_.reserve(pins);
            array_.reserve(pins);
            plans_.reserve(pins);
            segments_.reserve(block / 16 + 8);
        }
    }

    Outcome run(const Sequence& ops) {
        Outcome outcome;
        std::size_t k = 0;
        try {
            for (k = 0; k < ops.size(); ++k) step(ops[k]);
            // Past the end while the remaining instances are destroyed through step(), so that
            // they too are checked for leaks.
            k = ops.size();
            for (int s = 0; s < MAX_SLOTS; ++s) {
                if (slots_[s].inst) {
                    Op op;
                    op.kind = OpKind::Destroy;
                    op.slot = static_cast<std::uint8_t>(s);
                    step(op);
                }
            }
        } catch (const Failure& f) {
            outcome.failed = true;
            outcome.kind = f.kind;
            outcome.message = f.message;
            // A failure in those final destructions is charged to the last operation; an empty
            // sequence gives 0.
            outcome.op = std::min(k, ops.empty() ? 0 : ops.size() - 1);
        }
        // Whatever a failed run left alive goes without further checks.
        for (Slot& s : slots_) {
            if (s.inst) {
                // Unloaded directly rather than through step(), which could throw again.
                if (s.inst->created()) s.inst->unload();
                s.inst.reset();
            }
        }
        return outcome;
    }

private:
    [[noreturn]] static void fail(const std::string& kind, const std::string& message) {
        throw Failure{kind, message};
    }

    // A call into the module on behalf of a slot.
    template <typename F>
    auto call(int slot, bool forbid, F&& f) {
        // Brackets one call into the module with the probe, so its allocations are charged to the
        // slot and, with forbid set, counted as violations. The probe is left before anything else
        // happens, because the strings of a failure message are the host's own allocations. Slot
        // -1 is used for calls that belong to no instance.
        ++fig_.calls;
        const std::uint64_t before = probe::violations();
        probe::enter(slot, forbid);
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            probe::leave();
            checkForbidden(before);
        } else {
            auto r = f();
            probe::leave();
            checkForbidden(before);
            return r;
        }
    }
    void checkForbidden(std::uint64_t before) {
        // Noted and not thrown here; step() reports it together with the operation once the more
        // specific checks have passed.
        if (probe::violations() != before) violation_ = true;
    }

    // --- one operation ---

    void step(const Op& op) {
        if (op.slot >= MAX_SLOTS) return;
        Slot& s = slots_[op.slot];
        const bool needsInstance = op.kind != OpKind::Create && op.kind != OpKind::CreateFail &&
                                   op.kind != OpKind::UnloadNull && op.kind != OpKind::DefProps;
        // Skipped without a failure, so a sequence stays runnable when an earlier creation did not
        // leave an instance. A creation in an occupied slot is skipped likewise.
        if (needsInstance && !s.inst) return;
        if ((op.kind == OpKind::Create || op.kind == OpKind::CreateFail) && s.inst) return;
        ++fig_.operations;
        violation_ = false;
        // The log must hold this operation's host calls and nothing else, since expectCalls()
        // compares the whole list.
        if (s.inst) s.inst->clearCalls();
        current_ = op.slot;
        switch (op.kind) {
            case OpKind::Create:
                create(op, false);
                break;
            case OpKind::CreateFail:
                // Without the probe nothing can be refused; the operation is
                // then left out, as the generator expects no instance.
                if (probe::available()) create(op, true);
                break;
            case OpKind::Destroy:
                destroy(op);
                break;
            case OpKind::UnloadNull: {
                const std::int32_t r =
                    call(-1, true, [&] { return module_.unLoadEffect(nullptr); });
                if (r != 1) fail("answer", strf("UnLoadEffect(null) answered %d, not 1", r));
                break;
            }
            case OpKind::DefProps:
                defProps(op);
                break;
            case OpKind::SetInt:
            case OpKind::SetDouble:
            case OpKind::SetByte:
            case OpKind::SetText:
            case OpKind::SetRaw:
            case OpKind::SetNull:
            case OpKind::SetFail:
                setParameter(op, s);
                break;
            case OpKind::GetNull: {
                const std::int32_t r =
                    call(op.slot, true, [&] { return s.inst->getParameter(op.id, nullptr); });
                expectCalls(s, {}, "GetParameter with a null buffer");
                if (r != 0)
                    fail("answer", strf("GetParameter(%d, null) answered %d, not 0", op.id, r));
                break;
            }
            case OpKind::Process:
            case OpKind::ProcessBad:
                process(op, s);
                break;
            case OpKind::Reset:
                call(op.slot, true, [&] { s.inst->reset(); });
                s.model.reset();
                expectCalls(s, {}, "Reset");
                break;
            case OpKind::SampleRate: {
                const auto rate = static_cast<std::int32_t>(op.i);
                const auto flag = static_cast<std::int32_t>(op.a);
                // Module first, prediction second: the list e is built afterwards and compared
                // with the log.
                call(op.slot, true, [&] { s.inst->onSampleRateChanged(rate, flag); });
                Expects e;
                s.model.onSampleRate(rate, flag, &e);
                expectCalls(s, e, "OnSampleRateChanged");
                break;
            }
            case OpKind::BlockSize: {
                const auto size = static_cast<std::int32_t>(op.i);
                const auto flag = static_cast<std::int32_t>(op.a);
                call(op.slot, true, [&] { s.inst->onBlockSizeChanged(size, flag); });
                Expects e;
                s.model.onBlockSize(size, flag, &e);
                expectCalls(s, e, "OnBlockSizeChanged");
                break;
            }
            case OpKind::Register:
                registerControls(s);
                break;
            case OpKind::GetName:
                getName(s);
                break;
            case OpKind::Reserved:
                reserved(op, s);
                break;
            case OpKind::Events:
                events(op, s);
                break;
            case OpKind::PinQuery:
                pinQuery(op, s);
                break;
            default:
                break;
        }
        // Raised after the operation's own checks, so a wrong answer or host call is reported
        // ahead of the allocation.
        if (violation_)
            fail("allocation", strf("%s allocated memory; only construction and a change of "
                                    "the microphone count or frame length may",
                                    describe(op).c_str()));
        if (s.inst) {
            checkInstance(s);
            s.inst->clearCalls();
        }
        std::uint64_t alive = 0;
        for (const Slot& t : slots_) alive += t.inst ? 1 : 0;
        fig_.maxAlive = std::max(fig_.maxAlive, alive);
    }

    HostConfig configFor(const Op& op, Slot& s) {
        HostConfig c;
        c.blockSize = static_cast<std::int32_t>(op.i);
        c.sampleRate = static_cast<std::int32_t>(op.a);
        c.sampleFormat = static_cast<std::int32_t>(op.b & 0xFF);
        c.defaultAnswer = static_cast<std::int8_t>((op.b >> 8) & 0xFF);
        // The seed yields two answers: its low 16 bits give -32768 to 32767, the next 16 bits 1 to
        // 65536. Seed 0 gives -32768 and 1.
        s.answer129 = static_cast<std::int32_t>(op.seed & 0xFFFF) - 0x8000;
        s.answer130 = static_cast<std::int32_t>((op.seed >> 16) & 0xFFFF) + 1;
        c.answers[HOST_EVENT_129] = s.answer129;
        c.answers[HOST_EVENT_130] = s.answer130;
        // A new layout for 500 microphones makes 503 calls with its announcement, so the log does
        // not have to grow inside a module call.
        c.logReserve = 1100;
        Slot* sp = &s;
        // The host answers pin queries from what the module told it, as a
        // real host's pin table would.
        c.getPinInfo = [sp](std::int32_t pin, PinInfo& record) -> std::int32_t {
            const HostView& v = sp->view;
            if (pin >= 0 && static_cast<std::size_t>(pin) < v.pins.size() &&
                v.described[static_cast<std::size_t>(pin)])
                record = v.pins[static_cast<std::size_t>(pin)];
            else if (sp->hostFault.empty())
                sp->hostFault =
                    strf("HOST_GET_PIN_INFO for pin %d, which the host does not have", pin);
            return 1;
        };
        c.hook = [sp](Instance&, std::int32_t code, HostArg a, HostArg b, std::int32_t&) {
            HostView& v = sp->view;
            if (code == HOST_SET_INPUT_COUNT) {
                if (a < 0 || a > 100000) {
                    // Stored instead of thrown: hostCallback() catches every exception, so a
                    // Failure raised here would not reach run(). The first fault is kept, and
                    // expectCalls() reports it.
                    if (sp->hostFault.empty())
                        sp->hostFault =
                            strf("HOST_SET_INPUT_COUNT %lld", static_cast<long long>(a));
                } else {
                    v.count = static_cast<std::int32_t>(a);
                    // A new count forgets the old descriptions, so the module has to announce its
                    // pins again; checkHostView() looks for ones left out.
                    v.pins.assign(static_cast<std::size_t>(a), PinInfo{});
                    v.described.assign(static_cast<std::size_t>(a), false);
                }
            } else if (code == HOST_SET_PIN_INFO) {
                // Stricter than the table in Instance, which grows: a pin at or above the
                // announced count is a fault here.
                if (b == 0 || a < 0 || a >= v.count) {
                    if (sp->hostFault.empty())
                        sp->hostFault = strf("HOST_SET_PIN_INFO for pin %lld of %d%s",
                                             static_cast<long long>(a), v.count,
                                             b == 0 ? " without a record" : "");
                } else {
                    std::memcpy(&v.pins[static_cast<std::size_t>(a)],
                                reinterpret_cast<const void*>(b), sizeof(PinInfo));
                    v.described[static_cast<std::size_t>(a)] = true;
                }
            }
            // False lets Instance answer and log the call as usual; the hook just listens.
            return false;
        };
        return c;
    }

    void create(const Op& op, bool refuse) {
        Slot& s = slots_[op.slot];
        s = Slot{};
        const HostConfig config = configFor(op, s);
        // The Instance object and its log are the host's; it is built first
        // (which creates and drops one effect outside the accounting), then
        // the effect that counts is created with create().
        s.inst = std::make_unique<Instance>(module_, config);
        if (s.inst->created()) s.inst->unload();
        s.inst->clearCalls();
        // Cleared after the first effect is gone, so the account starts at zero for the effect
        // that is checked.
        probe::clearAccount(op.slot);
        const bool refusing = refuse && probe::available();
        if (refusing) probe::failNth(op.seed);
        const bool made = call(op.slot, false, [&] { return s.inst->create(); });
        // Asked before failNth(0) disarms the probe. If the chosen allocation was not reached,
        // nothing was refused and a creation that succeeds is judged as a normal one.
        const bool refused = refusing && probe::failed();
        probe::failNth(0);
        if (refused) {
            ++fig_.refusals;
            const probe::Account acc = probe::account(op.slot);
            if (made) {
                call(op.slot, false, [&] { s.inst->unload(); });
                s.inst.reset();
                fail("refusal", strf("LoadEffect returned an instance although allocation %" PRIu64
                                     " was refused",
                                     op.seed));
            }
            // A refused creation has to give back what it had acquired up to then, to the last
            // byte.
            if (acc.liveBlocks != 0 || acc.liveBytes != 0)
                fail("leak", strf("LoadEffect with allocation %" PRIu64
                                  " refused returned null but kept %lld blocks (%lld bytes)",
                                  op.seed, static_cast<long long>(acc.liveBlocks),
                                  static_cast<long long>(acc.liveBytes)));
            s.inst.reset();
            return;
        }
        if (!made) {
            s.inst.reset();
            fail("create", "LoadEffect returned null");
        }
        ++fig_.instances;
        std::uint64_t alive = 0;
        for (const Slot& t : slots_) alive += t.inst ? 1 : 0;
        fig_.maxAlive = std::max(fig_.maxAlive, alive);
        s.model.create(config.blockSize, config.sampleRate);
        // Loading asks for block size, sample rate and sample format, in this order and nothing
        // more.
        Expects e = {
            {HOST_GET_STREAM_INFO, 0}, {HOST_GET_STREAM_INFO, 1}, {HOST_GET_SAMPLE_FORMAT, 1}};
        expectCalls(s, e, "LoadEffect");
        const auto& calls = s.inst->calls();
        // The three entries exist because expectCalls() has just compared the count.
        if (calls[0].b != 1 || calls[1].b != 1 || calls[2].b != 0)
            fail("host-calls", "LoadEffect's stream queries carry the wrong second argument");
        // The host learns the pins by asking, pin after pin, until the
        // module answers -1.
        s.inst->clearCalls();
        // Four microphones make pins 0 to 4 answer and pin 5 give -1, so count becomes 5. The
        // bound of 600 ends the loop if the module answers for any pin.
        for (std::int32_t pin = 0; pin <= 600; ++pin) {
            PinInfo info{};
            const std::int32_t r =
                call(op.slot, true, [&] { return s.inst->getPinInfo(pin, 0, &info); });
            if (r == -1) {
                s.view.count = pin;
                break;
            }
            s.view.pins.push_back(info);
            s.view.described.push_back(true);
        }
        if (s.view.count < 0) fail("pin-info", "GetPinInfo answers for more than 600 input pins");
    }

    void destroy(const Op& op) {
        Slot& s = slots_[op.slot];
        // Kept aside because unload() and destroy() clear the pointer in Instance; afterwards it
        // is compared but not followed.
        ZKEffect* effect = s.inst->effect();
        if (op.a == 0) {
            const std::int32_t r = call(op.slot, false, [&] { return s.inst->unload(); });
            if (r != 1) fail("answer", strf("UnLoadEffect answered %d, not 1", r));
        } else {
            // Both values have bit 0 set, so Instance forgets the effect and its destructor does
            // not unload again.
            const std::uint32_t flags = op.a == 1 ? 1u : 3u;
            ZKEffect* r = call(op.slot, false, [&] { return s.inst->destroy(flags); });
            if (r != effect) fail("answer", "Destroy did not return the instance pointer");
        }
        if (!s.inst->calls().empty())
            fail("host-calls", strf("destruction called the host (%s)",
                                    zkhost::describe(s.inst->calls()[0]).c_str()));
        const probe::Account acc = probe::account(op.slot);
        if (probe::available() && (acc.liveBlocks != 0 || acc.liveBytes != 0))
            fail("leak", strf("after destruction the instance still holds %lld blocks (%lld bytes)",
                              static_cast<long long>(acc.liveBlocks),
                              static_cast<long long>(acc.liveBytes)));
        fig_.moduleAllocations += acc.allocations;
        s.inst.reset();
    }

    void defProps(const Op& op) {
        const DefProps p =
            call(-1, true, [&] { return callDefProps(module_, FILL, -1, op.a != 0); });
        // Eight characters; the rest of the 12 bytes is zero and must be written as zero too.
        static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&T";
        if (std::memcmp(p.name.data(), name, MODULE_NAME_BYTES) != 0)
            fail("defprops", "ZKZEPTDefProps did not write \"Orlo_K&T\" and four zero bytes");
        for (std::size_t k = MODULE_NAME_BYTES; k < p.name.size(); ++k)
            if (p.name[k] != FILL) fail("defprops", "ZKZEPTDefProps wrote past 12 name bytes");
        if (p.value != 75) fail("defprops", strf("ZKZEPTDefProps stored %d, not 75", p.value));
        for (std::size_t k = 0; k < p.defaults.size(); ++k) {
            std::uint8_t want = FILL;
            if (op.a != 0) {
                static constexpr std::int32_t words[5] = {5, 1, -1, 7, 1};
                // The first 20 bytes are five int32 words, of which word 2 must stay untouched, so
                // bytes 8 to 11 keep the fill like those from 20 on. Byte 12 is the first byte of
                // word 3, whose value is 7.
                if (k < 20 && k / 4 != 2) {
                    std::int32_t w = words[k / 4];
                    want = reinterpret_cast<const std::uint8_t*>(&w)[k % 4];
                }
            }
            if (p.defaults[k] != want)
                fail("defprops", strf("ZKZEPTDefProps defaults byte %zu is %u, not %u", k,
                                      p.defaults[k], want));
        }
    }

    void setParameter(const Op& op, Slot& s) {
        alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
        std::memset(buffer, 0, VALUE_BUFFER);
        // The guard is copied into before along with the value, so one comparison finds a write
        // anywhere in the 576 bytes.
        std::memset(buffer + VALUE_BUFFER, FILL, GUARD_BYTES);
        switch (op.kind) {
            case OpKind::SetInt:
            case OpKind::SetFail: {
                const auto v = static_cast<std::int32_t>(op.i);
                std::memcpy(buffer, &v, 4);
                break;
            }
            case OpKind::SetDouble:
                std::memcpy(buffer, &op.d, 8);
                break;
            case OpKind::SetByte:
                buffer[0] = static_cast<std::uint8_t>(op.i);
                break;
            case OpKind::SetText: {
                const char* t = textOf(op.seed);
                std::memcpy(buffer, t, std::strlen(t));
                break;
            }
            case OpKind::SetRaw:
                rawBytes(op.seed, buffer);
                break;
            default:
                break;
        }
        std::uint8_t before[VALUE_BUFFER + GUARD_BYTES];
        std::memcpy(before, buffer, sizeof before);
        const bool isNull = op.kind == OpKind::SetNull;
        const std::uint8_t* value = isNull ? nullptr : buffer;
        // Has to be asked before the model takes the new value, as it compares against the old
        // one. If it is false, an allocation during the call is a violation.
        const bool mayAllocate = s.model.reallocates(op.id, value);
        const bool refusing = op.kind == OpKind::SetFail && probe::available() && mayAllocate;
        const probe::Account accountBefore = probe::account(op.slot);
        if (refusing) probe::failNth(op.seed);
        call(op.slot, !mayAllocate, [&] { s.inst->setParameter(op.id, value); });
        // False if the change needed fewer allocations than op.seed, and then the model applies
        // the new value in full.
        const bool refused = refusing && probe::failed();
        probe::failNth(0);
        if (refused) ++fig_.refusals;
        if (std::memcmp(before, buffer, sizeof before) != 0)
            fail("value-buffer", strf("SetParameter(%d) wrote into the host's value", op.id));
        Expects e;
        s.model.set(op.id, value, refused, &e);
        expectCalls(s, e, describe(op));
        if (refused) {
            const probe::Account acc = probe::account(op.slot);
            // After a refusal the old buffers must still be there and the new ones gone, which
            // shows as an unchanged count of blocks and bytes.
            if (acc.liveBlocks != accountBefore.liveBlocks ||
                acc.liveBytes != accountBefore.liveBytes)
                fail("leak",
                     strf("%s: the refused reconfiguration changed the memory held from "
                          "%lld to %lld blocks",
                          describe(op).c_str(), static_cast<long long>(accountBefore.liveBlocks),
                          static_cast<long long>(acc.liveBlocks)));
        }
    }

    void registerControls(Slot& s) {
        call(current_, true, [&] { s.inst->registerControls(); });
        const auto& calls = s.inst->calls();
        constexpr std::size_t n = sizeof CONTROLS / sizeof CONTROLS[0];
        // Checked first, as the loop below indexes the log by table position.
        if (calls.size() != n)
            fail("register",
                 strf("RegisterControls made %zu host calls, not %zu", calls.size(), n));
        for (std::size_t k = 0; k < n; ++k) {
            const ControlSpec& want = CONTROLS[k];
            const HostCall& c = calls[k];
            const std::string where = strf("RegisterControls record %zu (id %d)", k + 1, want.id);
            if (c.code != HOST_ADD_CONTROL || !c.hasControl)
                fail("register", where + ": not a HOST_ADD_CONTROL with a descriptor");
            const ControlRecord& r = c.control;
            const ControlDescriptor& d = r.raw;
            if (c.a != want.settingFlag || d.id != want.id || r.label != want.label ||
                d.valueType != want.type || d.valueSize != want.size || d.enabled != want.enabled ||
                d.readOnly != want.readOnly || r.extraKind != want.extra)
                fail("register",
                     where + strf(": got id %d \"%s\" type %d size %d enabled %u "
                                  "readOnly %u flag %lld extra %d",
                                  d.id, r.label.c_str(), d.valueType, d.valueSize, d.enabled,
                                  d.readOnly, static_cast<long long>(c.a), r.extraKind));
            if (want.extra == EXTRA_RANGE &&
                (r.range.maximum != want.maximum || r.range.minimum != want.minimum ||
                 r.range.size != 32))
                fail("register", where + ": range differs");
            // The size is tested first, so that entries 0 and 1 are read just when they exist.
            if (want.extra == EXTRA_OPTION_LIST &&
                (r.options.size() != 2 || r.options[0].text != want.text1 ||
                 r.options[1].text != want.text2 || !r.options[0].hasValue ||
                 !r.options[1].hasValue || r.options[0].value != want.value1 ||
                 r.options[1].value != want.value2))
                fail("register", where + ": options differ");
            if (want.extra == EXTRA_BUTTON &&
                (r.caption != want.text1 || r.button.buttonValue != want.value1))
                fail("register", where + ": button differs");
            if (want.extra == EXTRA_TOGGLE && (r.onText != want.text1 || r.offText != want.text2))
                fail("register", where + ": switch texts differ");
        }
    }

    void getName(Slot& s) {
        char text[64];
        std::memset(text, FILL, sizeof text);
        call(current_, true, [&] { s.inst->getName(text); });
        // Two ampersands here, one in defProps(): nine characters, leaving three zero bytes of the
        // 12.
        static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&&T";
        if (std::memcmp(text, name, MODULE_NAME_BYTES) != 0)
            fail("name", "GetName did not write \"Orlo_K&&T\" and three zero bytes");
        for (std::size_t k = MODULE_NAME_BYTES; k < sizeof text; ++k)
            if (static_cast<std::uint8_t>(text[k]) != FILL)
                fail("name", "GetName wrote past its 12 bytes");
        expectCalls(s, {}, "GetName");
    }

    // The arguments are arbitrary numbers from the seed, since the reserved entries must not react
    // to them: 15 and 16 answer 1, the others 0 or nothing, and none may call the host.
    void reserved(const Op& op, Slot& s) {
        SplitMix r(op.seed);
        auto v = [&] { return static_cast<std::int32_t>(r.next()); };
        std::int32_t got = 0, want = 0;
        Instance& i = *s.inst;
        switch (op.id) {
            case 4:
                call(current_, true, [&] { i.reserved4(); });
                break;
            case 13:
                got = call(current_, true, [&] { return i.reserved13(); });
                break;
            case 14:
                got = call(current_, true, [&] { return i.reserved14(v()); });
                break;
            case 15:
                want = 1;
                got = call(current_, true,
                           [&] { return i.reserved15(v(), v(), v(), v(), v(), v(), v()); });
                break;
            case 16:
                want = 1;
                got = call(current_, true, [&] { return i.reserved16(v(), v()); });
                break;
            case 17:
                call(current_, true, [&] { i.reserved17(); });
                break;
            case 18:
                call(current_, true, [&] { i.reserved18(); });
                break;
            case 21:
                call(current_, true, [&] { i.reserved21(v(), v(), v()); });
                break;
            case 22:
                got = call(current_, true, [&] { return i.reserved22(v(), v(), v()); });
                break;
            case 23: {
                std::array<std::int32_t, 11> args{};
                for (auto& x : args) x = v();
                got = call(current_, true, [&] { return i.reserved23(args); });
                break;
            }
            case 24:
                got = call(current_, true, [&] { return i.reserved24(v(), v(), v(), v()); });
                break;
            default:
                return;
        }
        if (got != want) fail("answer", strf("Reserved%d answered %d, not %d", op.id, got, want));
        expectCalls(s, {}, describe(op));
    }

    // Entries 8 and 9 send the same events as 6 and 7. Their arguments a and b are drawn from the
    // seed and must not be passed on, so the host call has to carry 0, 0 in all four cases. The
    // answer of the host must come back unchanged.
    void events(const Op& op, Slot& s) {
        SplitMix r(op.seed);
        const auto a = static_cast<HostArg>(static_cast<std::int32_t>(r.next()));
        const auto b = static_cast<HostArg>(static_cast<std::int32_t>(r.next()));
        Instance& i = *s.inst;
        std::int32_t got = 0, want = 0;
        std::int32_t code = 0;
        switch (op.id) {
            case 6:
                got = call(current_, true, [&] { return i.raiseEvent129(); });
                code = 129;
                break;
            case 7:
                got = call(current_, true, [&] { return i.raiseEvent130(); });
                code = 130;
                break;
            case 8:
                got = call(current_, true, [&] { return i.setInputCount(a, b); });
                code = 129;
                break;
            case 9:
                got = call(current_, true, [&] { return i.setOutputCount(a, b); });
                code = 130;
                break;
            default:
                return;
        }
        want = code == 129 ? s.answer129 : s.answer130;
        const auto& calls = s.inst->calls();
        if (calls.size() != 1 || calls[0].code != code || calls[0].a != 0 || calls[0].b != 0)
            fail("host-calls",
                 strf("%s must send exactly HOST_EVENT_%d with 0, 0", describe(op).c_str(), code));
        if (got != want)
            fail("answer",
                 strf("%s answered %d; the host answered %d", describe(op).c_str(), got, want));
    }

    void pinQuery(const Op& op, Slot& s) {
        const auto pin = op.id;
        const auto dir = static_cast<std::int32_t>(op.a);
        // A null buffer is refused by GetPinInfo with -1, while GetPinName still answers 1.
        if (op.b != 0) {
            const std::int32_t r =
                call(current_, true, [&] { return s.inst->getPinInfo(pin, dir, nullptr); });
            if (r != -1)
                fail("pin-info", strf("GetPinInfo(%d, %d, null) answered %d, not -1", pin, dir, r));
            const std::uint8_t f =
                call(current_, true, [&] { return s.inst->getPinName(pin, dir, nullptr); });
            if (f != 1)
                fail("pin-name", strf("GetPinName(%d, %d, null) answered %u, not 1", pin, dir, f));
        } else {
            checkPinInfo(s, pin, dir);
            checkPinName(s, pin, dir);
        }
        expectCalls(s, {}, describe(op));
    }

    // --- Process ---

    struct PinPlan {
        std::size_t offset = 0;   // into storage_
        std::int32_t values = 0;  // doubles the host gives the pin
        // Present, or absent in one of two ways: a null pointer in the array, or a record whose
        // samples are null.
        PinMode mode = PinMode::Present;
        double* data = nullptr;
    };

    // Natively all pins share one block, each followed by a guard of trap
    // values (written ones show in the checksum, a DOA row read past the
    // table shows in the display). Under the sanitizers every pin is an
    // allocation of its exact size, so that any access past it is reported.
#if defined(ZK_VALIDATE_ASAN)
    static constexpr std::int32_t GUARD = 0;
#else
    // Four doubles are one full DOA row, so a read one row too far stays inside the block and
    // returns trap values.
    static constexpr std::int32_t GUARD = 4;
#endif

    // Builds the input from the host's pin table, calls the module once and judges the output
    // sample by sample. The order is fixed by the data: pins are planned, samples filled, bad ones
    // injected, the prefix counts taken from the finished samples, and the checksum taken last
    // before the call. The model processes the block after the module and supplies the segments
    // that say which samples must be finite or zero.
    void process(const Op& op, Slot& s) {
        const Model& m = s.model;
        const HostView& v = s.view;
        const std::int32_t blockSize = s.inst->config().blockSize;
        const std::int32_t count = v.count;
        const bool serial = count == 2 && v.pins[0].pinType == PIN_TYPE_SIZED;
        const std::int32_t doaPin = count - 1;
        const std::int32_t bs = std::max(blockSize, 0);

        if (count < 2 || static_cast<std::size_t>(count) > v.pins.size())
            fail("pin-table", strf("the host has %d input pins", count));
        // The pins as the host's table describes them.
        plans_.assign(static_cast<std::size_t>(count), PinPlan{});
        std::size_t total = 0;
        for (std::int32_t p = 0; p < count; ++p) {
            PinPlan& plan = plans_[static_cast<std::size_t>(p)];
            const PinInfo& info = v.pins[static_cast<std::size_t>(p)];
            // A block pin gets the current block size and not its recorded one, because a change
            // of the block size does not announce those pins again.
            plan.values = info.pinType == PIN_TYPE_BLOCK ? bs : std::max(info.primarySize, 0);
            plan.offset = total;
            // At least one value per pin, so that an empty pin still has an address. Four
            // microphones at block 256 and an empty DOA pin need 4 * 260 + 5 = 1045 doubles
            // natively.
            total += static_cast<std::size_t>(std::max(plan.values, 1)) + GUARD;
        }
#if defined(ZK_VALIDATE_ASAN)
        exact_.clear();
        for (PinPlan& plan : plans_) {
            exact_.emplace_back(new double[static_cast<std::size_t>(std::max(plan.values, 1))]);
            plan.data = exact_.back().get();
        }
#else
        storage_.resize(total);
        for (PinPlan& plan : plans_) plan.data = storage_.data() + plan.offset;
#endif
        SplitMix rng(op.seed);

        const std::int32_t mics = serial ? (bs > 0 ? plans_[0].values / bs : 0) : count - 1;
        const std::uint32_t pinMode = op.b & 3;
        const std::uint32_t outMode = (op.b >> 2) & 3;
        const std::uint32_t doaKind = (op.b >> 4) & 7;
        for (std::int32_t p = 0; p < count; ++p) {
            PinPlan& plan = plans_[static_cast<std::size_t>(p)];
            // On average a quarter of the microphones go missing, half of those by a null record
            // and half by null samples.
            if (pinMode == 2 && p != doaPin && rng.next() % 4 == 0)
                plan.mode = rng.next() % 2 ? PinMode::NullRecord : PinMode::NullSamples;
        }
        PinPlan& doaPlan = plans_[static_cast<std::size_t>(doaPin)];
        if (doaKind == 0) doaPlan.mode = PinMode::NullSamples;
        if (doaKind == 1) doaPlan.mode = PinMode::NullRecord;

        // Samples, microphone by microphone. Behind every pin lie a few
        // values that steer to an odd direction if read as a DOA row.
        std::fill(storage_.begin(), storage_.end(), TRAP_DEGREES);
        for (const PinPlan& plan : plans_)
            std::fill(plan.data, plan.data + std::max(plan.values, 1), TRAP_DEGREES);
        const std::uint32_t amp = op.a & 0xFF;
        for (std::int32_t i = 0; i < mics; ++i) {
            double* x = micSamples(serial, i, bs);
            // Class 7 draws a class for each microphone; drawing 7 again falls to the default
            // scale of 300 in fillSamples().
            fillSamples(x, bs, amp == 7 ? static_cast<std::uint32_t>(rng.next() % 10) : amp, rng,
                        i);
        }
        if (op.kind == OpKind::ProcessBad) injectBad(op, serial, mics, bs, rng);
        double* table = doaPlan.data;
        fillDoa(table, doaPlan.values, doaKind, rng, m);

        // Which stretches of the block carry bad or non-zero samples, over
        // the microphones the module reads.
        const bool inputsNull = pinMode == 1;
        // Entry t counts the marked samples before t, so a stretch from a to b holds one exactly
        // when the entries at a and b differ. A bad sample at 5 leaves entry 5 at 0 and makes
        // entry 6 equal 1.
        badPrefix_.assign(static_cast<std::size_t>(bs) + 1, 0);
        nzPrefix_.assign(static_cast<std::size_t>(bs) + 1, 0);
        for (std::int32_t t = 0; t < bs; ++t) {
            bool bad = false, nz = false;
            if (!inputsNull) {
                for (std::int32_t i = 0; i < std::min(mics, m.numMics); ++i) {
                    const PinPlan& plan = plans_[static_cast<std::size_t>(serial ? 0 : i)];
                    // Samples of an absent pin were filled but do not reach the module, so they
                    // must not count.
                    if (plan.mode != PinMode::Present) continue;
                    const double x = micSamples(serial, i, bs)[t];
                    // Written as a negated comparison so that NaN counts as bad too; with a plain
                    // "greater than" it would pass.
                    if (!(std::fabs(x) <= CLEAN_LIMIT)) bad = true;
                    if (x != 0.0) nz = true;
                }
            }
            badPrefix_[static_cast<std::size_t>(t) + 1] =
                badPrefix_[static_cast<std::size_t>(t)] + bad;
            nzPrefix_[static_cast<std::size_t>(t) + 1] =
                nzPrefix_[static_cast<std::size_t>(t)] + nz;
        }

        // The arrays Process receives.
        records_.resize(static_cast<std::size_t>(count));
        array_.resize(static_cast<std::size_t>(count));
        for (std::int32_t p = 0; p < count; ++p) {
            const PinPlan& plan = plans_[static_cast<std::size_t>(p)];
            records_[static_cast<std::size_t>(p)].samples =
                plan.mode == PinMode::Present ? plan.data : nullptr;
            array_[static_cast<std::size_t>(p)] =
                plan.mode == PinMode::NullRecord ? nullptr : &records_[static_cast<std::size_t>(p)];
        }
        // Natively 16 extra samples follow the block to catch overruns; under the sanitizer the
        // buffer ends with the block.
        output_.assign(static_cast<std::size_t>(bs) + (GUARD > 0 ? 16 : 0), SENTINEL);
        if (output_.empty()) output_.push_back(SENTINEL);
        PinBuffer outRecord{outMode == 3 ? nullptr : output_.data()};
        // The absent forms differ in depth: mode 1 passes no array, 2 an array with a null record,
        // 3 a record with null samples.
        PinBuffer* outArray[1] = {outMode == 2 ? nullptr : &outRecord};
        PinBuffer** inputs = inputsNull ? nullptr : array_.data();
        PinBuffer** outputs = outMode == 1 ? nullptr : outArray;
        const bool outputPresent = outMode == 0;

        // Covers the pins that are absent too, as their memory exists and must stay unchanged.
        const std::uint64_t before = checksum();
        const std::int32_t answer =
            call(current_, true, [&] { return s.inst->process(inputs, outputs, 0x5EED); });
        ++fig_.blocks;
        fig_.samples +=
            static_cast<std::uint64_t>(std::max(mics, 0)) * static_cast<std::uint64_t>(bs);
        // Checked here ahead of step(), which gives an allocation while processing its own kind of
        // failure.
        if (violation_) fail("process-allocation", "Process allocated memory");
        if (answer != 1) fail("answer", strf("Process answered %d, not 1", answer));
        if (checksum() != before)
            fail("input-modified", "Process wrote into an input pin (or past its end)");
        for (std::size_t k = static_cast<std::size_t>(bs); k < output_.size(); ++k)
            if (!isSentinel(output_[k]))
                fail("output-overrun", "Process wrote past its output block");

        const double* doaForModel =
            (inputsNull || doaPlan.mode != PinMode::Present) ? nullptr : table;
        const std::vector<Segment>& segs = segments_;
        // Runs after the module and moves the model to the same point in the stream. The flags
        // come from the prefix counts, and segments_ receives the stretches checked below.
        fig_.frames += s.model.process(
            doaForModel,
            [&](std::int32_t pos, std::int32_t n) {
                const auto a = static_cast<std::size_t>(pos), b = static_cast<std::size_t>(pos + n);
                return std::make_pair(badPrefix_[b] != badPrefix_[a], nzPrefix_[b] != nzPrefix_[a]);
            },
            segments_);
        for (std::int32_t t = 0; t < bs; ++t) {
            const double y = output_[static_cast<std::size_t>(t)];
            if (!outputPresent) {
                if (!isSentinel(y))
                    fail("output-absent", "Process wrote through an absent output pin");
                continue;
            }
            if (isSentinel(y))
                fail("output-missing",
                     strf("Process left output sample %d of %d unwritten", t, bs));
        }
        // What a segment does not demand is left unjudged: after bad input any value passes, and
        // after non-zero input any finite one.
        if (outputPresent) {
            for (const Segment& g : segs) {
                for (std::int32_t t = g.pos; t < g.pos + g.count; ++t) {
                    const double y = output_[static_cast<std::size_t>(t)];
                    if (g.mustFinite && !std::isfinite(y))
                        fail("nonfinite-output",
                             strf("output sample %d is %s although the two frames behind it "
                                  "held finite input",
                                  t, num(y).c_str()));
                    if (g.mustZero && y != 0.0)
                        fail("nonzero-output",
                             strf("output sample %d is %s although all input since the last "
                                  "restart was silence",
                                  t, num(y).c_str()));
                }
            }
        }
        expectCalls(s, {}, "Process");
        // Frees the exact pins before checkInstance() measures the process heap.
        exact_.clear();
    }

    // In serial form the microphones lie one after the other in pin 0, a whole block each:
    // microphone 2 at block size 256 starts at value 512.
    double* micSamples(bool serial, std::int32_t i, std::int32_t bs) {
        if (serial)
            return plans_[0].data + static_cast<std::size_t>(i) * static_cast<std::size_t>(bs);
        return plans_[static_cast<std::size_t>(i)].data;
    }

    // Spreads samples evenly between -scale and scale, except for silence and the tone. The
    // largest scale is 1e100, below CLEAN_LIMIT, so the output must stay finite for every class.
    void fillSamples(double* x, std::int32_t n, std::uint32_t amp, SplitMix& rng,
                     std::int32_t mic) {
        double scale = 0;
        switch (amp) {
            case 0:
                std::fill(x, x + n, 0.0);
                return;
            case 1:
                scale = 2.2250738585072014e-308;
                break;  // below: denormal
            case 2:
                scale = 1e-120;
                break;
            case 3:
                scale = 1.0;
                break;
            case 4:
                scale = 300.0;
                break;
            case 5:
                scale = 1e6;
                break;
            case 6:
                scale = 1e100;
                break;
            case 9:
                scale = 1e-152;
                break;  // squares near the bottom of the normal range
            case 8: {
                // The frequency is drawn per call and so differs between microphones; the phase
                // moves by 0.3 per microphone, with a little noise on top.
                const double w = 0.01 + 0.2 * rng.unit();
                for (std::int32_t t = 0; t < n; ++t)
                    x[t] = 500.0 * std::sin(w * t + 0.3 * mic) + 20.0 * (rng.unit() - 0.5);
                return;
            }
            default:
                scale = 300.0;
                break;
        }
        for (std::int32_t t = 0; t < n; ++t) x[t] = scale * (2.0 * rng.unit() - 1.0);
    }

    void injectBad(const Op& op, bool serial, std::int32_t mics, std::int32_t bs, SplitMix& rng) {
        // The remainders below would divide by zero without a microphone or a sample.
        if (mics <= 0 || bs <= 0) return;
        static const double values[] = {NaN, INF, -INF, DMAX, -DMAX, 1e300};
        // 0 to 5 pick one value for all places, 6 draws anew for each. All six values exceed
        // CLEAN_LIMIT in magnitude or are not numbers, so the model counts them as bad.
        const std::uint32_t which = (op.a >> 8) % 7;
        auto value = [&] { return which == 6 ? values[rng.next() % 6] : values[which]; };
        switch ((op.a >> 12) & 3) {
            case 0:  // one sample
                micSamples(serial,
                           static_cast<std::int32_t>(rng.next() % static_cast<std::uint64_t>(mics)),
                           bs)[rng.next() % static_cast<std::uint64_t>(bs)] = value();
                break;
            case 1: {  // a run on microphone 0
                double* x = micSamples(serial, 0, bs);
                const std::int32_t start =
                    static_cast<std::int32_t>(rng.next() % static_cast<std::uint64_t>(bs));
                // A run of up to 37 samples, cut off at the end of the block.
                for (std::int32_t t = start; t < std::min(bs, start + 37); ++t) x[t] = value();
                break;
            }
            case 2:  // everything
                for (std::int32_t i = 0; i < mics; ++i) {
                    double* x = micSamples(serial, i, bs);
                    for (std::int32_t t = 0; t < bs; ++t) x[t] = value();
                }
                break;
            default:  // scattered
                for (std::int32_t i = 0; i < mics; ++i) {
                    double* x = micSamples(serial, i, bs);
                    for (std::int32_t t = 0; t < bs; ++t)
                        if (rng.next() % 64 == 0) x[t] = value();
                }
                break;
        }
    }

    // Fills the rows by kind: constant, random within 90 degrees either way, non-finite values
    // mixed with ordinary ones, values far out of range, zero, or the current direction. Kinds 0
    // and 1 also get numbers, though the pin is absent.
    void fillDoa(double* table, std::int32_t n, std::uint32_t kind, SplitMix& rng, const Model& m) {
        const double constant = rng.unit() * 180.0 - 90.0;
        for (std::int32_t k = 0; k < n; ++k) {
            double v = 0;
            switch (kind) {
                case 2:
                    v = constant;
                    break;
                case 3:
                    v = rng.unit() * 180.0 - 90.0;
                    break;
                case 4: {
                    static const double odd[] = {NaN, INF, -INF, 45.0, -30.0, 0.0};
                    v = odd[rng.next() % 6];
                    break;
                }
                case 5: {
                    static const double far[] = {1e300, -1e300,  DMAX,  -DMAX,
                                                 720.0, -1000.5, 5e-324};
                    v = far[rng.next() % 7];
                    break;
                }
                case 6:
                    v = 0.0;
                    break;
                case 7:
                    // The first four values are the row of frame 0 and repeat the direction
                    // already steered to; later rows jump anywhere within 180 degrees either way.
                    v = k < 4 ? m.currentDoa * 180.0 / PI : rng.unit() * 360.0 - 180.0;
                    break;
                default:
                    v = rng.unit() * 180.0 - 90.0;
                    break;
            }
            table[k] = v;
        }
    }

    // Hashes the bits of the samples, not their values, so that a NaN replaced by another NaN
    // shows. Natively the guard behind each pin is included, which is how a write past a pin is
    // found.
    std::uint64_t checksum() const {
        std::uint64_t h = 1469598103934665603ull;
        for (const PinPlan& plan : plans_) {
            for (std::int32_t k = 0; k < std::max(plan.values, 1) + GUARD; ++k) {
                std::uint64_t bits;
                std::memcpy(&bits, plan.data + k, sizeof bits);
                h = (h ^ bits) * 1099511628211ull;
            }
        }
        return h;
    }

    // --- checks after every operation ---

    void expectCalls(Slot& s, const Expects& want, const std::string& what) {
        // Faults found inside the host callback come first, since they explain a wrong list better
        // than the list does. The text is copied and cleared before the throw, so the fault is
        // reported once.
        if (!s.hostFault.empty()) {
            const std::string f = s.hostFault;
            s.hostFault.clear();
            fail("pin-table", what + ": " + f);
        }
        const auto& got = s.inst->calls();
        auto listing = [&] {
            std::string r = "\n    expected:";
            for (const Expect& e : want)
                r += strf("\n      %s a=%lld%s", hostCodeName(e.code), static_cast<long long>(e.a),
                          e.code == HOST_SET_PIN_INFO ? strf(" size %d", e.size).c_str() : "");
            r += "\n    got:";
            for (std::size_t k = 0; k < got.size() && k < 40; ++k)
                r += "\n      " + zkhost::describe(got[k]);
            return r;
        };
        // Equal lengths are required before the entries are compared by position.
        if (got.size() != want.size())
            fail(
                "host-calls",
                what + strf(": %zu host calls, expected %zu", got.size(), want.size()) + listing());
        for (std::size_t k = 0; k < want.size(); ++k) {
            const Expect& e = want[k];
            const HostCall& c = got[k];
            bool ok = c.code == e.code && c.a == e.a;
            if (ok && (e.code == HOST_CONTROL_CHANGED || e.code == HOST_SET_INPUT_COUNT))
                ok = c.b == 0;
            if (ok && e.pin) ok = c.hasPin;
            if (ok && e.code == HOST_SET_PIN_INFO)
                ok = c.pin.primarySize == e.size && c.pin.secondarySize == e.size &&
                     (e.pinType < 0 || c.pin.pinType == e.pinType);
            if (ok && e.state) {
                // A state request fills in the identifier and the enabled byte; the other members
                // compared here must be zero or empty.
                ok = c.hasControl && c.control.raw.enabled == e.enabled &&
                     c.control.raw.id == e.stateId && c.control.extraAddress == 0 &&
                     c.control.label.empty() && c.control.raw.readOnly == 0 &&
                     c.control.raw.valueType == 0 && c.control.raw.valueSize == 0;
            }
            if (!ok) fail("host-calls", what + strf(": host call %zu differs", k + 1) + listing());
        }
    }

    // Reads one control into a filled buffer and compares it bit for bit, so 0.0 and -0.0 are
    // different values. The bytes behind the value must still hold the fill: a double written for
    // an int32 control would show at byte 4.
    template <typename T>
    void checkValue(Slot& s, std::int32_t id, T want) {
        alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
        std::memset(buffer, FILL, sizeof buffer);
        const std::int32_t r =
            call(current_, true, [&] { return s.inst->getParameter(id, buffer); });
        if (r != 1)
            fail("value", strf("GetParameter(%d %s) answered %d, not 1", id, controlName(id), r));
        T got;
        std::memcpy(&got, buffer, sizeof got);
        if (std::memcmp(&got, &want, sizeof got) != 0) {
            std::string g, w;
            if constexpr (std::is_same_v<T, double>) {
                g = num(got);
                w = num(want);
            } else {
                g = std::to_string(static_cast<long long>(got));
                w = std::to_string(static_cast<long long>(want));
            }
            fail("value", strf("GetParameter(%d %s) gives %s; the controls' rules give %s", id,
                               controlName(id), g.c_str(), w.c_str()));
        }
        for (std::size_t k = sizeof(T); k < sizeof buffer; ++k)
            if (buffer[k] != FILL)
                fail("value-buffer",
                     strf("GetParameter(%d) wrote %zu bytes or more for a value of %zu", id, k + 1,
                          sizeof(T)));
    }

    // Thirteen controls are predicted exactly. The SNR is just bounded: finite, and 0 while
    // nothing but silence came. The direction text has to match the model's, and identifiers
    // without a readable value must answer 0 and leave the buffer alone.
    void checkValues(Slot& s) {
        const Model& m = s.model;
        checkValue<std::int32_t>(s, 0, m.numMics);
        checkValue<std::uint8_t>(s, 1, m.structure);
        checkValue<double>(s, 2, m.micDistance);
        checkValue<double>(s, 3, m.spacingLimit);
        checkValue<double>(s, 5, m.userDoa);
        checkValue<std::uint8_t>(s, 6, m.userDoaEnabled);
        checkValue<std::int32_t>(s, 7, m.amplitude);
        checkValue<std::int32_t>(s, 8, m.fftLength);
        checkValue<std::int32_t>(s, 9, m.field);
        checkValue<double>(s, 10, m.reservedLevel);
        checkValue<double>(s, 11, m.deltaDoa);
        checkValue<double>(s, 12, m.sourceDistance);
        checkValue<std::int32_t>(s, 16, m.source);

        alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
        std::memset(buffer, FILL, sizeof buffer);
        std::int32_t r =
            call(current_, true, [&] { return s.inst->getParameter(CtrlSnr, buffer); });
        double snr;
        std::memcpy(&snr, buffer, 8);
        if (r != 1 || !std::isfinite(snr) || (m.snrZero && snr != 0.0))
            fail("snr",
                 strf("GetParameter(14 SNR) answered %d with %s%s", r, num(snr).c_str(),
                      m.snrZero ? "; nothing but silence came since the restart, so 0" : ""));

        std::memset(buffer, FILL, sizeof buffer);
        r = call(current_, true, [&] { return s.inst->getParameter(CtrlDoaDisplay, buffer); });
        // strnlen() stops at 512, so a text without a terminator is found without reading on.
        const std::size_t len = strnlen(reinterpret_cast<const char*>(buffer), VALUE_BUFFER);
        if (r != 1 || len >= VALUE_BUFFER)
            fail("text", "GetParameter(4) gave no zero-terminated text within 512 bytes");
        for (std::size_t k = VALUE_BUFFER; k < sizeof buffer; ++k)
            if (buffer[k] != FILL) fail("value-buffer", "GetParameter(4) wrote past 512 bytes");
        const std::string text(reinterpret_cast<const char*>(buffer), len);
        const std::string want = m.doaText();
        if (text != want)
            fail("text", strf("the direction display reads \"%s\"; the direction the stream "
                              "steered to gives \"%s\"",
                              text.c_str(), want.c_str()));

        // 13 is here because the button can be set but not read; the others are unknown
        // identifiers.
        static constexpr std::int32_t unanswered[] = {13, 15, 17, -1, 1000, IMIN, IMAX};
        for (std::int32_t id : unanswered) {
            std::memset(buffer, FILL, sizeof buffer);
            r = call(current_, true, [&] { return s.inst->getParameter(id, buffer); });
            if (r != 0) fail("value", strf("GetParameter(%d) answered %d, not 0", id, r));
            for (std::uint8_t byte : buffer)
                if (byte != FILL) fail("value-buffer", strf("GetParameter(%d) wrote a value", id));
        }
    }

    // Both records start from the same fill and are compared as a whole, padding included, so a
    // stray byte anywhere shows. Direction 1 answers 1 for any pin, direction 0 answers 0 for
    // microphone and DOA pins, and anything else gives -1 with the record untouched.
    void checkPinInfo(Slot& s, std::int32_t pin, std::int32_t dir) {
        const Model& m = s.model;
        PinInfo info;
        std::memset(&info, FILL, sizeof info);
        const std::int32_t r =
            call(current_, true, [&] { return s.inst->getPinInfo(pin, dir, &info); });
        std::int32_t wantAnswer = -1, type = 0, size = 0;
        std::uint8_t flag = 0;
        if (dir == 1) {
            wantAnswer = 1;
            type = PIN_TYPE_BLOCK;
            size = m.blockSize;
        } else if (dir == 0) {
            // There is no lower bound: pin -1 is answered like a microphone pin.
            if (pin < m.micPins()) {
                wantAnswer = 0;
                if (m.structure == 1) {
                    type = PIN_TYPE_SIZED;
                    size = m.serialValues();
                } else {
                    type = PIN_TYPE_BLOCK;
                    flag = 1;
                    size = m.blockSize;
                }
            } else if (pin == m.micPins()) {
                wantAnswer = 0;
                type = PIN_TYPE_SIZED;
                size = m.doaValues();
            }
        }
        const std::string where = strf("GetPinInfo(%d, %d)", pin, dir);
        if (r != wantAnswer) fail("pin-info", where + strf(" answered %d, not %d", r, wantAnswer));
        PinInfo want;
        std::memset(&want, FILL, sizeof want);
        if (wantAnswer != -1) {
            want.pinType = type;
            want.pinFlag = flag;
            want.primarySize = size;
            want.secondarySize = size;
        }
        if (std::memcmp(&info, &want, sizeof info) != 0)
            fail("pin-info", where + strf(": type %d flag %u sizes %d/%d; expected type %d flag %u "
                                          "size %d, other bytes untouched",
                                          info.pinType, info.pinFlag, info.primarySize,
                                          info.secondarySize, want.pinType, want.pinFlag, size));
    }

    void checkPinName(Slot& s, std::int32_t pin, std::int32_t dir) {
        char text[VALUE_BUFFER + GUARD_BYTES];
        std::memset(text, FILL, sizeof text);
        const std::uint8_t f =
            call(current_, true, [&] { return s.inst->getPinName(pin, dir, text); });
        const std::string where = strf("GetPinName(%d, %d)", pin, dir);
        // The answer is 1 even for pins and directions that get no text.
        if (f != 1) fail("pin-name", where + strf(" answered %u, not 1", f));
        bool writes = false;
        const std::string want = s.model.pinName(pin, dir, writes);
        // Where nothing may be written the check starts at byte 0, otherwise right behind the
        // terminator.
        std::size_t untouchedFrom = 0;
        if (writes) {
            const std::size_t len = strnlen(text, VALUE_BUFFER);
            if (len >= VALUE_BUFFER || std::string(text, len) != want)
                fail("pin-name", where + strf(" wrote \"%.40s\", not \"%s\"", text, want.c_str()));
            untouchedFrom = len + 1;
        }
        for (std::size_t k = untouchedFrom; k < sizeof text; ++k)
            if (static_cast<std::uint8_t>(text[k]) != FILL)
                fail("pin-name", where + strf(" wrote byte %zu, past its text", k));
    }

    // The pins to look at: all of a small layout, a sample of a large one,
    // and indices around and outside it.
    void pinsToCheck(const Model& m, std::vector<std::int32_t>& out) {
        out.clear();
        const std::int32_t mp = m.micPins();
        if (mp <= 12) {
            for (std::int32_t p = 0; p < mp; ++p) out.push_back(p);
        } else {
            // With 500 microphones these are 0, 1, 250, 498 and 499.
            out.insert(out.end(), {0, 1, mp / 2, mp - 2, mp - 1});
        }
        out.insert(out.end(), {mp, mp + 1, mp + 2, -1, IMIN, IMAX});
    }

    void checkPins(Slot& s) {
        pinsToCheck(s.model, pins_);
        for (std::int32_t pin : pins_) {
            checkPinInfo(s, pin, 0);
            checkPinName(s, pin, 0);
        }
        // On the output side, pins other than 0 get a record but no name.
        static constexpr std::int32_t outsides[] = {0, 1, -1, 7};
        for (std::int32_t pin : outsides) {
            checkPinInfo(s, pin, 1);
            checkPinName(s, pin, 1);
        }
        // Directions other than 0 and 1 must be refused by the record query and leave the name
        // buffer alone.
        checkPinInfo(s, 0, 2);
        checkPinName(s, 0, 2);
        checkPinInfo(s, 1, -1);
        checkPinName(s, 0, IMAX);
    }

    // The host's pin table (what the module announced) against the values.
    void checkHostView(Slot& s) {
        const Model& m = s.model;
        const HostView& v = s.view;
        const std::int32_t want = m.micPins() + 1;
        // Tested first, because check() indexes the table by pin.
        if (v.count != want)
            fail("pin-table",
                 strf("the host was told of %d input pins; the controls make %d", v.count, want));
        auto check = [&](std::int32_t pin, std::int32_t type, bool sized, std::int32_t size) {
            const PinInfo& p = v.pins[static_cast<std::size_t>(pin)];
            if (!v.described[static_cast<std::size_t>(pin)] || p.pinType != type ||
                (sized && (p.primarySize != size || p.secondarySize != size)))
                fail("pin-table",
                     strf("the host's pin %d has type %d sizes %d/%d; the controls make type %d%s",
                          pin, p.pinType, p.primarySize, p.secondarySize, type,
                          sized ? strf(" size %d", size).c_str() : ""));
        };
        if (m.structure == 1) {
            check(0, PIN_TYPE_SIZED, true, m.serialValues());
        } else {
            // Just the type is checked for these pins: the table may still show an older block
            // size, since a new one is not announced for them. With 500 microphones the step is 62
            // and the loop ends at 496, so the last pin is checked separately.
            const std::int32_t step = m.numMics > 16 ? m.numMics / 8 : 1;
            for (std::int32_t p = 0; p < m.numMics; p += step) check(p, PIN_TYPE_BLOCK, false, 0);
            check(m.numMics - 1, PIN_TYPE_BLOCK, false, 0);
        }
        check(m.doaPin(), PIN_TYPE_SIZED, true, m.doaValues());
    }

    // The memory an instance holds depends on its microphone count and
    // frame length only.
    void checkMemory(Slot& s, int slot) {
        if (settings_.processHeap) checkProcessHeap(s);
        if (!probe::available()) return;
        const probe::Account acc = probe::account(slot);
        // The first visit to a configuration sets the reference, later ones must hold exactly the
        // same blocks and bytes. The list belongs to the slot and starts empty with a new
        // instance.
        for (const ConfigMemory& c : s.memory) {
            if (c.mics == s.model.numMics && c.fft == s.model.fftLength) {
                if (c.blocks != acc.liveBlocks || c.bytes != acc.liveBytes)
                    fail("memory", strf("with %d microphones and frame length %d the instance "
                                        "held %lld blocks (%lld bytes) before and %lld (%lld) now",
                                        c.mics, c.fft, static_cast<long long>(c.blocks),
                                        static_cast<long long>(c.bytes),
                                        static_cast<long long>(acc.liveBlocks),
                                        static_cast<long long>(acc.liveBytes)));
                return;
            }
        }
        s.memory.push_back({s.model.numMics, s.model.fftLength, acc.liveBlocks, acc.liveBytes});
    }

    // Without the probe: the whole heap, whenever the instance is back in a
    // configuration it was in before, may not have grown by more than what
    // the host's own tables can (pin tables sized by the largest layout).
    void checkProcessHeap(Slot& s) {
        const long long bytes = processHeapBytes();
        if (bytes < 0) return;
        // The reference stays the first figure seen, so a leak smaller than this still fails once
        // enough visits have added up.
        constexpr long long SLACK = 64 * 1024;
        for (const ConfigMemory& c : heap_) {
            if (c.mics == s.model.numMics && c.fft == s.model.fftLength) {
                if (bytes > c.bytes + SLACK)
                    fail("memory", strf("with %d microphones and frame length %d the process "
                                        "heap held %lld bytes before and %lld now",
                                        c.mics, c.fft, static_cast<long long>(c.bytes), bytes));
                return;
            }
        }
        heap_.push_back({s.model.numMics, s.model.fftLength, 0, bytes});
    }

    void checkInstance(Slot& s) {
        // Empties the log first, so that the empty list expected below proves the reads made no
        // host call.
        s.inst->clearCalls();
        checkValues(s);
        checkPins(s);
        checkHostView(s);
        expectCalls(s, {}, "the reads of values and pins");
        checkMemory(s, current_);
        if (s.inst->sawForeignCall())
            fail("host-calls", "a host call carried another instance's pointer");
        // step() has already reported a violation of the operation itself, so one seen here stems
        // from the reads.
        if (violation_) fail("allocation", "reading values or pins allocated memory");
    }

    const Module& module_;
    Figures& fig_;
    RunSettings settings_;
    std::vector<ConfigMemory> heap_;
    Slot slots_[MAX_SLOTS];
    // Slot of the operation in progress, used to charge the reads in the check functions.
    int current_ = 0;
    // Set by checkForbidden() and cleared when step() begins.
    bool violation_ = false;
    std::vector<PinPlan> plans_;
    std::vector<double> storage_;
    std::vector<std::unique_ptr<double[]>> exact_;
    std::vector<double> output_;
    std::vector<PinBuffer> records_;
    std::vector<PinBuffer*> array_;
    std::vector<std::uint32_t> badPrefix_, nzPrefix_;
    std::vector<Segment> segments_;
    std::vector<std::int32_t> pins_;
};

}  // namespace

// The same seed, profile and count give the same sequence, so a failure can be repeated from these
// three.
Sequence generate(std::uint64_t seed, const Profile& profile, std::size_t ops) {
    Prng src(seed);
    Generator g(src, profile);
    return g.run(ops);
}

Sequence decode(const std::uint8_t* data, std::size_t size, const Profile& profile) {
    ByteSource src(data, size);
    Generator g(src, profile);
    // size / 2 + 1 is an upper bound, 51 for 100 bytes; with four bytes per draw the source runs
    // out earlier. Empty data gives an empty sequence unless the profile asks for the largest
    // instance.
    return g.run(size / 2 + 1);
}

Sequence generateSoak(std::uint64_t seed, const Profile& profile, double seconds) {
    Prng src(seed);
    Profile p = profile;
    p.soak = true;
    p.slots = 1;
    Generator g(src, p);
    // Ten seconds at a rate of 48000 become 480000 samples. With a single slot and no destruction
    // in nextSoak(), all the audio goes to one instance.
    return g.soak(static_cast<std::int64_t>(seconds * p.soakRate));
}

Outcome run(const Module& module, const Sequence& ops, Figures& figures,
            const RunSettings& settings) {
    // A new Runner per run, so no state passes from one sequence to the next. It lives on the heap
    // and contains all the slots with their models.
    auto runner = std::make_unique<Runner>(module, figures, settings);
    return runner->run(ops);
}

long long processHeapBytes() {
#if defined(ZK_VALIDATE_HEAP_BYTES)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    // Negative means not known, and the heap check then passes without comparing.
    return -1;
#endif
}

}  // namespace zkhost::validate
