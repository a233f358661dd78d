// The directions a localizer scans: those an array's shape can tell apart,
// on a grid of near-uniform spacing.
//
// A line hears a source and its mirror image in any plane through the line
// alike (only the angle to the line's axis reaches it), so its grid is one
// half-plane: the angle from the line's axis, 0 to 180 degrees. A plane
// cannot tell the two sides of itself apart, so its grid is the hemisphere
// on the side of its normal. A volume tells every direction apart and gets
// the whole sphere. Hemisphere and sphere are rings of constant elevation
// (in the array's own axes) one step apart, each with as many azimuths as
// its circumference holds at that step, so neighbouring points are about
// one step apart everywhere, the poles included.
#pragma once

#include <cstdint>

#include "dsp/status.h"
#include "engine/buffers.h"
#include "engine/geometry.h"

enum class ArrayShape : std::int32_t { Line = 1, Plane = 2, Volume = 3 };

// An array's own axes, unit vectors of the global frame.
//   Line:   `first` along the line, `second` the side of the half-plane
//           scanned; a line along x gets +x and +y, so its grid is the
//           azimuths 0 to 180 degrees at elevation 0.
//   Plane:  `first` and `second` in the plane, `normal` towards the
//           hemisphere scanned; the x-y plane gets +x, +y and +z, so its grid
//           is every azimuth at elevations 0 to 90 degrees.
//   Volume: the global axes.
// Each is made unique: a line's axis and a plane's normal point to the
// positive side of the first global axis (z for a normal, x for a line)
// they are not perpendicular to.
struct ArrayAxes {
    ArrayShape shape = ArrayShape::Volume;
    MicPosition first{1.0, 0.0, 0.0};
    MicPosition second{0.0, 1.0, 0.0};
    MicPosition normal{0.0, 0.0, 1.0};
};

// The axes of count positions; false when they all coincide. Positions
// within 1e-7 of the array's extent of a line or plane count as on it.
bool findArrayAxes(const MicPosition* positions, std::int32_t count, ArrayAxes* axes) noexcept;

class DirectionGrid {
public:
    static constexpr std::int32_t MAX_NEIGHBOURS = 8;

    DirectionGrid() noexcept = default;
    DirectionGrid(DirectionGrid&&) noexcept = default;
    DirectionGrid& operator=(DirectionGrid&&) noexcept = default;

    // The grid for these axes at about this spacing (radians, 0.1 to 45
    // degrees); STATUS_SIZE_ERROR for a spacing out of range,
    // STATUS_NO_MEMORY when the tables cannot be had (the grid is then
    // empty).
    Status build(const ArrayAxes& axes, double step) noexcept;

    std::int32_t size() const noexcept { return size_; }
    // The spacing used (radians): the requested one, evened out over the
    // half-circle (line) or the quarter-circle of elevations (rings).
    double step() const noexcept { return step_; }
    const ArrayAxes& axes() const noexcept { return axes_; }
    const MicPosition& unit(std::int32_t i) const noexcept {
        return units_[static_cast<std::size_t>(i)];
    }
    const MicPosition* units() const noexcept { return units_.data(); }
    // Azimuth and elevation in the global axes (azimuth 0 to 2 pi).
    const Direction& direction(std::int32_t i) const noexcept {
        return directions_[static_cast<std::size_t>(i)];
    }
    // The grid points next to point i (up to MAX_NEIGHBOURS).
    std::int32_t neighbourCount(std::int32_t i) const noexcept {
        return neighbourCounts_[static_cast<std::size_t>(i)];
    }
    const std::int32_t* neighbours(std::int32_t i) const noexcept {
        return neighbours_.data() + static_cast<std::size_t>(i) * MAX_NEIGHBOURS;
    }

    // The direction the array hears as u inside the scanned region: a line
    // turns u about its axis into the half-plane, a plane mirrors it to the
    // normal's side, a volume keeps it.
    MicPosition fold(const MicPosition& u) const noexcept;

private:
    ArrayAxes axes_;
    std::int32_t size_ = 0;
    double step_ = 0.0;
    AlignedArray<MicPosition> units_;
    AlignedArray<Direction> directions_;
    AlignedArray<std::int32_t> neighbours_;
    AlignedArray<std::int32_t> neighbourCounts_;
};

// Azimuth (0 to 2 pi) and elevation of a unit vector in the global axes.
Direction directionOfUnit(const MicPosition& u) noexcept;

// The angle between two unit vectors (radians), accurate for small angles.
double angleBetween(const MicPosition& a, const MicPosition& b) noexcept;
