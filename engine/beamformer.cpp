// Configuration, steering and restart of a beamformer; the frame step is in
// frame.cpp.
#include "engine/beamformer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/localizer.h"
#include "engine/steering.h"

namespace {

// Only the microphone count and the frame length are checked here, since these two size the
// buffers; configure() checks the positions itself.
bool inRange(const BeamformerConfig& c) noexcept {
    return c.numMics >= MIN_MICS && c.numMics <= MAX_MICS && isValidFrameLength(c.frameLength);
}

void zero(double* p, std::int32_t count) noexcept {
    std::memset(p, 0, sizeof(double) * static_cast<std::size_t>(count));
}

}  // namespace

Status Beamformer::configure(const BeamformerConfig& config, Rebuild rebuild) noexcept {
    if (!inRange(config)) return STATUS_SIZE_ERROR;

    // release() leaves config_ in place, so comparing with it alone would miss that the buffers
    // are gone; an unconfigured instance therefore counts as changed throughout.
    const bool first = !configured();
    const bool newLength =
        first || rebuild == Rebuild::Frames || config.frameLength != config_.frameLength;
    // Each microphone's buffers hold 2N samples, so a new length forces new ones even for the same
    // count. Going from 4 microphones at N = 256 to 4 at N = 512 replaces both sets of buffers;
    // going to 6 at N = 256 replaces only the microphone buffers.
    const bool newCount =
        newLength || rebuild == Rebuild::Microphones || config.numMics != config_.numMics;
    const bool newScale = first || !(config.scale == config_.scale);

    // Everything new is obtained before anything old is given up.
    FrameBuffers frameBuffers;
    MicBuffers mics;
    PositionBuffer positions;
    if (config.positions != nullptr) {
        for (std::int32_t mic = 0; mic < config.numMics; ++mic) {
            const MicPosition& p = config.positions[mic];
            // A return here or at a later failure drops only the local objects, whose destructors
            // free what they obtained; the members are not touched until the last check has
            // passed.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return STATUS_SIZE_ERROR;
        }
        if (!positions.assign(config.positions, config.numMics)) return STATUS_NO_MEMORY;
    }
    if (newLength) {
        const Status built = frameBuffers.build(config.frameLength);
        if (built != STATUS_OK) return built;
    }
    if (newCount) {
        const Status built = mics.build(config.numMics, config.frameLength);
        if (built != STATUS_OK) return built;
    }

    if (newLength) {
        frameBuffers_ = std::move(frameBuffers);
        frameFill_ = 0;
        frameIndex_ = 0;
    }
    if (newCount) {
        // The new frames are zero; the framing position goes on.
        mics_ = std::move(mics);
        // The stored sum was taken over frames that have just been replaced.
        lowerHalfKnown_ = false;
    }
    config_ = config;
    positions_ = std::move(positions);
    // The assignment of config copied the caller's pointer. It is redirected to the instance's own
    // copy, so the caller may free its array after the call; without positions the copy is empty
    // and this is null.
    config_.positions = positions_.data();
    if (newScale)
        estimates_ = FrameEstimates(config.scale, config.frameLength);
    else if (newLength)
        estimates_.restartFloor(config.frameLength);
    publishMeters();
    return STATUS_OK;
}

void Beamformer::steer(double doa) noexcept {
    SteeringTarget target;
    target.doa = doa;
    steer(target);
}

void Beamformer::steer(const SteeringTarget& target) noexcept {
    target_ = target;
    // A target of another kind leaves direction_ at the last linear direction, which direction()
    // and the meter go on reporting.
    if (target.kind == SteeringTarget::Kind::LinearDoa) direction_ = target.doa;
    publishMeters();
    design();
}

void Beamformer::design() noexcept {
    // A steer() before the first successful configure() only records the target; it takes another
    // steer() afterwards to get filters.
    if (!configured()) return;
    if (designSteeringFilters(config_, frameBuffers_, mics_, target_) != STATUS_OK) {
        // Only a transform refusing its own buffers can fail the design;
        // silence is then the one safe filter.
        for (std::int32_t mic = 0; mic < mics_.count(); ++mic)
            zero(mics_.filter(mic), 2 * config_.frameLength);
    }
}

Status Beamformer::attach(Localizer* localizer) noexcept {
    // Null skips the test, so detaching works even on an unconfigured instance.
    if (localizer != nullptr && !(configured() && localizer->fits(config_)))
        return STATUS_SIZE_ERROR;
    localizer_ = localizer;
    return STATUS_OK;
}

void Beamformer::release() noexcept {
    // configured() reads the microphone count, so emptying mics_ is what makes the instance
    // unconfigured. The configuration, the target and the attached localizer stay.
    mics_ = MicBuffers{};
    frameBuffers_ = FrameBuffers{};
    lowerHalfKnown_ = false;
}

void Beamformer::reset() noexcept {
    frameFill_ = 0;
    frameIndex_ = 0;
    lowerHalfKnown_ = false;
    if (configured()) {
        for (std::int32_t mic = 0; mic < mics_.count(); ++mic)
            zero(mics_.frame(mic), 2 * config_.frameLength);
        zero(frameBuffers_.output(), config_.frameLength);
    }

    if (source_ == DirectionSource::Table) {
        // A table starts again from broadside. The filters must follow, or a
        // table entry of exactly 0 would compare equal and never take effect;
        // they hold the design for the current direction, so a redesign is
        // needed only when that was not already 0.
        if (direction_ != 0.0 || target_.kind != SteeringTarget::Kind::LinearDoa) {
            steer(0.0);
        } else {
            // A direction of -0.0 also lands here, because it compares equal to 0; these writes
            // turn it into plain 0 without a redesign.
            direction_ = 0.0;
            target_.doa = 0.0;
        }
    }

    estimates_.restart(config_.frameLength);
    if (localizer_ != nullptr) localizer_->reset();
    // steer() above may already have published, but with the SNR from before the restart.
    publishMeters();
}

void Beamformer::publishMeters() noexcept {
    meterSnr_.store(estimates_.snrDb(), std::memory_order_relaxed);
    meterDirection_.store(direction_, std::memory_order_relaxed);
    meterPresent_.store(tablePresent_, std::memory_order_relaxed);
}

bool BeamformerConfig::operator==(const BeamformerConfig& o) const noexcept {
    if (numMics != o.numMics || frameLength != o.frameLength || sampleRate != o.sampleRate ||
        micSpacing != o.micSpacing || deltaDoa != o.deltaDoa || field != o.field ||
        sourceDistance != o.sourceDistance || profile != o.profile || !(scale == o.scale))
        return false;
    if ((positions == nullptr) != (o.positions == nullptr)) return false;
    // Positions compare by value, so a caller's configuration can equal the stored one, which
    // points to its own copy. The counts are known to be equal and both arrays present by now, so
    // the loop stays inside both.
    for (std::int32_t mic = 0; positions != nullptr && mic < numMics; ++mic)
        if (!(positions[mic] == o.positions[mic])) return false;
    return true;
}
