// The beamforming core: an array of microphones (a line, or any positions)
// steered by frequency-domain filters, overlap-save frames, a direction that
// is fixed or follows a table frame by frame, the activity decision and the
// SNR estimate.
//
// A Beamformer owns everything it computes with. configure() builds the
// buffers for a configuration whole and swaps them in only when every one
// could be obtained; steer() is the one writer of the direction and of the
// filters, so a configuration reaches the filters at the next steer() (or at
// the next direction a table brings); process() allocates nothing, takes no
// lock and throws nothing. A typical front end configures, steers, then
// processes blocks.
// Calls on one instance must not overlap; instances share nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/status.h"
#include "engine/buffers.h"
#include "engine/config.h"
#include "engine/constants.h"
#include "engine/estimates.h"

class Localizer;

// Where the direction of each frame comes from.
enum class DirectionSource {
    Fixed,  // as last steered
    Table,  // the block's direction table, one row per frame
};

// One block's direction table: DOA_SOURCES directions in degrees per frame of
// the block, row by row (row f belongs to the block's f-th frame step, counted
// over the stream modulo the rows a block of this length holds).
struct DirectionTable {
    const double* degrees = nullptr;  // null: no table was delivered
    std::int32_t source = 1;          // the column followed, 1 .. DOA_SOURCES
};

// One block of the stream.
struct BeamformerBlock {
    // numMics entries; microphone i's `length` samples start at channels[i].
    // A null array or entry is a microphone that is silent for this block.
    const double* const* channels = nullptr;
    std::int32_t length = 0;
    DirectionTable table;  // read under DirectionSource::Table only
};

// The read-outs that a display shows, as one snapshot.
struct BeamformerMeters {
    double snrDb = 0.0;
    double direction = 0.0;  // radians
    bool tablePresent = true;
};

class Beamformer {
public:
    Beamformer() noexcept = default;
    Beamformer(const Beamformer&) = delete;
    Beamformer& operator=(const Beamformer&) = delete;

    // Takes a new configuration. A change of the microphone count or the
    // frame length obtains new, zeroed buffers first; when any of them cannot
    // be had, or the configuration is out of range, nothing changes and the
    // status says why (STATUS_NO_MEMORY, STATUS_SIZE_ERROR). A new frame
    // length also restarts the framing and the activity floor; a new count
    // keeps both. New scale constants restart the estimates.
    // The filters follow the configuration at the next steer(): until then
    // they keep their design, or are silent where the buffers are new.
    // `rebuild` asks for new buffers even where the configuration keeps their
    // sizes, with what a change of that size brings: Frames as a new frame
    // length, Microphones as a new count.
    enum class Rebuild { AsNeeded, Microphones, Frames };
    Status configure(const BeamformerConfig& config, Rebuild rebuild = Rebuild::AsNeeded) noexcept;

    // Sets the direction (radians from broadside, positive where microphone
    // 0 hears first) and designs the filters for it under the configuration
    // in force. Allocates nothing.
    void steer(double doa) noexcept;
    // Steers to a direction (far field; near field: the source at
    // sourceDistance from microphone 0 in that direction) or to a source
    // point (near field; far field: its direction from microphone 0), on any
    // geometry. A LinearDoa target is steer(doa).
    void steer(const SteeringTarget& target) noexcept;
    void setDirectionSource(DirectionSource source) noexcept { source_ = source; }

    // Frames the block, runs a frame step for every completed frame and
    // writes `length` samples to out (null: the output is dropped). The
    // output lags the input by one frame. Before a successful configure()
    // the output is silence.
    void process(const BeamformerBlock& block, double* out) noexcept;

    // Hands every frame's microphone spectra to a localizer, right after
    // each forward transform (before the filter product; the output keeps
    // every bit), and the frame's activity decision after it; null detaches.
    // The localizer stays the caller's and must outlive the attachment.
    // STATUS_SIZE_ERROR (and the previous attachment kept) when it does not
    // fit this configuration (Localizer::fits). A frame step feeds it only
    // while it fits: after either is reconfigured for another array, it is
    // left alone until the two agree again.
    Status attach(Localizer* localizer) noexcept;
    Localizer* localizer() const noexcept { return localizer_; }

    // Gives back every buffer: the instance is unconfigured again (and may
    // be configured anew). Harmless when repeated.
    void release() noexcept;

    // Puts the framing, the frames and the output, the direction of a table
    // (back to broadside) and the estimates back to their start, and resets
    // an attached localizer (its tracks and last frame).
    void reset() noexcept;

    const BeamformerConfig& config() const noexcept { return config_; }
    bool configured() const noexcept { return mics_.count() > 0; }
    // The linear DOA last steered to (radians), and the target in full.
    double direction() const noexcept { return direction_; }
    const SteeringTarget& target() const noexcept { return target_; }
    DirectionSource directionSource() const noexcept { return source_; }
    // Whether the last frame step that read the direction table found one
    // (true until a frame step finds none).
    bool tablePresent() const noexcept { return tablePresent_; }
    // Whole frames that a block of this length holds: the rows of its table.
    std::int32_t framesPerBlock(std::int32_t blockLength) const noexcept {
        return blockLength / config_.frameLength;
    }
    // The row of the direction table that the next frame step reads.
    std::int32_t frameIndex() const noexcept { return frameIndex_; }
    // Samples of the frame being gathered.
    std::int32_t frameFill() const noexcept { return frameFill_; }
    const FrameEstimates& estimates() const noexcept { return estimates_; }
    // The SNR estimate, the direction and tablePresent() as every operation
    // above leaves them. Unlike the other read-outs this one may be called
    // from another thread while process() or any other operation runs: each
    // value is published whole when the operation that changes it ends (a
    // reader sees the previous or the new value, never a mix of two). The
    // three are published one after another, so a concurrent reader may see
    // a new direction beside the previous SNR for the length of one block.
    BeamformerMeters meters() const noexcept {
        return {meterSnr_.load(std::memory_order_relaxed),
                meterDirection_.load(std::memory_order_relaxed),
                meterPresent_.load(std::memory_order_relaxed)};
    }
    bool active() const noexcept { return estimates_.active(); }
    double snrDb() const noexcept { return estimates_.snrDb(); }

    // Read-only views for tests and tools: microphone i's frame (2N samples,
    // the previous frame then the one being gathered), its filter (the packed
    // 2N-point spectrum) and the last frame's output (N samples).
    const double* frame(std::int32_t mic) const noexcept { return mics_.frame(mic); }
    const double* filter(std::int32_t mic) const noexcept { return mics_.filter(mic); }
    const double* output() const noexcept { return frameBuffers_.output(); }
    const FrameBuffers& frameBuffers() const noexcept { return frameBuffers_; }

private:
    struct BlockView;
    void runFrame(const BeamformerBlock& block, const BlockView* whole,
                  std::int32_t rows) noexcept;
    void followTable(const DirectionTable& table, std::int32_t rows) noexcept;
    void publishMeters() noexcept;
    void design() noexcept;

    BeamformerConfig config_;
    FrameBuffers frameBuffers_;  // per frame length: output, scratch, transforms
    MicBuffers mics_;            // per microphone: frames and filters
    DirectionSource source_ = DirectionSource::Table;
    double direction_ = 0.0;
    SteeringTarget target_;
    PositionBuffer positions_;  // the configuration's own copy, when it has positions
    bool tablePresent_ = true;
    std::int32_t frameFill_ = 0;
    std::int32_t frameIndex_ = 0;
    // The sum of squares of microphone 0's first N frame samples, which the
    // activity energy starts with: after a frame step they are the frame's
    // second half, which that step has just summed. Whatever else writes the
    // frames clears lowerHalfKnown_ and the next step sums them afresh.
    double lowerHalfEnergy_ = 0.0;
    bool lowerHalfKnown_ = false;
    FrameEstimates estimates_;
    Localizer* localizer_ = nullptr;

    static_assert(std::atomic<double>::is_always_lock_free);
    std::atomic<double> meterSnr_{0.0};
    std::atomic<double> meterDirection_{0.0};
    std::atomic<bool> meterPresent_{true};
};
