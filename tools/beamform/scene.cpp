/*
 * Turns a text scene description into a checked SimulationScene and answers where a moving source
 * is along its track. readScene opens the file and passes it to parseScene, whose Parser sends
 * each line by its first word to a handler that takes the remaining words through a Fields cursor.
 * Checks that involve several settings wait for finish(), so settings may come in any order. Until
 * then sources and noises hold indices into a shared seed list, which finish() swaps for real
 * seeds. The first problem found ends the parse with an error instead of a partial scene.
 */
#include "scene.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "checks.h"
#include "engine/constants.h"
#include "errors.h"
#include "synth.h"
#include "text_lines.h"

namespace beamform {

namespace {

// Bounds typed points and track coordinates on either side of zero. The track message in readTrack
// spells out 1000 m, so it has to change together with this value.
constexpr double kMaxCoordinate = 1000.0;  // m
// A distance of exactly this much is accepted, since checkPlaces compares with less-than. Its
// message spells out 1 cm and has to follow a change here.
constexpr double kClosest = 0.01;          // m between a source and a microphone

// For message text, not for values that are read back: %g keeps six significant digits, so
// 1234.5678 becomes 1234.57.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string pointText(const MicPosition& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g, %g, %g) m", p.x, p.y, p.z);
    return buf;
}

// Paths in a scene are relative to the scene's own folder, not to the working directory: with
// folder "rooms", "a.wav" becomes "rooms/a.wav". Absolute paths pass through unchanged, as does
// everything when the folder is empty.
std::string located(const std::string& folder, const std::string& file) {
    if (folder.empty() || file.empty() || file.front() == '/') return file;
    return folder + "/" + file;
}

// Compares the part before the first colon, or the whole text if there is none. A file named plain
// "grid" therefore counts as a preset, while "./grid" is taken as a file.
bool isPreset(const std::string& geometry) {
    const std::string kind = geometry.substr(0, geometry.find(':'));
    return kind == "line" || kind == "circle" || kind == "grid";
}

// Projects p onto the line through a and b, limits the foot to the segment and measures from
// there. For a = (0,0,0), b = (2,0,0) and p = (3,0,0), u is 1.5, limited to 1, so the distance is
// 1 from b.
double distanceToSegment(const MicPosition& p, const MicPosition& a, const MicPosition& b) {
    const MicPosition ab = minus(b, a);
    const double len2 = dot(ab, ab);
    // When a and b coincide there is no direction to project on; u = 0 then gives the plain
    // distance to a. checkPlaces relies on this for fixed sources and for the last point of a
    // track.
    double u = len2 > 0.0 ? dot(minus(p, a), ab) / len2 : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    return norm(minus(p, {a.x + u * ab.x, a.y + u * ab.y, a.z + u * ab.z}));
}

// A scene line's fields, taken from the front, with messages that name the
// line and its setting.
class Fields {
public:
    // Keeps references, not copies: both the line reader and the field list must outlive this
    // object. Parser::line() meets this by making it a local of the call that owns neither.
    Fields(const FieldLines& lines, const std::vector<std::string>& fields)
        : lines_(lines), fields_(fields) {}

    bool done() const { return at_ >= fields_.size(); }
    // Each value reader below goes through here, so a missing field is reported before anything is
    // indexed, and the cursor moves on by exactly one.
    std::string word(const std::string& what) {
        if (done()) fail(what + " is missing");
        return fields_[at_++];
    }
    // A decimal within [lo, hi] (open at lo when `aboveLo`).
    double decimal(const std::string& what, double lo, double hi, bool aboveLo = false) {
        const std::string text = word(what);
        double v = 0.0;
        if (!parseDecimal(text, v))
            fail(what + " " + quotedField(text) + " is not a decimal number");
        // Written as the negation of "inside the range", so a NaN, which fails both comparisons,
        // is refused too. With aboveLo, a duration of 0 is reported as outside (0, 3600], the
        // round bracket showing the open end.
        if (!((aboveLo ? v > lo : v >= lo) && v <= hi))
            fail(what + " " + text + " is outside " + (aboveLo ? "(" : "[") + number(lo) + ", " +
                 number(hi) + "]");
        return v;
    }
    int integer(const std::string& what, int lo, int hi) {
        const std::string text = word(what);
        int v = 0;
        if (!parseInteger(text, v)) fail(what + " " + quotedField(text) + " is not a whole number");
        if (v < lo || v > hi)
            fail(what + " " + text + " is outside " + std::to_string(lo) + " to " +
                 std::to_string(hi));
        return v;
    }
    MicPosition point(const std::string& what) {
        const double x = decimal(what + " x", -kMaxCoordinate, kMaxCoordinate);
        const double y = decimal(what + " y", -kMaxCoordinate, kMaxCoordinate);
        const double z = decimal(what + " z", -kMaxCoordinate, kMaxCoordinate);
        return {x, y, z};
    }
    // Catches leftovers: "rate 48000 Hz" stops at the third word. Handlers that loop until done()
    // have nothing left by the time this runs.
    void end() const {
        if (!done()) fail("unexpected " + quotedField(fields_[at_]));
    }
    // The next option's name; each option of a line at most once.
    std::string option() {
        std::string name = word("an option");
        // Catches the same name twice, but not two different names that exclude each other, such
        // as at and track; the handlers check those themselves.
        if (!options_.insert(name).second) fail(name + " given twice");
        return name;
    }
    // Typed seeds are limited to the range of int, although seeds drawn in finish() may use the
    // full 64 bits.
    std::uint64_t seed() { return static_cast<std::uint64_t>(integer("seed", 0, INT_MAX)); }
    // "setting: what", unless what names the setting itself.
    [[noreturn]] void fail(const std::string& what) const {
        const std::string& key = fields_.front();
        // A prefix test. On a rate line "rate 5 is outside 1000 to 768000" stands as it is, while
        // on a source line "level is missing" becomes "source: level is missing". Messages should
        // therefore start with the key or leave it out.
        if (what.compare(0, key.size(), key) == 0) lines_.fail(what);
        lines_.fail(key + ": " + what);
    }

private:
    const FieldLines& lines_;
    const std::vector<std::string>& fields_;
    // Starts at 1 because field 0 is the setting's key, which Parser::line() has already read.
    std::size_t at_ = 1;
    // Lives as long as one scene line, so two source lines may both use "at".
    std::set<std::string> options_;
};

// Reads lines of time, x, y and z into parallel vectors, where index k means the same position in
// times, points, distances and lines. PositionTrack's lookups depend on that, on there being at
// least one point, and on strictly rising times. The path is what gets opened; shown is the name
// used in messages.
PositionTrack readTrack(const std::string& path, const std::string& shown) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UserError("cannot read track " + shown + ": " + std::strerror(errno));
    PositionTrack track;
    track.file = shown;
    FieldLines lines(in, shown);
    std::vector<std::string> fields;
    while (lines.next(fields)) {
        if (fields.size() != 4)
            lines.fail("expected time_s x y z, found " + std::to_string(fields.size()) + " field" +
                       (fields.size() == 1 ? "" : "s"));
        double v[4];
        static const char* const what[4] = {"time", "x", "y", "z"};
        for (int k = 0; k < 4; ++k) {
            if (!parseDecimal(fields[static_cast<std::size_t>(k)], v[k]))
                lines.fail(std::string(what[k]) + " " +
                           quotedField(fields[static_cast<std::size_t>(k)]) +
                           " is not a decimal number");
            // Index 0 is the time, which has no upper limit here; its lower limit and order are
            // checked after the loop.
            if (k > 0 && std::abs(v[k]) > kMaxCoordinate)
                lines.fail(std::string(what[k]) + " " + fields[static_cast<std::size_t>(k)] +
                           " m is more than 1000 m from the origin");
        }
        if (v[0] < 0.0) lines.fail("time " + fields[0] + " is negative");
        // Equal times are refused as well as falling ones, because PositionTrack::at() divides by
        // the difference between neighbouring times.
        if (!track.times.empty() && !(v[0] > track.times.back()))
            lines.fail("time " + fields[0] + " is not after the time before it, " +
                       number(track.times.back()));
        const MicPosition p{v[1], v[2], v[3]};
        // Running path length up to this point, starting at 0. Points (0,0,0), (3,4,0), (3,4,0)
        // give 0, 5, 5: a pause repeats the value, so distances may stay level although times may
        // not.
        track.distances.push_back(track.points.empty() ? 0.0
                                                       : track.distances.back() +
                                                             norm(minus(p, track.points.back())));
        track.times.push_back(v[0]);
        track.points.push_back(p);
        // Kept so that checkPlaces can name the track line of a bad position after the file has
        // been closed.
        track.lines.push_back(lines.lineNumber());
    }
    if (track.points.empty())
        throw UserError(shown + ": no positions (expected time_s x y z lines)");
    return track;
}

// Collects one scene. The handlers fill scene_ line by line, and what can't be settled until the
// end waits in the members below it. An object is good for one run(), which moves the scene out.
class Parser {
public:
    Parser(std::istream& in, const std::string& name, const std::string& folder)
        : lines_(in, name), folder_(folder) {
        scene_.name = name;
    }

    SimulationScene run() {
        std::vector<std::string> fields;
        while (lines_.next(fields)) line(fields);
        finish();
        return std::move(scene_);
    }

private:
    // For finish() and checkPlaces(), which run after the last line has been read: the reader's
    // current line is no longer the one at fault, so the number comes from what was recorded
    // earlier.
    [[noreturn]] void failAt(int line, const std::string& what) const {
        throw UserError(scene_.name + ":" + std::to_string(line) + ": " + what);
    }

    // Settings that a scene holds once.
    void once(const std::string& key) {
        // emplace leaves an existing entry alone, so the message gives the line of the first use.
        const auto [it, fresh] = seen_.emplace(key, lines_.lineNumber());
        if (!fresh)
            lines_.fail(key + " given twice (first on line " + std::to_string(it->second) + ")");
    }

    // What a file the scene names says about itself, told on the scene's line.
    template <class F>
    auto named(F&& read) {
        // The inner message, which may name the other file and its line, becomes the text of an
        // error on the current scene line. Other exception types pass through.
        try {
            return read();
        } catch (const UserError& e) {
            lines_.fail(e.what());
        }
    }

    // The line must have at least one field, as the key is read without a test. Source and noise
    // lines may repeat; the other settings go through once().
    void line(const std::vector<std::string>& fields) {
        const std::string& key = fields.front();
        Fields f(lines_, fields);
        if (key == "rate") {
            once(key);
            scene_.sampleRate = f.integer("rate", 1000, 768000);
        } else if (key == "duration") {
            once(key);
            scene_.duration = f.decimal("duration", 0.0, 3600.0, true);
        } else if (key == "seed") {
            once(key);
            scene_.seed = f.seed();
        } else if (key == "room") {
            once(key);
            Shoebox box;
            static const char* const side[3] = {"room length x", "room width y", "room height z"};
            for (int a = 0; a < 3; ++a)
                box.size[static_cast<std::size_t>(a)] = f.decimal(side[a], 0.0, 1000.0, true);
            scene_.room = box;
            scene_.roomLine = lines_.lineNumber();
        } else if (key == "absorption") {
            once(key);
            absorptionLine_ = lines_.lineNumber();
            // Held apart from scene_.room because the room line may come later; finish() copies it
            // over.
            std::vector<double> a;
            while (!f.done()) {
                // Tested before the seventh value is parsed, so a list that is too long gets this
                // message whatever the extra word is. Two to five values are caught by the count
                // after the loop.
                if (a.size() == 6) f.fail("absorption: one value, or six (x0 x1 y0 y1 z0 z1)");
                a.push_back(f.decimal("absorption", 0.0, 1.0));
            }
            if (a.size() != 1 && a.size() != 6)
                f.fail("absorption: one value, or six (x0 x1 y0 y1 z0 z1), found " +
                       std::to_string(a.size()));
            // One value stands for all six walls: "absorption 0.3" fills the six entries with 0.3.
            for (std::size_t w = 0; w < 6; ++w) absorption_[w] = a.size() == 1 ? a[0] : a[w];
        } else if (key == "rt60") {
            once(key);
            scene_.rt60 = f.decimal("rt60", 0.0, 20.0, true);
            scene_.rt60Line = lines_.lineNumber();
        } else if (key == "order") {
            once(key);
            scene_.maxOrder = f.integer("order", 0, 1000);
            orderLine_ = lines_.lineNumber();
        } else if (key == "length") {
            once(key);
            scene_.responseSeconds = f.decimal("length", 0.0, 20.0, true);
            scene_.lengthLine = lines_.lineNumber();
        } else if (key == "array") {
            array(f);
        } else if (key == "source") {
            source(f);
        } else if (key == "noise") {
            noise(f);
        } else {
            lines_.fail("unknown setting " + quotedField(key) +
                        " (rate, duration, seed, room, absorption, rt60, order, length, array, "
                        "source, noise)");
        }
        f.end();
    }

    // Reads the geometry in its own coordinates, then places it in the scene. The microphones are
    // computed after the option loop, so "at" and "rotate" may come in either order.
    void array(Fields& f) {
        once("array");
        arrayLine_ = lines_.lineNumber();
        const std::string geometry =
            f.word("the geometry (line:M:d, circle:M:r, grid:RxC:d or a file)");
        // A preset is passed on as typed; joining the folder to it would turn "circle:8:0.046"
        // into a path.
        const std::string path = isPreset(geometry) ? geometry : located(folder_, geometry);
        scene_.array = named([&] { return readGeometry(path); });
        // Shows the geometry as the scene spells it, not as the path joined to the folder.
        scene_.array.name = geometry;
        if (!isPreset(geometry)) scene_.inputs.push_back(path);
        bool placed = false;
        while (!f.done()) {
            const std::string option = f.option();
            if (option == "at") {
                scene_.arrayCentre = f.point("centre");
                placed = true;
            } else if (option == "rotate") {
                scene_.rotationDeg = f.decimal("rotation", -360.0, 360.0);
            } else {
                f.fail("array: unknown option " + quotedField(option) + " (at X Y Z, rotate DEG)");
            }
        }
        if (!placed) f.fail("array: where is it? (array GEOMETRY at X Y Z)");
        const std::vector<MicPosition>& own = scene_.array.positions;
        MicPosition c{};
        // The mean of the microphones, subtracted below so that the array's middle lands on the
        // "at" point wherever the geometry had its origin.
        for (const MicPosition& p : own) c = {c.x + p.x, c.y + p.y, c.z + p.z};
        const double n = static_cast<double>(own.size());
        c = {c.x / n, c.y / n, c.z / n};
        const double th = radiansFromTypedDegrees(scene_.rotationDeg);
        const double cs = std::cos(th), sn = std::sin(th);
        for (const MicPosition& p : own) {
            const MicPosition d = minus(p, c);
            // Turns about the vertical axis, from x towards y; heights are only shifted.
            // Microphones at x = 0 and 0.1 have offsets -0.05 and 0.05, so "at 3 2 1.2 rotate 90"
            // puts them at y = 1.95 and 2.05 with x = 3. arrayDirection() undoes this turn and
            // must keep the opposite signs.
            scene_.mics.push_back({scene_.arrayCentre.x + cs * d.x - sn * d.y,
                                   scene_.arrayCentre.y + sn * d.x + cs * d.y,
                                   scene_.arrayCentre.z + d.z});
        }
    }

    void source(Fields& f) {
        SceneSource s;
        s.line = lines_.lineNumber();
        const std::string kind = f.word("the signal (talker, noise or file FILE)");
        if (kind == "talker") {
            s.signal = SourceSignal::Talker;
            s.levelDb = -26.0;
        } else if (kind == "noise") {
            s.signal = SourceSignal::WhiteNoise;
            s.levelDb = -26.0;
        } else if (kind == "file") {
            s.signal = SourceSignal::File;
            const std::string file = f.word("the audio file");
            // The path is recorded but the audio isn't opened here, so a missing file doesn't show
            // up during parsing.
            s.file = located(folder_, file);
            scene_.inputs.push_back(s.file);
        } else {
            f.fail("source: unknown signal " + quotedField(kind) + " (talker, noise, file FILE)");
        }
        bool placed = false;
        std::optional<std::uint64_t> seed;
        while (!f.done()) {
            const std::string option = f.option();
            if (option == "at" || option == "track") {
                if (placed) f.fail("source: at and track exclude each other");
                placed = true;
                if (option == "at") {
                    // A fixed source is a track with one point, so later code needs no separate
                    // case. The line entry is a filler: with no track file name, checkPlaces
                    // reports the scene line instead.
                    s.track.times = {0.0};
                    s.track.points = {f.point("position")};
                    s.track.distances = {0.0};
                    s.track.lines = {0};
                } else {
                    const std::string file = f.word("the track file");
                    const std::string path = located(folder_, file);
                    s.track = named([&] { return readTrack(path, path); });
                    scene_.inputs.push_back(path);
                }
            } else if (option == "level") {
                s.levelDb = f.decimal("level", -200.0, 200.0);
            } else if (option == "seed") {
                // The signal is the first word after the key, so it is known before any option is
                // read.
                if (s.signal == SourceSignal::File) f.fail("source: a file source takes no seed");
                seed = f.seed();
            } else {
                f.fail("source: unknown option " + quotedField(option) +
                       " (at X Y Z, track FILE, level DB, seed N)");
            }
        }
        if (!placed) f.fail("source: where is it? (at X Y Z, or track FILE)");
        // Pushed even when no seed was typed, and for file sources too: the entry's position is
        // what finish() uses to match the line with its draw.
        seeds_.push_back(seed);
        s.seed = seeds_.size() - 1;  // an index until the seeds are drawn
        scene_.sources.push_back(std::move(s));
    }

    void noise(Fields& f) {
        SceneNoise n;
        n.line = lines_.lineNumber();
        const std::string field = f.word("the field (diffuse, cylindrical or independent)");
        if (field == "diffuse") {
            n.field = NoiseField::Spherical;
        } else if (field == "cylindrical") {
            n.field = NoiseField::Cylindrical;
        } else if (field == "independent") {
            n.field = NoiseField::Independent;
        } else {
            f.fail("noise: unknown field " + quotedField(field) +
                   " (diffuse, cylindrical, independent)");
        }
        bool levelSet = false;
        std::optional<std::uint64_t> seed;
        while (!f.done()) {
            const std::string option = f.option();
            if (option == "snr" || option == "level") {
                if (levelSet) f.fail("noise: snr and level exclude each other");
                levelSet = true;
                if (option == "snr")
                    n.snrDb = f.decimal("snr", -100.0, 200.0);
                else
                    n.levelDb = f.decimal("level", -300.0, 20.0);
            } else if (option == "seed") {
                seed = f.seed();
            } else {
                f.fail("noise: unknown option " + quotedField(option) +
                       " (snr DB, level DB, seed N)");
            }
        }
        if (!levelSet) f.fail("noise: how strong? (snr DB, or level DBFS)");
        seeds_.push_back(seed);
        // Same list as the sources, so indices follow the order of source and noise lines taken
        // together.
        n.seed = seeds_.size() - 1;
        scene_.noises.push_back(n);
    }

    // Checks what depends on several lines, then replaces seed indices with seeds. It must run
    // once, after the last line: a second pass would use real seeds as indices.
    void finish() {
        const std::string& name = scene_.name;
        if (arrayLine_ == 0)
            throw UserError(name + ": no array line (as in: array circle:8:0.046 at 3 2 1.2)");
        if (scene_.sources.empty() && scene_.noises.empty())
            throw UserError(name + ": nothing to simulate (no source or noise line)");
        bool files = false;
        for (const SceneSource& s : scene_.sources) files |= s.signal == SourceSignal::File;
        if (!scene_.duration && !files)
            throw UserError(name + ": no duration line (and no file source to take it from)");
        for (const SceneNoise& n : scene_.noises)
            if (n.snrDb && scene_.sources.empty())
                failAt(n.line, "noise: snr needs a source to measure against; give its level");

        if (!scene_.room) {
            // A line number of 0 means the setting was not given. The first element is spelled as
            // a std::pair so that the type of the list can be deduced; the braces after it convert
            // to that type. If several settings lack a room, the first in this order is reported,
            // not the first in the file.
            for (const auto& [line, key] : {std::pair{absorptionLine_, "absorption"},
                                            {scene_.rt60Line, "rt60"},
                                            {orderLine_, "order"},
                                            {scene_.lengthLine, "length"}})
                if (line)
                    failAt(line, std::string(key) + " needs a room line (the free field has none)");
        } else {
            if (absorptionLine_ && scene_.rt60Line)
                failAt(std::max(absorptionLine_, scene_.rt60Line),
                       "absorption and rt60 exclude each other");
            if (!absorptionLine_ && !scene_.rt60Line)
                failAt(scene_.roomLine, "room: give its walls' absorption or an rt60");
            if (absorptionLine_) {
                scene_.room->absorption = absorption_;
                if (!(scene_.room->meanAbsorption() > 0.0))
                    failAt(absorptionLine_,
                           "absorption: no wall absorbs anything, so the sound "
                           "never decays");
                // The negated comparison also refuses a NaN. The 20 s matches the upper limit of
                // the rt60 and length settings; a typed length skips this test because it fixes
                // the response time itself.
                if (!scene_.responseSeconds && !(sabineRt60(*scene_.room) <= 20.0))
                    failAt(absorptionLine_,
                           "absorption: the decay would outlast 20 s; give a "
                           "length for the responses");
            }
        }
        checkPlaces();

        // Seeds not given are drawn from the scene's, in the order of the lines.
        Random draw(scene_.seed);
        std::vector<std::uint64_t> drawn;
        for (const auto& s : seeds_) {
            // Drawn even when the line gives its own seed, so typing one leaves the others
            // unchanged: three lines with seed 7 on the second get the first draw, 7 and the third
            // draw.
            const std::uint64_t d = draw.next();
            drawn.push_back(s ? *s : d);
        }
        for (SceneSource& s : scene_.sources) s.seed = drawn[s.seed];
        for (SceneNoise& n : scene_.noises) n.seed = drawn[n.seed];
    }

    // Needs the final room and the placed microphones, which is why it runs from finish() and not
    // from the handlers.
    void checkPlaces() {
        const auto& room = scene_.room;
        auto inside = [&](const MicPosition& p) {
            if (!room) return true;
            const double v[3] = {p.x, p.y, p.z};
            // Strict on both sides: in a room 5 m long, x = 0 and x = 5 lie on a wall and count as
            // outside. Without a room every point passes, so the empty roomText is not shown.
            for (int a = 0; a < 3; ++a)
                if (!(v[a] > 0.0 && v[a] < room->size[static_cast<std::size_t>(a)])) return false;
            return true;
        };
        const std::string roomText = room ? "the room (" + number(room->size[0]) + " x " +
                                                number(room->size[1]) + " x " +
                                                number(room->size[2]) + " m)"
                                          : "";
        for (std::size_t m = 0; m < scene_.mics.size(); ++m)
            if (!inside(scene_.mics[m]))
                failAt(arrayLine_, "array: microphone " + std::to_string(m) + " at " +
                                       pointText(scene_.mics[m]) + " is outside " + roomText);
        for (const SceneSource& s : scene_.sources) {
            const PositionTrack& t = s.track;
            auto where = [&](std::size_t k) {
                return t.file.empty() ? scene_.name + ":" + std::to_string(s.line)
                                      : scene_.name + ":" + std::to_string(s.line) + ": " + t.file +
                                            ":" + std::to_string(t.lines[k]);
            };
            for (std::size_t k = 0; k < t.points.size(); ++k) {
                // Testing the track's points is enough: a box is convex, so a straight leg between
                // two inside points stays inside.
                if (!inside(t.points[k]))
                    throw UserError(where(k) + ": source at " + pointText(t.points[k]) +
                                    " is outside " + roomText);
                for (std::size_t m = 0; m < scene_.mics.size(); ++m) {
                    // The closest approach can fall between two track points, so the whole leg is
                    // measured. The last point is paired with itself, which also covers a source
                    // with one point.
                    const MicPosition& b = t.points[k + 1 < t.points.size() ? k + 1 : k];
                    if (distanceToSegment(scene_.mics[m], t.points[k], b) < kClosest)
                        throw UserError(where(k) +
                                        ": the source comes within 1 cm of "
                                        "microphone " +
                                        std::to_string(m));
                }
            }
        }
    }

    FieldLines lines_;
    std::string folder_;
    SimulationScene scene_;
    std::map<std::string, int> seen_;
    std::vector<std::optional<std::uint64_t>> seeds_;
    std::array<double, 6> absorption_{};
    int absorptionLine_ = 0, orderLine_ = 0, arrayLine_ = 0;
};

}  // namespace

// Compares positions, not point counts: a track that repeats one position at several times counts
// as standing still.
bool PositionTrack::moving() const {
    for (const MicPosition& p : points)
        if (!(p == points.front())) return true;
    return false;
}

// Linear interpolation in time, holding the first position before the track starts and the last
// one after it ends. Needs at least one point.
MicPosition PositionTrack::at(double t) const {
    if (points.size() == 1 || !(t > times.front())) return points.front();
    if (t >= times.back()) return points.back();
    // The first time later than t. The returns above leave t strictly between the first and last
    // times, so k - 1 and k are both valid. With times 0, 2, 4 and t = 3, k is 2 and u is 0.5; at
    // t = 2, k is also 2 and u is 0.
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    const double u = (t - times[k - 1]) / (times[k] - times[k - 1]);
    const MicPosition& a = points[k - 1];
    const MicPosition& b = points[k];
    return {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z)};
}

// Path length covered by time t, not the straight distance from the start: whole legs from the
// running sums plus the part of the current leg. On a first leg of 5 m lasting 2 s, t = 1 gives
// 2.5.
double PositionTrack::travelled(double t) const {
    if (points.size() == 1 || !(t > times.front())) return 0.0;
    if (t >= times.back()) return distances.back();
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    return distances[k - 1] + norm(minus(at(t), points[k - 1]));
}

// Position after a given path length, whatever the time taken; pauses drop out because they add no
// length.
MicPosition PositionTrack::along(double metres) const {
    if (!(metres > 0.0)) return points.front();
    if (metres >= distances.back()) return points.back();
    // The first point beyond that distance: a leg of length 0 is never it.
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(distances.begin(), distances.end(), metres) - distances.begin());
    // The divisor is above zero, since distances[k] exceeds metres and distances[k - 1] does not.
    // With distances 0, 5, 5, 8 and metres = 5, k is 3 and u is 0, which gives the point where the
    // pause ends.
    const double u = (metres - distances[k - 1]) / (distances[k] - distances[k - 1]);
    const MicPosition& a = points[k - 1];
    const MicPosition& b = points[k];
    return {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z)};
}

// Unit vector from the array's centre to a point, in the array's own axes: the offset is turned
// back by the angle that array() applied. With rotate 90, a point straight along scene y comes out
// as (1, 0, 0).
MicPosition SimulationScene::arrayDirection(const MicPosition& point) const {
    const MicPosition d = minus(point, arrayCentre);
    const double th = radiansFromTypedDegrees(rotationDeg);
    const double cs = std::cos(th), sn = std::sin(th);
    MicPosition u{cs * d.x + sn * d.y, -sn * d.x + cs * d.y, d.z};
    const double r = norm(u);
    // A point on the centre has no direction; x is returned so that callers still get a unit
    // vector and no division by zero.
    return r > 0.0 ? MicPosition{u.x / r, u.y / r, u.z / r} : MicPosition{1.0, 0.0, 0.0};
}

// The name labels messages and the folder resolves relative paths; neither has to refer to a real
// file unless the scene names others.
SimulationScene parseScene(std::istream& in, const std::string& name, const std::string& folder) {
    return Parser(in, name, folder).run();
}

SimulationScene readScene(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UserError("cannot read scene " + printableExcerpt(path, 200) + ": " +
                        std::strerror(errno));
    const std::size_t slash = path.rfind('/');
    // "rooms/a.txt" gives "rooms" and a bare name gives an empty folder. The slash at position 0
    // needs its own case, as cutting there would leave an empty folder and make paths relative to
    // the working directory.
    const std::string folder = slash == std::string::npos ? ""
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    SimulationScene scene = parseScene(in, path, folder);
    // The scene file goes first, ahead of the files it names, which stand in the order they were
    // read and are repeated if named twice. parseScene has no path of its own to add.
    scene.inputs.insert(scene.inputs.begin(), path);
    return scene;
}

}  // namespace beamform
