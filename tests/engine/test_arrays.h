// Microphone positions of the arrays the geometry and localizer tests use.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/constants.h"
#include "engine/geometry.h"

namespace arrays {

// m microphones along x, d apart, from the origin.
inline std::vector<MicPosition> line(std::int32_t m, double d) {
    std::vector<MicPosition> p;
    for (std::int32_t i = 0; i < m; ++i) p.push_back({i * d, 0.0, 0.0});
    return p;
}

// m microphones evenly on a circle of radius r in the x-y plane, the first
// on +x.
inline std::vector<MicPosition> circle(std::int32_t m, double r) {
    std::vector<MicPosition> p;
    for (std::int32_t i = 0; i < m; ++i) {
        const double a = 2.0 * PI * i / m;
        p.push_back({r * std::cos(a), r * std::sin(a), 0.0});
    }
    return p;
}

// rows x cols microphones d apart in the x-y plane.
inline std::vector<MicPosition> grid(std::int32_t rows, std::int32_t cols, double d) {
    std::vector<MicPosition> p;
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < cols; ++c) p.push_back({c * d, r * d, 0.0});
    return p;
}

// m microphones uniform in a 10 cm cube about the origin.
inline std::vector<MicPosition> cloud(std::int32_t m, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    std::vector<MicPosition> p;
    for (std::int32_t i = 0; i < m; ++i) p.push_back({u(gen), u(gen), u(gen)});
    return p;
}

}  // namespace arrays
