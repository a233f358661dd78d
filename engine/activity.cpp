// Activity decision on microphone 0 and the smoothed SNR estimate of the
// output.
//
// The floor follows the frame energy down quickly and up only slowly: a frame
// updates it only when its energy is at most 2.5 times the floor, and a frame
// is active only at 4 times the floor or more, so a frame in between leaves
// both alone. Inactive frames feed the noise power, active frames the signal
// power in excess of it.
#include <cmath>

#include "dsp/vector.h"
#include "engine/engine.h"

namespace {

constexpr double FLOOR_MARGIN = 0.625;
constexpr double KEEP = 0.9;
// What 1 - 0.9 gives in doubles, not 0.1: the two weights of every
// smoothing sum to exactly 1.
constexpr double ADOPT = 1.0 - KEEP;
static_assert(ADOPT == 0.09999999999999998);
constexpr double DECIBELS = 10.0;
constexpr double FLOOR_MIN_FRACTION = 0.015625;

// The activity decision for a frame of this energy.
void decideActivity(InstanceState& s, double energy) noexcept {
    // Written as comparisons that a NaN energy fails: such a frame neither
    // moves the floor nor counts as active.
    if (energy <= s.activityThreshold * FLOOR_MARGIN * s.energyFloor)
        s.energyFloor = energy * (1.0 - s.floorSmoothing) + s.energyFloor * s.floorSmoothing;
    if (s.energyFloorMin > s.energyFloor) s.energyFloor = s.energyFloorMin;
    s.speechActive = energy >= s.energyFloor * s.activityThreshold ? 1 : 0;
}

// The SNR update for an output frame of this power.
void updateSnr(InstanceState& s, double power) noexcept {
    // One NaN or overflowing frame would otherwise stay in the recurrences
    // until the next restart.
    if (!std::isfinite(power)) return;

    const bool active = s.speechActive == 1;
    if (active)
        s.signalPower = (power - s.noisePower) * ADOPT + s.signalPower * KEEP;
    else
        s.noisePower = s.noisePower * KEEP + power * ADOPT;

    if (active && s.noisePower != 0.0) {
        const double ratio = s.signalPower / s.noisePower;
        // A ratio that is not a number fails the test and takes the floor.
        const double level =
            ratio > s.powerRatioFloor ? DECIBELS * std::log10(ratio) : s.snrFloorDb;
        // A noise power at the bottom of the double range makes the ratio
        // overflow; its +inf level would stay in the estimate until the next
        // restart.
        if (std::isfinite(level)) s.snrDb = s.snrDb * KEEP + level * ADOPT;
    }
}

}  // namespace

void activityDecision(InstanceState& s) noexcept {
    const std::int32_t twoN = 2 * s.fftLength;
    double energy = 0.0;
    static_cast<void>(Square(s.frameBuffers[0], s.scratch, twoN));
    static_cast<void>(Sum(s.scratch, twoN, &energy));
    decideActivity(s, energy);
}

void snrUpdate(InstanceState& s) noexcept {
    const std::int32_t n = s.fftLength;
    double power = 0.0;
    static_cast<void>(Square(s.outputBuffer, s.scratch, n));
    static_cast<void>(Sum(s.scratch, n, &power));
    updateSnr(s, power);
}

void prepareFrameEstimates(InstanceState& s) noexcept {
    if (s.lowerFrameEnergyKnown != 0) return;
    double sum = 0.0;
    static_cast<void>(Square(s.frameBuffers[0], s.scratch, s.fftLength));
    static_cast<void>(Sum(s.scratch, s.fftLength, &sum));
    s.lowerFrameEnergy = sum;
    s.lowerFrameEnergyKnown = 1;
}

void finishFrameEstimates(InstanceState& s) noexcept {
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
    const std::int32_t n = s.fftLength;
    const double* second = s.frameBuffers[0];
    const double* output = s.outputBuffer;
    double energy = s.lowerFrameEnergy;
    double next = 0.0;
    double power = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = second[i] * second[i];
        const double y = output[i] * output[i];
        energy += x;
        next += x;
        power += y;
    }
    s.lowerFrameEnergy = next;
    s.lowerFrameEnergyKnown = 1;

    decideActivity(s, energy);
    updateSnr(s, power);
}

void restartEnergyFloor(InstanceState& s) noexcept {
    // The energy of 2N samples at full scale.
    s.energyFloor = s.fullScale * s.fullScale * 2.0 * static_cast<double>(s.fftLength);
    s.energyFloorMin = s.energyFloor * FLOOR_MIN_FRACTION;
}

void restartEstimates(InstanceState& s) noexcept {
    restartEnergyFloor(s);
    s.snrDb = 0.0;
    s.signalPower = 0.0;
    s.noisePower = 0.0;
}
