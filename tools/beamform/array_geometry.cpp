/*
 * Turns a geometry specification, either a preset such as grid:4x4:0.042 or the path of a text
 * file, into microphone positions in metres with a name and a shape. readGeometry splits the text
 * at colons and picks a preset builder or parseGeometry; both routes end in finish, which
 * classifies the positions. Presets are checked field by field before anything is built, and a
 * file is checked line by line as it is read.
 */
#include "array_geometry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "checks.h"
#include "commands.h"
#include "engine/constants.h"
#include "errors.h"
#include "text_lines.h"

namespace beamform {

namespace {

// Applies to coordinates read from a file; presets limit their length field in presetLength
// instead.
constexpr double kMaxCoordinate = 1000.0;  // m

MicPosition cross(const MicPosition& a, const MicPosition& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The shape is computed from g.positions because the argument has already been moved from at that
// point.
ArrayGeometry finish(std::vector<MicPosition> positions, std::string name) {
    ArrayGeometry g;
    g.positions = std::move(positions);
    g.name = std::move(name);
    g.shape = shapeOf(g.positions);
    return g;
}

// "8" of "circle:8:0.046", within lo .. hi.
int presetCount(const std::string& preset, const std::string& text, const char* what, int lo,
                int hi) {
    int v = 0;
    if (!parseInteger(text, v))
        throw UserError("geometry " + printableExcerpt(preset) + ": " + what + " " +
                        quotedField(text) + " is not a whole number");
    if (v < lo || v > hi)
        throw UserError("geometry " + printableExcerpt(preset) + ": " + what + " " + text +
                        " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

double presetLength(const std::string& preset, const std::string& text, const char* what) {
    double v = 0.0;
    if (!parseDecimal(text, v))
        throw UserError("geometry " + printableExcerpt(preset) + ": " + what + " " +
                        quotedField(text) + " is not a decimal number of metres");
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(v > 0.0 && v <= 100.0))
        throw UserError("geometry " + printableExcerpt(preset) + ": " + what + " " + text +
                        " m is outside (0, 100] m");
    return v;
}

// Empty fields are kept and the result has at least one element, so the caller may use front()
// even for an empty text. "line:4:0.05" gives three parts.
std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(':', from);
        // For the last field at is npos, and the oversized length is cut by substr at the end of
        // the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

}  // namespace

// Works up from point to line to plane to volume, each step measuring how far the microphones
// leave the simpler shape. Fewer than two microphones, or all at one place, count as a point.
ArrayGeometry::Shape shapeOf(const std::vector<MicPosition>& positions) {
    if (positions.size() < 2) return ArrayGeometry::Shape::Point;
    const MicPosition p0 = positions.front();
    double extent = 0.0;
    for (const MicPosition& p : positions) extent = std::max(extent, norm(minus(p, p0)));
    if (!(extent > 0.0)) return ArrayGeometry::Shape::Point;
    // Relative to the array's size, so the result does not depend on its scale: an extent of 0.1 m
    // allows a deviation of 1e-10 m.
    const double tol = 1e-9 * extent;
    // The farthest microphone from the first sets the line; the one farthest
    // from that line sets the plane.
    MicPosition axis{};
    // extent is the largest of these same distances, so the comparison picks out the farthest
    // microphone; among equals the last one wins.
    for (const MicPosition& p : positions)
        if (norm(minus(p, p0)) == extent) axis = minus(p, p0);
    const MicPosition unitAxis{axis.x / extent, axis.y / extent, axis.z / extent};
    double offLine = 0.0;
    MicPosition normal{};
    for (const MicPosition& p : positions) {
        // With a unit axis the length of the cross product is the distance from the line. Axis
        // (1,0,0) and offset (3,4,0) give (0,0,4), so 4 m off the line.
        const MicPosition c = cross(unitAxis, minus(p, p0));
        const double d = norm(c);
        if (d > offLine) offLine = d, normal = c;
    }
    if (offLine <= tol) return ArrayGeometry::Shape::Line;
    // offLine is above tol here and so not zero. The dot product with this unit normal is then the
    // height above the plane through the first microphone.
    const MicPosition unitNormal{normal.x / offLine, normal.y / offLine, normal.z / offLine};
    for (const MicPosition& p : positions)
        if (std::abs(dot(unitNormal, minus(p, p0))) > tol) return ArrayGeometry::Shape::Volume;
    return ArrayGeometry::Shape::Plane;
}

// The largest distance over all pairs, 0 for fewer than two microphones.
double ArrayGeometry::aperture() const {
    double widest = 0.0;
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (std::size_t j = i + 1; j < positions.size(); ++j)
            widest = std::max(widest, norm(minus(positions[i], positions[j])));
    return widest;
}

double ArrayGeometry::closestPair() const {
    return closestPairDistance(positions);
}

double closestPairDistance(const std::vector<MicPosition>& positions) {
    double closest = INFINITY;
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (std::size_t j = i + 1; j < positions.size(); ++j)
            closest = std::min(closest, norm(minus(positions[i], positions[j])));
    // Without a pair the starting infinity remains, and it is reported as 0.
    return std::isfinite(closest) ? closest : 0.0;
}

std::string ArrayGeometry::describe() const {
    const char* shapeName = shape == Shape::Line    ? "linear"
                            : shape == Shape::Plane ? "planar"
                            : shape == Shape::Volume ? "3-D"
                                                     : "single-point";
    return std::string(shapeName) + ", " + std::to_string(count()) + " microphone" +
           (count() == 1 ? "" : "s") + ", aperture " + lengthText(aperture()) + " (" + name + ")";
}

// The line starts at the origin and is not centred on it: four microphones at 0.05 m lie at x = 0,
// 0.05, 0.1 and 0.15.
ArrayGeometry lineGeometry(int count, double spacing) {
    std::vector<MicPosition> p;
    for (int i = 0; i < count; ++i) p.push_back({i * spacing, 0.0, 0.0});
    char name[64];
    std::snprintf(name, sizeof name, "line:%d:%g", count, spacing);
    return finish(std::move(p), name);
}

ArrayGeometry circleGeometry(int count, double radius) {
    std::vector<MicPosition> p;
    for (int i = 0; i < count; ++i) {
        // Microphone 0 lies on the positive x axis and the rest follow counterclockwise around the
        // origin; a count of 4 gives 0, 90, 180 and 270 degrees.
        const double a = 2.0 * PI * i / count;
        p.push_back({radius * std::cos(a), radius * std::sin(a), 0.0});
    }
    char name[64];
    std::snprintf(name, sizeof name, "circle:%d:%g", count, radius);
    return finish(std::move(p), name);
}

ArrayGeometry gridGeometry(int rows, int columns, double spacing) {
    std::vector<MicPosition> p;
    // Columns run fastest, so microphone r * columns + c is at row r, column c: in a 2x3 grid,
    // microphone 4 is at row 1, column 1.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) p.push_back({c * spacing, r * spacing, 0.0});
    char name[64];
    std::snprintf(name, sizeof name, "grid:%dx%d:%g", rows, columns, spacing);
    return finish(std::move(p), name);
}

// The order of the lines sets the microphone numbers, which start at 0.
ArrayGeometry parseGeometry(std::istream& in, const std::string& name) {
    std::vector<MicPosition> positions;
    FieldLines lines(in, name);
    std::vector<std::string> fields;
    while (lines.next(fields)) {
        // The upper bound also protects v and axis below, which have three entries.
        if (fields.size() < 2 || fields.size() > 3)
            lines.fail("expected x y [z] in metres, found " + std::to_string(fields.size()) +
                       " field" + (fields.size() == 1 ? "" : "s"));
        // Set afresh for each line, so a line with only x and y gets z = 0.
        double v[3] = {0.0, 0.0, 0.0};
        static const char* const axis[3] = {"x", "y", "z"};
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!parseDecimal(fields[k], v[k]))
                lines.fail(std::string(axis[k]) + " " + quotedField(fields[k]) +
                           " is not a decimal number");
            if (std::abs(v[k]) > kMaxCoordinate)
                lines.fail(std::string(axis[k]) + " " + fields[k] + " m is more than 1000 m from "
                           "the origin");
        }
        // Tested before the append: a file with exactly the maximum is accepted, and the next
        // microphone is refused.
        if (static_cast<int>(positions.size()) == kMaxGeometryMics)
            lines.fail("more than " + std::to_string(kMaxGeometryMics) + " microphones");
        const MicPosition p{v[0], v[1], v[2]};
        for (std::size_t j = 0; j < positions.size(); ++j)
            if (positions[j] == p)
                lines.fail("microphone " + std::to_string(positions.size()) +
                           " is at the position of microphone " + std::to_string(j));
        positions.push_back(p);
    }
    if (positions.empty())
        throw UserError(name + ": no microphones (expected lines of x y [z] in metres)");
    return finish(std::move(positions), name);
}

ArrayGeometry readGeometry(const std::string& spec) {
    const std::vector<std::string> parts = splitColons(spec);
    const std::string& kind = parts.front();
    if (parts.size() == 3 && (kind == "line" || kind == "circle" || kind == "grid")) {
        if (kind == "line")
            return lineGeometry(presetCount(spec, parts[1], "count", 1, kMaxGeometryMics),
                                presetLength(spec, parts[2], "spacing"));
        if (kind == "circle")
            return circleGeometry(presetCount(spec, parts[1], "count", 1, kMaxGeometryMics),
                                  presetLength(spec, parts[2], "radius"));
        // The part before the first x is the row count, the rest the column count.
        const std::size_t x = parts[1].find('x');
        if (x == std::string::npos)
            throw UserError("geometry " + printableExcerpt(spec) + ": expected rows x columns, "
                            "as in grid:4x4:0.042");
        const int rows = presetCount(spec, parts[1].substr(0, x), "rows", 1, kMaxGeometryMics);
        const int cols = presetCount(spec, parts[1].substr(x + 1), "columns", 1, kMaxGeometryMics);
        // Each factor may be within the limit while the product is not, so the total needs its own
        // check.
        if (rows * cols > kMaxGeometryMics)
            throw UserError("geometry " + printableExcerpt(spec) + ": " +
                            std::to_string(rows * cols) + " microphones, more than " +
                            std::to_string(kMaxGeometryMics));
        return gridGeometry(rows, cols, presetLength(spec, parts[2], "spacing"));
    }
    // A preset word with the wrong number of fields, such as "line:4" or plain "grid", stops here
    // and is not tried as a file. With ./ in front the first part no longer equals the word, and
    // the text is opened as a path.
    if (kind == "line" || kind == "circle" || kind == "grid")
        throw UserError("geometry " + printableExcerpt(spec) + ": expected " + kind +
                        (kind == "grid" ? ":RxC:d" : kind == "line" ? ":M:d" : ":M:r") +
                        " (a file of that name would need a path, ./" + printableExcerpt(spec) +
                        ")");
    std::ifstream in(spec, std::ios::binary);
    if (!in)
        throw UserError("cannot read geometry " + printableExcerpt(spec, 200) + ": " +
                        std::strerror(errno) + " (a file, or line:M:d, circle:M:r, grid:RxC:d)");
    return parseGeometry(in, spec);
}

}  // namespace beamform
