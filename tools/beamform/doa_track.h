// Time-stamped directions for up to four sources, read from a text file:
//
//     # time_s  doa1_deg  [doa2_deg  [doa3_deg  [doa4_deg]]]
//     0.0   20
//     1.5   -35.5
//
// Fields are separated by blanks, tabs or commas; '#' starts a comment;
// numbers are plain decimals (no hexadecimal, inf or nan). Times are in
// seconds, non-negative and strictly increasing; every line has the same
// number of sources (1 to 4). A frame takes the last entry at or before its
// start time (the first entry before that).
//
// What a source's columns hold depends on the array:
//   a line given by its spacing: one direction from broadside, -90 to 90;
//   a geometry that is a line: one azimuth, 0 to 360;
//   a planar or 3-D geometry: an azimuth, 0 to 360, and an elevation, -90
//   to 90, source after source ("time az1 el1 az2 el2").
#pragma once

#include <array>
#include <istream>
#include <string>
#include <vector>

namespace beamform {

enum class TrackColumns { LinearDoa, Azimuth, AzimuthElevation };

struct DoaTrack {
    TrackColumns columns = TrackColumns::LinearDoa;
    std::vector<double> times;
    // Per entry and source: the direction from broadside or the azimuth, and
    // the elevation (0 without that column); columns past `sources` are 0.
    std::vector<std::array<double, 4>> rows;
    std::vector<std::array<double, 4>> elevations;
    int sources = 0;

    // The entry in force at time t (seconds).
    std::size_t entryAt(double t) const;
    const std::array<double, 4>& at(double t) const { return rows[entryAt(t)]; }
};

// Throws UserError "NAME:LINE: what is wrong" on the first bad line, with
// bytes that are not printable shown escaped.
DoaTrack parseDoaTrack(std::istream& in, const std::string& name,
                       TrackColumns columns = TrackColumns::LinearDoa);
DoaTrack readDoaTrack(const std::string& path, TrackColumns columns = TrackColumns::LinearDoa);

}  // namespace beamform
