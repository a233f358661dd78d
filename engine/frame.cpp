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
// This runs on the audio thread once per block: nothing here allocates, and
// nothing the caller hands in (missing channels, odd directions, rows the
// table does not have) may reach memory outside what the instance owns.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/vector.h"
#include "engine/beamformer.h"
#include "engine/float_state.h"
#include "engine/localizer.h"

namespace {

// What a frame step reads of each microphone (its frame, the new half and
// its filter) stays in cache from frame to frame while all microphones
// together fit this core's share of the last-level cache on a shared host.
// Past that, each microphone's transforms bring in the next one's data while
// they compute; below it the touches would only push out data the
// transforms use (bench/bench_process measures both sides of the bound).
constexpr std::size_t READ_AHEAD_MIN_FRAME_BYTES = std::size_t{3} << 20;

inline std::size_t bytesOf(std::int32_t count) noexcept {
    return sizeof(double) * static_cast<std::size_t>(count);
}

}  // namespace

// Where a block's samples of each microphone begin, at block position pos.
struct Beamformer::BlockView {
    const double* const* channels;
    std::int32_t pos;

    // Null for a microphone the caller did not deliver.
    const double* of(std::int32_t mic) const noexcept {
        if (channels == nullptr || channels[mic] == nullptr) return nullptr;
        return channels[mic] + pos;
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

    // count samples of microphone mic to dst; a microphone the caller did not
    // deliver is silent for this block.
    void copy(std::int32_t mic, double* dst, std::int32_t count) const noexcept {
        const double* src = of(mic);
        if (src != nullptr)
            std::memcpy(dst, src, bytesOf(count));
        else
            std::memset(dst, 0, bytesOf(count));
    }
};

void Beamformer::process(const BeamformerBlock& block, double* out) noexcept {
    const ProcessingFloatState floatState;
    const std::int32_t length = block.length;
    if (length <= 0) return;
    if (!configured()) {
        if (out != nullptr) std::memset(out, 0, bytesOf(length));
        return;
    }

    const std::int32_t n = config_.frameLength;
    const std::int32_t numMics = config_.numMics;
    const std::int32_t rows = framesPerBlock(length);
    const double* output = frameBuffers_.output();
    BlockView view{block.channels, 0};

    std::int32_t pos = 0;
    while (pos < length) {
        const std::int32_t fill = frameFill_;
        const std::int32_t count = (n - fill < length - pos) ? n - fill : length - pos;
        view.pos = pos;

        // A frame that this block delivers whole is not gathered: the frame
        // step's transform reads each microphone's new half from the block
        // and the slide copies it into the buffer, so that with many
        // microphones the new halves do not go out to memory and come back.
        // Nothing else reads the frame buffers in between. A caller that
        // hands the same memory in and out (in-place processing) gets its
        // input read before the output overwrites it.
        const bool whole = fill == 0 && count == n &&
                           !view.overlaps(numMics, out != nullptr ? out + pos : nullptr, count);
        if (!whole) {
            for (std::int32_t mic = 0; mic < numMics; ++mic)
                view.copy(mic, mics_.frame(mic) + n + fill, count);
        }

        if (out != nullptr) std::memcpy(out + pos, output + fill, bytesOf(count));

        pos += count;
        frameFill_ = fill + count;
        if (frameFill_ == n) runFrame(block, whole ? &view : nullptr, rows);
    }
    publishMeters();
}

// The direction step: reads this frame's row of the table and redesigns the
// filters when the direction changed. Only directions that exist in the table
// and are finite steer; anything else leaves the current design alone.
void Beamformer::followTable(const DirectionTable& table, std::int32_t rows) noexcept {
    if (table.degrees == nullptr) {
        tablePresent_ = false;
        return;
    }
    tablePresent_ = true;

    // A block shorter than one frame has no rows, and a change of the block
    // length can leave frameIndex_ past the last row while a frame straddles
    // blocks.
    if (frameIndex_ < 0 || frameIndex_ >= rows) return;
    if (table.source < 1 || table.source > DOA_SOURCES) return;
    const std::size_t element =
        static_cast<std::size_t>(DOA_SOURCES) * static_cast<std::size_t>(frameIndex_) +
        static_cast<std::size_t>(table.source - 1);
    const double degrees = table.degrees[element];
    // NaN or an infinity is no direction; designing for it would turn every
    // later output sample into NaN.
    if (!std::isfinite(degrees)) return;

    const double doa = radiansFromDegrees(degrees);
    if (doa != direction_ || target_.kind != SteeringTarget::Kind::LinearDoa) {
        steer(doa);
    } else {
        // -0 and +0 compare equal and share one design; the direction still
        // takes the table's sign.
        direction_ = doa;
        target_.doa = doa;
    }
}

// The frame step; whole: the block that holds the frame's N new samples, or
// null when they are in the frame buffers already.
void Beamformer::runFrame(const BeamformerBlock& block, const BlockView* whole,
                          std::int32_t rows) noexcept {
    const std::int32_t n = config_.frameLength;
    const std::int32_t numMics = config_.numMics;
    const Transform& fft = frameBuffers_.frameTransform();
    const FftSpec* spec = fft.spec();
    std::uint8_t* work = fft.work();
    double* const spectrum = frameBuffers_.scratch();
    double* const output = frameBuffers_.output();
    // Every primitive below is given buffers of the sizes it checks, so none
    // can fail; should one ever do, the frame comes out silent rather than
    // half computed.
    bool ok = true;

    frameFill_ = 0;

    // The activity decision and the SNR update both run at the end, from one
    // pass over microphone 0's second half and the output. What the decision
    // needs of the first half, which the slide overwrites, is taken here.
    if (!lowerHalfKnown_) {
        double sum = 0.0;
        ok &= Square(mics_.frame(0), spectrum, n) == STATUS_OK;
        ok &= Sum(spectrum, n, &sum) == STATUS_OK;
        lowerHalfEnergy_ = sum;
        lowerHalfKnown_ = true;
    }

    // The direction step reads only the table and writes only the filters, so
    // it can run before the transforms, which read neither. Each
    // microphone's transform, product, inverse and sum then run back to back
    // in one spectrum buffer that stays in cache. Every value is computed as
    // in a staged order (all transforms, then all products) would compute it
    // and the sums go into the output microphone 0 first, so the output is
    // the same to the bit.
    if (source_ == DirectionSource::Table) followTable(block.table, rows);

    // An attached localizer reads each spectrum between the forward
    // transform and the product, which overwrites it; it only reads.
    Localizer* const localizer =
        localizer_ != nullptr && localizer_->fits(config_) ? localizer_ : nullptr;
    if (localizer != nullptr) localizer->beginFrame();

    std::memset(output, 0, bytesOf(n));
    // With many microphones each one's transforms bring in what the next one
    // reads while they compute: its older half (or whole frame), its new
    // half where the caller left it, and its filter.
    const std::size_t micBytes = bytesOf(4 * n);
    const bool readAhead =
        micBytes * static_cast<std::size_t>(numMics) > READ_AHEAD_MIN_FRAME_BYTES;
    FftReadAhead next;
    FftReadAhead* const ahead = readAhead ? &next : nullptr;
    for (std::int32_t mic = 0; mic < numMics; ++mic) {
        double* frame = mics_.frame(mic);
        const double* fresh = whole != nullptr ? whole->of(mic) : nullptr;
        if (readAhead) {
            next = FftReadAhead{};
            if (mic + 1 < numMics) {
                const std::int32_t after = mic + 1;
                const double* nextFresh = whole != nullptr ? whole->of(after) : nullptr;
                next.add(mics_.frame(after), bytesOf(nextFresh != nullptr ? n : 2 * n));
                next.add(nextFresh, bytesOf(n));
                next.add(mics_.filter(after), bytesOf(2 * n));
            }
        }
        if (fresh != nullptr) {
            // The frame's new half is read where the caller left it, and the
            // slide takes it from there: the second half of the buffer is
            // not needed for this frame (the next one is gathered into it).
            ok &= FftForwardToPackedHalves(frame, fresh, spectrum, spec, work, ahead) == STATUS_OK;
            std::memcpy(frame, fresh, bytesOf(n));
        } else {
            if (whole != nullptr) whole->copy(mic, frame + n, n);
            ok &= FftForwardToPackedAhead(frame, spectrum, spec, work, ahead) == STATUS_OK;
            std::memcpy(frame, frame + n, bytesOf(n));
        }
        if (localizer != nullptr) localizer->addSpectrum(mic, spectrum);
        ok &= FftFilterInverseInPlace(mics_.filter(mic), spectrum, spec, work, ahead) == STATUS_OK;
        ok &= AddInPlace(spectrum + n, output, n) == STATUS_OK;
    }
    ok &= DivConstInPlace(static_cast<double>(numMics), output, n) == STATUS_OK;
    if (!ok) std::memset(output, 0, bytesOf(n));

    // Each sum is one running total in element order, rounded after every
    // addition, exactly as squaring into a buffer and summing it gives. A
    // lone total waits on its previous addition at every element; the three
    // below do not wait on each other, so one pass costs about what one of
    // them would cost alone:
    //   energy: the frame energy, continued from the first half's sum over
    //           microphone 0's second half (which the slide has put into
    //           the first half of the buffer);
    //   next:   the same second half summed from zero, which is the first
    //           half's sum for the next frame;
    //   power:  the output power.
    // The products are plain multiplications, as the squaring primitive
    // makes them: this unit is built without fused multiply-add.
    const double* second = mics_.frame(0);
    double energy = lowerHalfEnergy_;
    double nextLower = 0.0;
    double power = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = second[i] * second[i];
        const double y = output[i] * output[i];
        energy += x;
        nextLower += x;
        power += y;
    }
    lowerHalfEnergy_ = nextLower;
    lowerHalfKnown_ = true;
    estimates_.decide(energy);
    estimates_.update(power);
    if (localizer != nullptr) localizer->endFrame(estimates_.active());

    frameIndex_ += 1;
    if (frameIndex_ >= rows) frameIndex_ = 0;
}
