/*
 * Works out whether microphone positions form a line, a plane or a volume, and lays out the scan
 * directions that shape can tell apart. findArrayAxes turns positions into an ArrayAxes, and build
 * takes those axes and fills parallel tables of unit vectors, azimuth and elevation, and neighbour
 * lists, all indexed by the same point number. Points are numbered ring by ring from the lowest
 * elevation, and by azimuth within a ring. fold uses the axes kept by build to bring an arbitrary
 * direction into the scanned region, so it follows a successful build.
 */
#include "engine/direction_grid.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/constants.h"

namespace {

MicPosition scaled(const MicPosition& a, double s) noexcept {
    return {a.x * s, a.y * s, a.z * s};
}
MicPosition plus(const MicPosition& a, const MicPosition& b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
MicPosition cross(const MicPosition& a, const MicPosition& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged, which avoids dividing by zero.
MicPosition normalized(const MicPosition& a) noexcept {
    const double length = norm(a);
    return length > 0.0 ? scaled(a, 1.0 / length) : a;
}
// a less its component along the unit vector u.
MicPosition without(const MicPosition& a, const MicPosition& u) noexcept {
    return minus(a, scaled(u, dot(a, u)));
}

// The sign that puts a vector on the positive side of the first of the
// given axes it has a component along.
MicPosition positiveAlong(const MicPosition& v, const MicPosition* order, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        const double c = dot(v, order[i]);
        // Components this small are rounding noise; letting one choose the sign would make the
        // result depend on it.
        if (std::fabs(c) > 1e-9) return c > 0.0 ? v : scaled(v, -1.0);
    }
    return v;
}

constexpr MicPosition X_AXIS{1.0, 0.0, 0.0};
constexpr MicPosition Y_AXIS{0.0, 1.0, 0.0};
constexpr MicPosition Z_AXIS{0.0, 0.0, 1.0};

std::int32_t roundedCount(double value) noexcept {
    return static_cast<std::int32_t>(std::lround(value));
}

}  // namespace

// Elevation comes from atan2 rather than an arcsine, so a z that rounding has pushed just past 1
// still gives a valid angle.
Direction directionOfUnit(const MicPosition& u) noexcept {
    double azimuth = std::atan2(u.y, u.x);
    if (azimuth < 0.0) azimuth += 2.0 * PI;
    const double horizontal = std::sqrt(u.x * u.x + u.y * u.y);
    return {azimuth, std::atan2(u.z, horizontal)};
}

// Near 1 a cosine no longer resolves small angles: for 1e-9 radians it rounds to exactly 1, while
// the cross product's length still carries the 1e-9.
double angleBetween(const MicPosition& a, const MicPosition& b) noexcept {
    return std::atan2(norm(cross(a, b)), dot(a, b));
}

// Peels off one dimension at a time: the microphone farthest from microphone 0 gives the axis, the
// largest offset from that axis gives a plane, and the largest offset from that plane separates
// Plane from Volume. *axes is written only when the result is true.
bool findArrayAxes(const MicPosition* positions, std::int32_t count, ArrayAxes* axes) noexcept {
    if (positions == nullptr || count < 2) return false;
    const MicPosition p0 = positions[0];
    std::int32_t far = 0;
    double extent = 0.0;
    for (std::int32_t i = 1; i < count; ++i) {
        const double d = norm(minus(positions[i], p0));
        if (d > extent) {
            extent = d;
            far = i;
        }
    }
    if (!(extent > 0.0)) return false;
    // Relative to the array's size, so the shape found does not depend on its scale: a 0.03 m
    // extent allows 3e-9 m.
    const double tolerance = 1e-7 * extent;

    const MicPosition along = normalized(minus(positions[far], p0));
    double widest = 0.0;
    MicPosition across{};
    for (std::int32_t i = 1; i < count; ++i) {
        const MicPosition r = without(minus(positions[i], p0), along);
        if (norm(r) > widest) {
            widest = norm(r);
            across = r;
        }
    }

    ArrayAxes result;
    if (widest <= tolerance) {
        // With two microphones the only offset is that of the far one from its own axis, so they
        // end up here. For a line along x, side is z cross x = +y and the normal is +z.
        const MicPosition order[] = {X_AXIS, Y_AXIS, Z_AXIS};
        result.shape = ArrayShape::Line;
        result.first = positiveAlong(along, order, 3);
        const MicPosition side = cross(Z_AXIS, result.first);
        // A vertical line scans the half-plane towards +x.
        result.second = norm(side) > 1e-9 ? normalized(side) : X_AXIS;
        result.normal = cross(result.first, result.second);
        *axes = result;
        return true;
    }

    const MicPosition normal = normalized(cross(along, normalized(across)));
    double thickest = 0.0;
    for (std::int32_t i = 1; i < count; ++i)
        thickest = std::fmax(thickest, std::fabs(dot(minus(positions[i], p0), normal)));
    if (thickest <= tolerance) {
        const MicPosition order[] = {Z_AXIS, Y_AXIS, X_AXIS};
        result.shape = ArrayShape::Plane;
        result.normal = positiveAlong(normal, order, 3);
        // The global x axis projected into the plane. When the normal is itself along x nothing
        // usable is left, and y takes its place.
        MicPosition first = without(X_AXIS, result.normal);
        if (norm(first) < 1e-6) first = without(Y_AXIS, result.normal);
        result.first = normalized(first);
        result.second = cross(result.normal, result.first);
    } else {
        // The axes keep their defaults, the global ones.
        result.shape = ArrayShape::Volume;
    }
    *axes = result;
    return true;
}

MicPosition DirectionGrid::fold(const MicPosition& u) const noexcept {
    switch (axes_.shape) {
        case ArrayShape::Line: {
            const double c = dot(u, axes_.first);
            // A length, so never negative: the result lands on the side of `second` with its angle
            // to the axis kept. For a line along x, (0.6, 0, -0.8) becomes (0.6, 0.8, 0).
            const double s = norm(without(u, axes_.first));
            return plus(scaled(axes_.first, c), scaled(axes_.second, s));
        }
        case ArrayShape::Plane: {
            const double h = dot(u, axes_.normal);
            return h < 0.0 ? minus(u, scaled(axes_.normal, 2.0 * h)) : u;
        }
        case ArrayShape::Volume:
            break;
    }
    return u;
}

Status DirectionGrid::build(const ArrayAxes& axes, double step) noexcept {
    *this = DirectionGrid{};
    // Written so that a NaN step fails too. The upper bound also keeps the interval counts below
    // from reaching zero.
    if (!(step >= radiansFromDegrees(0.1) && step <= radiansFromDegrees(45.0)))
        return STATUS_SIZE_ERROR;
    // Filled aside and moved into place at the end, so a failed allocation leaves this grid empty
    // rather than half built.
    DirectionGrid grid;
    grid.axes_ = axes;

    // Rings of constant elevation: `rings` of them from `lowest` up, each
    // `spacing` above the last. A line is one ring of half a circle.
    std::int32_t lowest = 0;
    std::int32_t rings = 1;
    double spacing = step;
    const bool line = axes.shape == ArrayShape::Line;
    if (line) {
        // Both ends of the half-circle are points, hence the extra one. A step of 7 degrees gives
        // 26 intervals, 27 points and a spacing of about 6.92 degrees.
        const std::int32_t points = roundedCount(PI / step) + 1;
        spacing = PI / static_cast<double>(points - 1);
    } else {
        const std::int32_t quarter = roundedCount(PI / 2.0 / step);
        spacing = PI / 2.0 / static_cast<double>(quarter);
        lowest = axes.shape == ArrayShape::Plane ? 0 : -quarter;
        rings = quarter - lowest + 1;
    }
    grid.step_ = spacing;

    AlignedArray<std::int32_t> ringStart, ringSize;
    if (!ringStart.allocate(static_cast<std::size_t>(rings) + 1) ||
        !ringSize.allocate(static_cast<std::size_t>(rings)))
        return STATUS_NO_MEMORY;
    std::int32_t total = 0;
    for (std::int32_t r = 0; r < rings; ++r) {
        const double elevation = static_cast<double>(lowest + r) * spacing;
        // At a 45 degree step the elevations 0, 45 and 90 hold 8, 6 and 1 points, so a plane has
        // 15 and a volume 22.
        std::int32_t n = line ? roundedCount(PI / spacing) + 1
                              : roundedCount(2.0 * PI * std::cos(elevation) / spacing);
        // At a pole the cosine is practically zero and the count rounds to 0, yet the pole is
        // still one direction.
        if (n < 1) n = 1;
        ringStart[static_cast<std::size_t>(r)] = total;
        ringSize[static_cast<std::size_t>(r)] = n;
        total += n;
    }
    ringStart[static_cast<std::size_t>(rings)] = total;

    const std::size_t count = static_cast<std::size_t>(total);
    if (!grid.units_.allocate(count) || !grid.directions_.allocate(count) ||
        !grid.neighbours_.allocate(count * MAX_NEIGHBOURS) ||
        !grid.neighbourCounts_.allocate(count))
        return STATUS_NO_MEMORY;
    grid.size_ = total;

    for (std::int32_t r = 0; r < rings; ++r) {
        const double elevation = static_cast<double>(lowest + r) * spacing;
        const std::int32_t n = ringSize[static_cast<std::size_t>(r)];
        const std::int32_t start = ringStart[static_cast<std::size_t>(r)];
        // A full ring divides the circle by n, so its last point stops one step short of the first
        // instead of repeating it.
        const double azimuthStep = line ? spacing : 2.0 * PI / static_cast<double>(n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double azimuth = static_cast<double>(i) * azimuthStep;
            const MicPosition level =
                plus(scaled(axes.first, std::cos(azimuth)), scaled(axes.second, std::sin(azimuth)));
            const MicPosition u = normalized(
                plus(scaled(level, std::cos(elevation)), scaled(axes.normal, std::sin(elevation))));
            const std::size_t at = static_cast<std::size_t>(start + i);
            grid.units_[at] = u;
            grid.directions_[at] = directionOfUnit(u);

            std::int32_t* list = grid.neighbours_.data() + at * MAX_NEIGHBOURS;
            std::int32_t listed = 0;
            auto add = [&](std::int32_t j) {
                // Skips the point itself, repeats and whatever exceeds the fixed slots, so a list
                // cannot run into the next point's.
                if (j == start + i || listed == MAX_NEIGHBOURS) return;
                for (std::int32_t k = 0; k < listed; ++k)
                    if (list[k] == j) return;
                list[listed++] = j;
            };
            if (line) {
                // A line's half-circle does not close, so its two end points have one neighbour
                // each.
                if (i > 0) add(start + i - 1);
                if (i + 1 < n) add(start + i + 1);
            } else {
                if (n > 1) {
                    add(start + (i + 1) % n);
                    add(start + (i + n - 1) % n);
                }
                for (const std::int32_t other : {r - 1, r + 1}) {
                    if (other < 0 || other >= rings) continue;
                    const std::int32_t m = ringSize[static_cast<std::size_t>(other)];
                    const std::int32_t otherStart = ringStart[static_cast<std::size_t>(other)];
                    // The ring next to a pole has 6 points at any accepted step, which fits the
                    // list.
                    if (n == 1) {
                        // A pole: the whole ring around it.
                        for (std::int32_t j = 0; j < m; ++j) add(otherStart + j);
                        continue;
                    }
                    // The two points of the other ring on either side of
                    // this azimuth.
                    const double t = azimuth / (2.0 * PI) * static_cast<double>(m);
                    // At 45 degrees, point 7 of the 8 on the equator gives t = 5.25, hence points
                    // 5 and 0 of the ring of 6. The relation is not always mutual: point 0 of that
                    // ring lists equator points 0 and 1, not 7. When the other ring is a pole both
                    // picks are the same point, and add keeps one.
                    const std::int32_t below = static_cast<std::int32_t>(std::floor(t)) % m;
                    add(otherStart + below);
                    add(otherStart + (below + 1) % m);
                }
            }
            grid.neighbourCounts_[at] = listed;
        }
    }
    *this = std::move(grid);
    return STATUS_OK;
}
