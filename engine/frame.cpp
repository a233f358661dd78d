// Block framing and the frame step: overlap-save filter-and-sum.
//
// Every microphone's frame buffer holds 2N samples: the previous frame in the
// first half and the frame being gathered in the second (a frame that one
// block delivers whole is read from the block instead, its halves apart).
// When N new samples are in, the 2N-point spectrum of each frame is
// multiplied by that microphone's steering filter (whose taps are zero from N
// on), so the second half of the inverse transform is the linear
// convolution; those halves are averaged into the output buffer, which the
// next N samples of the stream carry out. The output thus lags the input by
// one frame.
//
// This runs on the host's audio thread once per block: nothing here allocates,
// and nothing the host hands in (missing pins, odd DOA values, rows the DOA
// table does not have) may reach memory outside what the instance owns.
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "dsp/fft.h"
#include "dsp/vector.h"
#include "engine/engine.h"

namespace {

constexpr std::uint8_t INPUT_SERIAL = 1;

// What a frame step reads of each microphone (its frame, the new half and
// its filter) stays in cache from frame to frame while all microphones
// together take up to a few MiB: this core's share of the last-level cache
// on a shared host. Past that, each microphone's transforms bring in the
// next one's data while they compute. Below the bound the touches only push
// out data the transforms use: 4 to 9 % slower at M = 4, N = 1024 and
// M = 64, N = 256, about 2 % at 2 and 3 MiB a frame. From 4 MiB on they
// measured 0.80 to 1.02 of the time without, below 1.0 in most cells (0.81
// to 0.87 at M = 500, N = 256, about 0.93 at M = 64, N = 8192; 0.99 to 1.02
// at N = 8192 with 4 to 8 MiB).
constexpr std::size_t READ_AHEAD_MIN_FRAME_BYTES = std::size_t{3} << 20;

constexpr double DEGREES_TO_RADIANS_DIVISOR = 180.0;

// The samples of pin `index`, or null when the array, the pin's record or its
// samples address is missing.
inline double* pinSamples(EnginePin* const* pins, std::int32_t index) noexcept {
    if (pins == nullptr || index < 0) return nullptr;
    const EnginePin* pin = pins[index];
    return pin != nullptr ? pin->samples : nullptr;
}

// A reconfiguration that ran out of memory may leave buffers missing; such an
// instance outputs silence rather than touching them.
bool buffersReady(const InstanceState& s) noexcept {
    if (s.frameBuffers == nullptr || s.micSpectra == nullptr || s.steeringFilters == nullptr ||
        s.outputBuffer == nullptr || s.scratch == nullptr || s.fftSpec2N == nullptr)
        return false;
    for (std::int32_t mic = 0; mic < s.numMics; ++mic) {
        if (s.frameBuffers[mic] == nullptr || s.micSpectra[mic] == nullptr ||
            s.steeringFilters[mic] == nullptr)
            return false;
    }
    return true;
}

inline std::size_t bytesOf(std::int32_t count) noexcept {
    return sizeof(double) * static_cast<std::size_t>(count);
}

// The DOA step: reads this frame's row of the DOA table and redesigns the
// filters when the direction changed. Only directions that exist in the
// table and are finite steer; anything else leaves the current design alone.
void followDoaInput(InstanceState& s, EnginePin* const* inputs) noexcept {
    const double* table = pinSamples(inputs, s.doaPinIndex);
    if (table == nullptr) {
        s.doaInputPresent = 0;
        return;
    }
    s.doaInputPresent = 1;

    // A block shorter than one frame has no rows, and a block-size change can
    // leave frameIndex past the last row while a frame straddles blocks.
    if (s.frameIndex < 0 || s.frameIndex >= s.framesPerBlock) return;
    if (s.currentSource < 1 || s.currentSource > DOA_SOURCES) return;
    const std::size_t element =
        static_cast<std::size_t>(DOA_SOURCES) * static_cast<std::size_t>(s.frameIndex) +
        static_cast<std::size_t>(s.currentSource - 1);
    const double degrees = table[element];
    // NaN or an infinity is no direction; designing for it would turn every
    // later output sample into NaN.
    if (!std::isfinite(degrees)) return;

    const double doa = degrees / DEGREES_TO_RADIANS_DIVISOR * PI;
    if (doa != s.currentDoa) designSteeringFilters(s, doa);
    s.currentDoa = doa;
}

// Denormal samples (a fading tail, a host's near-silence) slow the transforms
// and products by a third or more on x86. While a block is processed the SSE
// control register holds a state of our own: denormal operands count as
// zero, denormal results become zero, rounding to nearest, every exception
// masked (a host that unmasked one for its own debugging must not trap on an
// infinite sample here). The caller's register comes back exactly as it was,
// flags included, so the host sees no trace of it. Every processor that runs
// a current Windows or x86-64 Linux has both flush modes.
class ProcessingFloatState {
public:
#if defined(__SSE2__)
    ProcessingFloatState() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(PROCESSING_CSR);
    }
    ~ProcessingFloatState() {
        _mm_setcsr(saved_);
    }
#else
    ProcessingFloatState() noexcept = default;
#endif
    ProcessingFloatState(const ProcessingFloatState&) = delete;
    ProcessingFloatState& operator=(const ProcessingFloatState&) = delete;

private:
#if defined(__SSE2__)
    static constexpr unsigned FLUSH_TO_ZERO = 0x8000;
    static constexpr unsigned DENORMALS_ARE_ZERO = 0x0040;
    static constexpr unsigned ALL_EXCEPTIONS_MASKED = 0x1F80;  // and round to nearest
    static constexpr unsigned PROCESSING_CSR =
        ALL_EXCEPTIONS_MASKED | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO;
    unsigned saved_;
#endif
};

// Where a block's samples of each microphone begin, at block position pos.
struct BlockSamples {
    EnginePin* const* inputs;
    // Under "Serial" pin 0 holds every microphone, one block after another.
    const double* serialBase;
    bool serial;
    std::int32_t blockSize;
    std::int32_t pos;

    // Null for a microphone the host did not deliver.
    const double* of(std::int32_t mic) const noexcept {
        if (serial)
            return serialBase != nullptr
                       ? serialBase + static_cast<std::ptrdiff_t>(mic) * blockSize + pos
                       : nullptr;
        const double* pin = pinSamples(inputs, mic);
        return pin != nullptr ? pin + pos : nullptr;
    }

    // Whether count samples at dst share memory with count samples of any
    // microphone from pos on.
    bool overlaps(std::int32_t numMics, const double* dst, std::int32_t count) const noexcept {
        if (dst == nullptr) return false;
        const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(dst);
        const std::uintptr_t hi = lo + bytesOf(count);
        for (std::int32_t mic = 0; mic < numMics; ++mic) {
            const double* src = of(mic);
            if (src == nullptr) continue;
            const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(src);
            if (a < hi && lo < a + bytesOf(count)) return true;
        }
        return false;
    }

    // count samples of microphone mic to dst; a microphone the host did not
    // deliver is silent for this block.
    void copy(std::int32_t mic, double* dst, std::int32_t count) const noexcept {
        const double* src = of(mic);
        if (src != nullptr)
            std::memcpy(dst, src, bytesOf(count));
        else
            std::memset(dst, 0, bytesOf(count));
    }
};

void runFrame(InstanceState& s, EnginePin* const* inputs, const BlockSamples* whole) noexcept;

}  // namespace

std::int32_t processBlock(InstanceState& s, EnginePin* const* inputs,
                          EnginePin* const* outputs) noexcept {
    const ProcessingFloatState floatState;
    const std::int32_t blockSize = s.blockSize;
    if (blockSize <= 0) {
        s.blockPos = 0;
        return 1;
    }

    const std::int32_t n = s.fftLength;
    const std::int32_t numMics = s.numMics;
    double* out = pinSamples(outputs, 0);
    if (!buffersReady(s)) {
        if (out != nullptr) std::memset(out, 0, bytesOf(blockSize));
        s.blockPos = 0;
        return 1;
    }

    const bool serial = s.inputStructure == INPUT_SERIAL;
    BlockSamples block{inputs, serial ? pinSamples(inputs, 0) : nullptr, serial, blockSize, 0};

    while (s.blockPos < blockSize) {
        const std::int32_t fill = s.frameFill;
        const std::int32_t pos = s.blockPos;
        const std::int32_t count = (n - fill < blockSize - pos) ? n - fill : blockSize - pos;
        block.pos = pos;

        // A frame that this block delivers whole is not gathered: the frame
        // step's transform reads each microphone's new half from the block
        // and the slide copies it into the buffer, so that with many
        // microphones the new halves do not go out to memory and come back.
        // Nothing else reads the frame buffers in between.
        // A host that hands the same memory in and out (in-place processing)
        // gets its input read before the output overwrites it, as always.
        const bool whole = fill == 0 && count == n &&
                           !block.overlaps(numMics, out != nullptr ? out + pos : nullptr, count);
        if (!whole) {
            for (std::int32_t mic = 0; mic < numMics; ++mic)
                block.copy(mic, s.frameBuffers[mic] + n + fill, count);
        }

        if (out != nullptr) std::memcpy(out + pos, s.outputBuffer + fill, bytesOf(count));

        s.blockPos = pos + count;
        s.frameFill = fill + count;
        if (s.frameFill == n) runFrame(s, inputs, whole ? &block : nullptr);
    }

    s.blockPos = 0;
    return 1;
}

void processFrame(InstanceState& s, EnginePin* const* inputs) noexcept {
    runFrame(s, inputs, nullptr);
}

namespace {

// The frame step; whole: the block that holds the frame's N new samples,
// or null when they are in the frame buffers already.
void runFrame(InstanceState& s, EnginePin* const* inputs, const BlockSamples* whole) noexcept {
    const std::int32_t n = s.fftLength;
    const std::int32_t numMics = s.numMics;

    s.frameFill = 0;

    // The activity decision and the SNR update both run at the end, from one
    // pass over microphone 0's second half and the output (the decision is
    // read by nothing before the SNR update). What the decision needs of the
    // first half, which the slide overwrites, is taken here.
    prepareFrameEstimates(s);

    // The DOA step reads only the DOA table and writes only the filters, so
    // it can run before the transforms, which read neither. Each
    // microphone's transform, product, inverse and sum then run back to back
    // in one spectrum buffer that stays in cache, instead of M spectra going
    // out to memory between a transform stage and a product stage. Every
    // value is computed as in that staged order and the sums go into the
    // output microphone 0 first, so the output is the same to the bit.
    if (s.userDoaEnabled == 0) followDoaInput(s, inputs);

    double* output = s.outputBuffer;
    std::memset(output, 0, bytesOf(n));
    // With many microphones each one's transforms bring in what the next one
    // reads while they compute: its older half (or whole frame), its new
    // half where the host left it, and its filter.
    const std::size_t micBytes = bytesOf(4 * n);
    const bool readAhead =
        micBytes * static_cast<std::size_t>(numMics) > READ_AHEAD_MIN_FRAME_BYTES;
    FftReadAhead next;
    for (std::int32_t mic = 0; mic < numMics; ++mic) {
        double* frame = s.frameBuffers[mic];
        double* spectrum = s.scratch;
        const double* fresh = whole != nullptr ? whole->of(mic) : nullptr;
        if (readAhead) {
            next = FftReadAhead{};
            if (mic + 1 < numMics) {
                const std::int32_t after = mic + 1;
                const double* nextFresh = whole != nullptr ? whole->of(after) : nullptr;
                next.add(s.frameBuffers[after], bytesOf(nextFresh != nullptr ? n : 2 * n));
                next.add(nextFresh, bytesOf(n));
                next.add(s.steeringFilters[after], bytesOf(2 * n));
            }
        }
        if (fresh != nullptr) {
            // The frame's new half is read where the host left it, and the
            // slide takes it from there: the second half of the buffer is
            // not needed for this frame (the next one is gathered into it).
            static_cast<void>(FftForwardToPackedHalves(frame, fresh, spectrum, s.fftSpec2N,
                                                       s.fftWork2N, readAhead ? &next : nullptr));
            std::memcpy(frame, fresh, bytesOf(n));
        } else {
            if (whole != nullptr) whole->copy(mic, frame + n, n);
            static_cast<void>(FftForwardToPackedAhead(frame, spectrum, s.fftSpec2N, s.fftWork2N,
                                                      readAhead ? &next : nullptr));
            std::memcpy(frame, frame + n, bytesOf(n));
        }
        static_cast<void>(FftFilterInverseInPlace(s.steeringFilters[mic], spectrum, s.fftSpec2N,
                                                  s.fftWork2N, readAhead ? &next : nullptr));
        static_cast<void>(AddInPlace(spectrum + n, output, n));
    }
    static_cast<void>(DivConstInPlace(static_cast<double>(numMics), output, n));

    finishFrameEstimates(s);

    s.frameIndex += 1;
    if (s.frameIndex >= s.framesPerBlock) s.frameIndex = 0;
}

}  // namespace

void resetStream(InstanceState& s) noexcept {
    const std::int32_t n = s.fftLength;

    s.blockPos = 0;
    s.frameFill = 0;
    s.lowerFrameEnergyKnown = 0;
    if (s.frameBuffers != nullptr) {
        for (std::int32_t mic = 0; mic < s.numMics; ++mic) {
            if (s.frameBuffers[mic] != nullptr) std::memset(s.frameBuffers[mic], 0, bytesOf(2 * n));
        }
    }
    if (s.outputBuffer != nullptr) std::memset(s.outputBuffer, 0, bytesOf(n));

    if (s.userDoaEnabled == 0) {
        // The DOA input starts again from broadside. The filters must follow,
        // or a DOA input of exactly 0 would compare equal and never take
        // effect. The filters always hold the design for currentDoa, so
        // a redesign is needed only when that was not already 0.
        if (s.currentDoa != 0.0) designSteeringFilters(s, 0.0);
        s.currentDoa = 0.0;
    }

    s.frameIndex = 0;
    restartEstimates(s);
}
