// The model: what the controls' rules make of the operations so far, and so
// what the host must see: the values GetParameter answers, the host calls
// each operation makes, the pin layout, the direction display, and which
// stretches of Process output must be finite or zero. The generator runs it
// too, to keep its choices within a profile's sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness/validate.h"
#include "harness/zkhost.h"

namespace zkhost::validate {

inline constexpr double PI = 3.141592653589793;
inline constexpr int DOA_SOURCES = 4;
inline constexpr std::size_t VALUE_BUFFER = 512;  // what the host passes for any control value

// One host call an operation must make.
struct Expect {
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

// A stretch of one Process call's output and what it must hold.
struct Segment {
    std::int32_t pos, count;
    bool mustFinite, mustZero;
};

// The product as the module's 32-bit arithmetic forms it, wrapping.
inline std::int32_t times(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

template <typename T>
T clampTo(T v, T lo, T hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

std::int32_t powerOfTwoAtLeast(std::int32_t v);
// The spacing limit a sample rate gives: 687.4 / rate (+inf for 0).
double spacingLimitFor(std::int32_t rate);

// Whether an input pin of `count` samples can be described and addressed:
// the count fits in int32 and its bytes (8 a sample) in ptrdiff_t, of the
// host build, which has the module's width.
bool pinCountFits(std::int64_t count);

// The calls with an Expects* append the host calls the rules make; the
// generator passes null, as it only follows the sizes.
struct Model {
    std::int32_t blockSize = 0, sampleRate = 0, numMics = 4, fftLength = 1024;
    std::uint8_t structure = 0, userDoaEnabled = 0;
    double micDistance = 0.01, spacingLimit = 0, currentDoa = 0, userDoa = 0, deltaDoa = 1;
    double reservedLevel = 0, sourceDistance = 1;
    std::int32_t amplitude = 1, field = 0, framesPerBlock = 0, frameIndex = 0, source = 1;
    std::int32_t frameFill = 0;
    std::uint8_t doaPresent = 1, nearOn = 0, userOn = 0;
    // Whether the output buffer / the previous / the current frame may hold
    // non-finite (bad) or non-zero (nz) values.
    bool outBad = false, prevBad = false, curBad = false;
    bool outNZ = false, prevNZ = false, curNZ = false;
    bool snrZero = true;

    void create(std::int32_t block, std::int32_t rate);

    // Whether block size, microphone count and input structure give pins
    // that fit (pinCountFits): "Serial" puts mics x block samples in pin 0,
    // otherwise each pin holds a block; the DOA pin (block / N) x 4 always
    // fits. A configuration that does not fit is refused: at construction
    // the block size becomes 0, a block-size change keeps the previous one,
    // a "Num Mic" or "Input structure" change is refused like an allocation
    // failure.
    static bool fits(std::int32_t block, std::int32_t mics, std::uint8_t structure);

    std::int32_t micPins() const { return structure == 1 ? 1 : numMics; }
    std::int32_t doaPin() const { return structure == 1 ? 1 : numMics; }
    std::int32_t doaValues() const { return times(framesPerBlock, DOA_SOURCES); }
    std::int32_t serialValues() const { return times(numMics, blockSize); }

    void layout(Expects* out) const;
    void resizeDoaPin(Expects* out) const;
    static void announce(Expects* out, std::int32_t id);
    static void stateRequest(Expects* out, std::int32_t id, std::uint8_t enabled);
    void setDoubleControl(Expects* out, std::int32_t id, double& field_, double v, double lo,
                          double hi);
    void setIntControl(Expects* out, std::int32_t id, std::int32_t& field_, std::int32_t v,
                       std::int32_t lo, std::int32_t hi);

    // Whether SetParameter(id, value) may acquire memory: only a change of
    // the microphone count or the frame length.
    bool reallocates(std::int32_t id, const std::uint8_t* value) const;

    // SetParameter(id, value); refused: the reallocation ran out of memory.
    // Returns true when the change was refused, for that reason or because
    // the pins would not fit.
    bool set(std::int32_t id, const std::uint8_t* value, bool refused, Expects* out);

    void onSampleRate(std::int32_t rate, std::int32_t flag, Expects* out);
    // Returns true when the size was refused (the pins would not fit).
    bool onBlockSize(std::int32_t size, std::int32_t flag, Expects* out);
    void reset();

    // One Process call: the segments of output written and what they must
    // hold. flags(pos, count) tells whether that stretch of input holds bad
    // or non-zero samples; table is the DOA pin's samples (null: absent).
    template <typename Flags>
    std::uint64_t process(const double* table, Flags&& flags, std::vector<Segment>& segments) {
        segments.clear();
        std::uint64_t frames = 0;
        if (blockSize <= 0) return 0;
        std::int32_t pos = 0;
        while (pos < blockSize) {
            const std::int32_t count = std::min(fftLength - frameFill, blockSize - pos);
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

    void frameStep(const double* table);

    std::string doaText() const;
    // writes: whether GetPinName writes a text at all.
    std::string pinName(std::int32_t pin, std::int32_t direction, bool& writes) const;
};

// What a SetParameter, OnBlockSizeChanged or OnSampleRateChanged operation
// does to m (nothing for the others), and what the call its nest modifier
// makes does; no allocation refused, no host calls collected.
void applyOperation(Model& m, const Op& op);
void applyNestedCall(Model& m, const Op& op);

// The registered controls, in registration order.
struct ControlSpec {
    std::int32_t id;
    const char* label;
    std::int32_t type, size;
    std::uint8_t enabled, readOnly;
    std::int32_t settingFlag;
    std::int32_t extra;  // 0 none, else the extra record's kind
    double maximum, minimum;
    const char* text1;  // first option / on text / caption
    const char* text2;  // second option / off text
    std::int32_t value1, value2;
};
inline constexpr ControlSpec CONTROLS[] = {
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

}  // namespace zkhost::validate
