// Time-stamped directions of arrival for up to four sources, read from a text
// file:
//
//     # time_s  doa1_deg  [doa2_deg  [doa3_deg  [doa4_deg]]]
//     0.0   20
//     1.5   -35.5
//
// Fields are separated by blanks, tabs or commas; '#' starts a comment;
// numbers are plain decimals (no hexadecimal, inf or nan). Times are in
// seconds, non-negative and strictly increasing; every line has the
// same number of directions (1 to 4), each within -90 to 90 degrees. A frame
// takes the last entry at or before its start time (the first entry before
// that).
#pragma once

#include <array>
#include <istream>
#include <string>
#include <vector>

namespace beamform {

struct DoaTrack {
    std::vector<double> times;
    std::vector<std::array<double, 4>> rows;  // columns past `sources` are 0
    int sources = 0;

    // The row in force at time t (seconds).
    const std::array<double, 4>& at(double t) const;
};

// Throws UserError "NAME:LINE: what is wrong" on the first bad line, with
// bytes that are not printable shown escaped.
DoaTrack parseDoaTrack(std::istream& in, const std::string& name);
DoaTrack readDoaTrack(const std::string& path);

}  // namespace beamform
