// Array geometry: where the microphones are, and where a beam points.
//
// Axes: x, y, z in metres, right-handed. A direction is an azimuth in the
// x-y plane, counted from the +x axis towards +y (0 to 2 pi), and an
// elevation above that plane (-pi/2 to pi/2); it points from the array
// towards the source. The unit vector is
//     u = (cos el cos az, cos el sin az, sin el).
// A linear array lies on the x axis, microphone i at x = i d. Its direction
// of arrival doa (0 = broadside, positive where microphone 0 hears first)
// is the azimuth pi/2 + doa at elevation 0: broadside is +y, and a source
// towards -x reaches microphone 0 first.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/constants.h"

struct MicPosition {
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const MicPosition&) const = default;
};

struct Direction {
    double azimuth = PI / 2;  // radians
    double elevation = 0.0;   // radians
};

inline MicPosition unitVector(const Direction& d) noexcept {
    const double c = std::cos(d.elevation);
    return {c * std::cos(d.azimuth), c * std::sin(d.azimuth), std::sin(d.elevation)};
}

inline Direction directionOfLinearDoa(double doa) noexcept { return {PI / 2 + doa, 0.0}; }

inline double dot(const MicPosition& a, const MicPosition& b) noexcept {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline MicPosition minus(const MicPosition& a, const MicPosition& b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double norm(const MicPosition& a) noexcept { return std::sqrt(dot(a, a)); }

// What a beam points at: a direction (far field) or a point (near field).
struct SteeringTarget {
    enum class Kind { LinearDoa, Direction, Point };
    Kind kind = Kind::LinearDoa;
    double doa = 0.0;  // LinearDoa: radians
    Direction direction;
    MicPosition point;  // Point: the source, in the array's axes
};
