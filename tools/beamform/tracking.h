// The localizer's tracks as the directions of up to four sources, frame by
// frame: the rows of a DOA track, for `beamform locate` to write and for
// `beamform run --doa auto` to steer by.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "doa_track.h"
#include "engine/localizer.h"
#include "session.h"

namespace beamform {

// What a track's columns hold for this array: directions from broadside
// for the line of a spacing, azimuths for a geometry that is a line, an
// azimuth and an elevation per source for a plane or a volume.
TrackColumns trackColumnsFor(const ArraySettings& array);

// Directions are kept to a hundredth of a degree: the row written to a track
// file reads back as the very numbers steered to.
double hundredths(double degrees);

// Source k of the row follows one track: the first live track takes the
// first free source, in order of birth, and keeps it while it lives. A
// source without a track keeps the direction its last track had, and before
// any the starting direction (broadside: 0 from broadside, azimuth 90).
class TrackSources {
public:
    TrackSources(TrackColumns columns, int sources);

    // After a frame of the localizer.
    void update(const Localizer& localizer);

    int sources() const { return sources_; }
    TrackColumns columns() const { return columns_; }
    // Source k's direction (degrees): from broadside, or an azimuth, and
    // the elevation (0 without one).
    double value(int k) const { return value_[static_cast<std::size_t>(k)]; }
    double elevation(int k) const { return elevation_[static_cast<std::size_t>(k)]; }
    // The id of the track source k follows now, 0 for none.
    std::int32_t trackId(int k) const { return id_[static_cast<std::size_t>(k)]; }
    double power(int k) const { return power_[static_cast<std::size_t>(k)]; }
    // Source k as a steering aim.
    Aim aim(int k) const;
    // The row of four directions a direction table takes (from broadside).
    std::array<double, 4> row() const;
    // The text of a track file's line at time t: "0.064 25.31 -40.00".
    std::string line(double t) const;
    // The track file's first line: what its columns hold.
    std::string header() const;

private:
    TrackColumns columns_;
    int sources_;
    std::array<double, 4> value_{}, elevation_{}, power_{};
    std::array<std::int32_t, 4> id_{};
};

}  // namespace beamform
