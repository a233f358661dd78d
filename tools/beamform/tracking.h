// The localizer's tracks as the directions of up to four sources, frame by
// frame: the rows of a DOA track, for `beamform locate` to write and for
// `beamform run --doa auto` to steer by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// Steers a session frame by frame to a direction that may change: on the
// line of a spacing through the beamformer's direction table, as a host
// drives it, following `source` of each row; on a geometry (which has no
// table) by steer() whenever the followed direction changes.
class FrameSteering {
public:
    FrameSteering(Session& session, int source, const Aim& first);
    // Before a frame: its row of four directions from broadside (read on the
    // line of a spacing) and the followed source's aim (read on a geometry).
    void next(const std::array<double, 4>& row, const Aim& aim);
    bool table() const { return table_; }
    // The aim last given.
    const Aim& aim() const { return inForce_; }

private:
    Session& session_;
    bool table_;
    Aim inForce_;
};

// The session's own localizer steers it, each frame by the tracks of the
// frames before it (`beamform run --doa auto`): `sources` tracks are kept
// (1..4), the beam follows `source`.
class LocalizerSteering {
public:
    // Throws UserError where the session does not localize.
    LocalizerSteering(Session& session, int sources, int source);
    // Before process(): steers the frame.
    void beforeFrame();
    // After process(): reads the frame's tracks.
    void afterFrame();
    const TrackSources& sources() const { return sources_; }
    // The direction the frame was steered to (the row's on a line).
    const Aim& aim() const { return steering_->aim(); }
    std::array<double, 4> row() const { return sources_.row(); }

private:
    Session& session_;
    int source_;
    TrackSources sources_;
    std::optional<FrameSteering> steering_;
};

}  // namespace beamform
