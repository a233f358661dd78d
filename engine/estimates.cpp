#include "engine/estimates.h"

#include <cmath>

namespace {

constexpr double FLOOR_MARGIN = 0.625;
constexpr double KEEP = 0.9;
// What 1 - 0.9 gives in doubles, not 0.1: the two weights of every
// smoothing sum to exactly 1.
constexpr double ADOPT = 1.0 - KEEP;
static_assert(ADOPT == 0.09999999999999998);
constexpr double DECIBELS = 10.0;
constexpr double FLOOR_MIN_FRACTION = 0.015625;

}  // namespace

FrameEstimates::FrameEstimates(const EstimatorScale& scale, std::int32_t frameLength) noexcept
    : scale_(scale), snrFloorDb_(DECIBELS * std::log10(scale.powerRatioFloor)) {
    restart(frameLength);
}

void FrameEstimates::restartFloor(std::int32_t frameLength) noexcept {
    // The energy of 2N samples at full scale.
    energyFloor_ = scale_.fullScale * scale_.fullScale * 2.0 * static_cast<double>(frameLength);
    energyFloorMin_ = energyFloor_ * FLOOR_MIN_FRACTION;
}

void FrameEstimates::restart(std::int32_t frameLength) noexcept {
    restartFloor(frameLength);
    snrDb_ = 0.0;
    signalPower_ = 0.0;
    noisePower_ = 0.0;
}

void FrameEstimates::decide(double energy) noexcept {
    lastEnergy_ = energy;
    // Written as comparisons that a NaN energy fails: such a frame neither
    // moves the floor nor counts as active.
    if (energy <= ACTIVITY_THRESHOLD * FLOOR_MARGIN * energyFloor_)
        energyFloor_ = energy * (1.0 - FLOOR_SMOOTHING) + energyFloor_ * FLOOR_SMOOTHING;
    if (energyFloorMin_ > energyFloor_) energyFloor_ = energyFloorMin_;
    active_ = energy >= energyFloor_ * ACTIVITY_THRESHOLD;
}

void FrameEstimates::update(double power) noexcept {
    // One NaN or overflowing frame would otherwise stay in the recurrences
    // until the next restart.
    if (!std::isfinite(power)) return;

    if (active_)
        signalPower_ = (power - noisePower_) * ADOPT + signalPower_ * KEEP;
    else
        noisePower_ = noisePower_ * KEEP + power * ADOPT;

    if (active_ && noisePower_ != 0.0) {
        const double ratio = signalPower_ / noisePower_;
        // A ratio that is not a number fails the test and takes the floor.
        const double level =
            ratio > scale_.powerRatioFloor ? DECIBELS * std::log10(ratio) : snrFloorDb_;
        // A noise power at the bottom of the double range makes the ratio
        // overflow; its +inf level would stay in the estimate until the next
        // restart.
        if (std::isfinite(level)) snrDb_ = snrDb_ * KEEP + level * ADOPT;
    }
}

void FrameEstimates::setState(const State& s) noexcept {
    energyFloor_ = s.energyFloor;
    energyFloorMin_ = s.energyFloorMin;
    snrDb_ = s.snrDb;
    signalPower_ = s.signalPower;
    noisePower_ = s.noisePower;
    active_ = s.active;
}
