// Where the microphones of an array are: a geometry file or a preset.
//
// A geometry file has one microphone per line, in channel order:
//
//     # x_m    y_m     [z_m]
//     0.046    0       0
//     0.0325   0.0325  0
//
// Fields are separated by blanks, tabs or commas; '#' starts a comment;
// numbers are plain decimals in metres, within 1000 m of the origin; z is 0
// where it is left out. Two microphones may not share a position.
//
// Presets (the channel order is part of each):
//   line:M:d    M microphones on the x axis, channel i at x = i d;
//   circle:M:r  M microphones on a circle of radius r around the origin in the
//               x-y plane, channel i at azimuth 360 i / M degrees (channel 0 on
//               +x, counter-clockwise seen from +z);
//   grid:RxC:d  R rows of C microphones in the x-y plane, d apart, row by row:
//               channel r C + c at x = c d, y = r d.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "engine/geometry.h"

namespace beamform {

struct ArrayGeometry {
    enum class Shape { Point, Line, Plane, Volume };

    std::vector<MicPosition> positions;  // channel order
    std::string name;                    // the preset or file as given
    Shape shape = Shape::Point;

    int count() const { return static_cast<int>(positions.size()); }
    // Whether directions need an elevation: a line cannot tell directions
    // on one cone around it apart, a plane or a volume can.
    bool hasElevation() const { return shape == Shape::Plane || shape == Shape::Volume; }
    // The largest distance between two microphones, and the smallest (0 for
    // one microphone).
    double aperture() const;
    double closestPair() const;
    // "circular, 8 microphones, radius 4.6 cm" and the like.
    std::string describe() const;
};

// The limits of the engine's microphone count.
inline constexpr int kMaxGeometryMics = 500;

// The smallest distance between two microphones; 0 for fewer than two.
double closestPairDistance(const std::vector<MicPosition>& positions);

// The shape the positions span, judged with a tolerance of 1e-9 of the
// aperture: a point (one microphone), a line, a plane or a volume.
ArrayGeometry::Shape shapeOf(const std::vector<MicPosition>& positions);

ArrayGeometry lineGeometry(int count, double spacing);
ArrayGeometry circleGeometry(int count, double radius);
ArrayGeometry gridGeometry(int rows, int columns, double spacing);

// A preset ("line:8:0.03") or else a geometry file. Throws UserError naming
// the preset's bad part, or "FILE:LINE: what is wrong" for a file.
ArrayGeometry readGeometry(const std::string& presetOrPath);
ArrayGeometry parseGeometry(std::istream& in, const std::string& name);

}  // namespace beamform
