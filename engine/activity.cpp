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

}  // namespace

void activityDecision(InstanceState& s) noexcept {
    const std::int32_t twoN = 2 * s.fftLength;
    double energy = 0.0;
    static_cast<void>(Square(s.frameBuffers[0], s.scratch, twoN));
    static_cast<void>(Sum(s.scratch, twoN, &energy));

    // Written as comparisons that a NaN energy fails: such a frame neither
    // moves the floor nor counts as active.
    if (energy <= s.activityThreshold * FLOOR_MARGIN * s.energyFloor)
        s.energyFloor = energy * (1.0 - s.floorSmoothing) + s.energyFloor * s.floorSmoothing;
    if (s.energyFloorMin > s.energyFloor) s.energyFloor = s.energyFloorMin;
    s.speechActive = energy >= s.energyFloor * s.activityThreshold ? 1 : 0;
}

void snrUpdate(InstanceState& s) noexcept {
    const std::int32_t n = s.fftLength;
    double power = 0.0;
    static_cast<void>(Square(s.outputBuffer, s.scratch, n));
    static_cast<void>(Sum(s.scratch, n, &power));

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
