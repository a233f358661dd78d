#include "doa_track.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "checks.h"
#include "errors.h"

namespace beamform {

const std::array<double, 4>& DoaTrack::at(double t) const {
    // upper_bound: first time > t; the entry before it is in force.
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    const std::size_t i =
        it == times.begin() ? 0 : static_cast<std::size_t>(it - times.begin()) - 1;
    return rows[i];
}

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (!cur.empty()) fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) fields.push_back(cur);
    return fields;
}

// A field as the message quotes it: a binary file's bytes would otherwise
// reach the terminal as they are.
std::string quoted(const std::string& field) {
    std::string q = "'";
    q += printableExcerpt(field);
    q += '\'';
    return q;
}

// The first byte that no text line holds (control characters other than
// tabs and the carriage return of CRLF lines), or npos.
std::size_t firstNonText(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) return i;
    }
    return std::string::npos;
}

}  // namespace

DoaTrack parseDoaTrack(std::istream& in, const std::string& name) {
    DoaTrack track;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& what) {
        throw UserError(name + ":" + std::to_string(lineNo) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const std::size_t bad = firstNonText(line);
        if (bad != std::string::npos) {
            char where[48];
            std::snprintf(where, sizeof where, "byte 0x%02x at column %zu",
                          static_cast<unsigned char>(line[bad]), bad + 1);
            fail(std::string("not a text line (") + where + "): " + quoted(line));
        }
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const std::vector<std::string> fields = splitFields(line);
        if (fields.empty()) continue;
        if (fields.size() < 2) fail("expected a time and 1 to 4 directions, found one field");
        if (fields.size() > 5)
            fail("expected a time and 1 to 4 directions, found " +
                 std::to_string(fields.size() - 1) + " directions");
        const int sources = static_cast<int>(fields.size()) - 1;
        if (track.sources != 0 && sources != track.sources)
            fail(std::to_string(sources) + " directions where the lines above have " +
                 std::to_string(track.sources));
        double t = 0.0;
        if (!parseDecimal(fields[0], t))
            fail("time " + quoted(fields[0]) + " is not a decimal number");
        if (t < 0.0) fail("time " + fields[0] + " is negative");
        if (!track.times.empty() && t <= track.times.back())
            fail("time " + fields[0] + " is not after the previous entry's");
        std::array<double, 4> row{};
        for (int s = 0; s < sources; ++s) {
            const std::string& f = fields[static_cast<std::size_t>(s) + 1];
            double v = 0.0;
            if (!parseDecimal(f, v)) fail("direction " + quoted(f) + " is not a decimal number");
            if (v < -90.0 || v > 90.0) fail("direction " + f + " is outside -90 to 90 degrees");
            row[static_cast<std::size_t>(s)] = v;
        }
        track.sources = sources;
        track.times.push_back(t);
        track.rows.push_back(row);
    }
    if (in.bad()) throw UserError(name + ": read error");
    if (track.times.empty())
        throw UserError(name + ": no entries (expected lines of: time doa1 [doa2 ...])");
    return track;
}

DoaTrack readDoaTrack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UserError("cannot read DOA track " + path + ": " + std::strerror(errno));
    return parseDoaTrack(in, path);
}

}  // namespace beamform
