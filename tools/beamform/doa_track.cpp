/*
 * Turns a text track of source directions over time into parallel arrays, and looks up which entry
 * applies at a given time. Reading a path opens the file and hands the stream to the parser, which
 * checks one line at a time against a rule chosen by the column layout. Entries are appended only
 * after their whole line has passed, and the lookup depends on the strictly rising times that the
 * parser enforces.
 */
#include "doa_track.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "checks.h"
#include "errors.h"
#include "text_lines.h"

namespace beamform {

// With times 0, 2 and 5, t = 2 gives index 1 and t = 1.9 gives index 0. A time before the first
// entry also gives 0, as does an empty track, so callers must have at least one entry before
// indexing with the result.
std::size_t DoaTrack::entryAt(double t) const {
    // upper_bound: first time > t; the entry before it is in force.
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    return it == times.begin() ? 0 : static_cast<std::size_t>(it - times.begin()) - 1;
}

namespace {

struct ColumnRule {
    int perSource;
    const char* lineShape;  // for messages: what a line holds
};

// There is no default case, so compilers that check enum switches can warn when a new layout is
// added; LinearDoa leaves the switch for the final return.
ColumnRule ruleOf(TrackColumns columns) {
    switch (columns) {
        case TrackColumns::Azimuth: return {1, "a time and 1 to 4 azimuths"};
        case TrackColumns::AzimuthElevation:
            return {2, "a time and 1 to 4 pairs of azimuth and elevation"};
        case TrackColumns::LinearDoa: break;
    }
    return {1, "a time and 1 to 4 directions"};
}

}  // namespace

DoaTrack parseDoaTrack(std::istream& in, const std::string& name, TrackColumns columns) {
    DoaTrack track;
    track.columns = columns;
    const ColumnRule rule = ruleOf(columns);
    FieldLines lines(in, name);
    std::vector<std::string> fields;
    while (lines.next(fields)) {
        const int values = static_cast<int>(fields.size()) - 1;
        if (values < rule.perSource)
            lines.fail(std::string("expected ") + rule.lineShape + ", found " +
                       (values == 0 ? "one field" : std::to_string(fields.size()) + " fields"));
        // In the paired layout, a time plus 3 values leaves remainder 1, meaning an azimuth
        // without its elevation.
        if (values % rule.perSource != 0)
            lines.fail(std::string("expected ") + rule.lineShape + ", found " +
                       std::to_string(values) + " values after the time");
        const int sources = values / rule.perSource;
        if (sources > 4)
            lines.fail(std::string("expected ") + rule.lineShape + ", found " +
                       std::to_string(sources) + (rule.perSource == 1 ? " directions" : " pairs"));
        // Zero means no line has been accepted yet; the first one fixes the source count for the
        // whole track.
        if (track.sources != 0 && sources != track.sources)
            lines.fail(std::to_string(sources) + (rule.perSource == 1 ? " directions" : " pairs") +
                       " where the lines above have " + std::to_string(track.sources));
        double t = 0.0;
        if (!parseDecimal(fields[0], t))
            lines.fail("time " + quotedField(fields[0]) + " is not a decimal number");
        if (t < 0.0) lines.fail("time " + fields[0] + " is negative");
        // Equal times are refused too, because entryAt searches times by bisection and needs one
        // entry per instant.
        if (!track.times.empty() && t <= track.times.back())
            lines.fail("time " + fields[0] + " is not after the previous entry's");
        // Slots beyond the source count stay zero, so readers must go by track.sources.
        std::array<double, 4> row{}, elevation{};
        auto value = [&](std::size_t at, const char* what, double lo, double hi) {
            const std::string& f = fields[at];
            double v = 0.0;
            if (!parseDecimal(f, v))
                lines.fail(std::string(what) + " " + quotedField(f) + " is not a decimal number");
            // Both bounds are inclusive, so azimuths 0 and 360 are both accepted and stored as
            // written.
            if (v < lo || v > hi)
                lines.fail(std::string(what) + " " + f + " is outside " +
                           std::to_string(static_cast<int>(lo)) + " to " +
                           std::to_string(static_cast<int>(hi)) + " degrees");
            return v;
        };
        for (int s = 0; s < sources; ++s) {
            // Field 0 is the time. With pairs, source 2 has its azimuth in field 5 and its
            // elevation in field 6.
            const auto at = static_cast<std::size_t>(1 + s * rule.perSource);
            const auto k = static_cast<std::size_t>(s);
            if (columns == TrackColumns::LinearDoa)
                row[k] = value(at, "direction", -90.0, 90.0);
            else
                row[k] = value(at, "azimuth", 0.0, 360.0);
            if (columns == TrackColumns::AzimuthElevation)
                elevation[k] = value(at + 1, "elevation", -90.0, 90.0);
        }
        track.sources = sources;
        // These three vectors grow together, so one index addresses the same entry in each.
        track.times.push_back(t);
        track.rows.push_back(row);
        track.elevations.push_back(elevation);
    }
    if (track.times.empty())
        throw UserError(name + ": no entries (expected lines of " + rule.lineShape + ")");
    return track;
}

DoaTrack readDoaTrack(const std::string& path, TrackColumns columns) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UserError("cannot read DOA track " + path + ": " + std::strerror(errno));
    return parseDoaTrack(in, path, columns);
}

}  // namespace beamform
