// Random choices for the long random runs of control changes, the same on
// every platform: only mt19937's raw output is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>

namespace testdice {

class Dice {
public:
    explicit Dice(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t below(std::uint32_t n) { return engine_() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    double uniform(double low, double high) {
        return low + (high - low) * (static_cast<double>(engine_()) / 4294967296.0);
    }
    template <typename T, std::size_t N>
    T pick(const T (&values)[N]) {
        return values[below(N)];
    }

private:
    std::mt19937 engine_;
};

// Mostly values within the limits, with the limits, values beyond them,
// infinities and NaN mixed in.
inline double randomDouble(Dice& dice, double low, double high) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    switch (dice.below(10)) {
        case 0: return low;
        case 1: return high;
        case 2: return low - dice.uniform(0.001, 100);
        case 3: return high + dice.uniform(0.001, 100);
        case 4: return dice.chance(50) ? INF : -INF;
        case 5: return std::numeric_limits<double>::quiet_NaN();
        default: return dice.uniform(low, high);
    }
}

}  // namespace testdice
