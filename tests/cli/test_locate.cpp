// `beamform locate` and `beamform run --doa auto` on simulated scenes: the
// track finds the talkers, and steering by the localizer in one pass is
// steering by the track that locate writes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli_support.h"
#include "doa_track.h"

using namespace clitest;

namespace {

// The free field, an array at the origin, talkers at 3 m in the array's
// plane, independent noise 20 dB down.
std::string scene(const std::string& array, const std::vector<double>& azimuthsDeg) {
    // Builds the scene as text, one "source talker" line per azimuth, so the number of talkers is
    // the length of the list. An empty list would give a scene with noise alone.
    std::ostringstream s;
    s << "rate 16000\nduration 4\nseed 5\narray " << array << " at 0 0 0\n";
    // Counted up per talker, 11 then 12, so that two talkers in one scene do not share a seed.
    int seed = 11;
    for (const double az : azimuthsDeg) {
        // The position takes metres, so the azimuth becomes a point on the 3 m circle: 120 degrees
        // gives x = -1.5 and y = 2.598, counter-clockwise from +x.
        const double a = az * 3.14159265358979323846 / 180.0;
        s << "source talker at " << 3.0 * std::cos(a) << " " << 3.0 * std::sin(a)
          << " 0 level -26 seed " << seed++ << "\n";
    }
    s << "noise independent snr 20\n";
    return s.str();
}

// Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper but not the
// calling test, which goes on to its next statement. A second call with the same directory
// overwrites scene.txt and mics.wav.
void simulate(const Scratch& dir, const std::string& array, const std::vector<double>& azimuths) {
    writeText(dir.path("scene.txt"), scene(array, azimuths));
    const RunResult r = runTool({"simulate", dir.path("scene.txt"), "-o", dir.path("mics.wav"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The directions of source k over the track's entries after `from` seconds.
std::vector<double> trackValues(const beamform::DoaTrack& t, int k, double from) {
    // Entry e of times and row e of rows belong together, and k counts from 0 and must be below
    // the track's source count. The result is empty when the track has no entry at or after
    // `from`.
    std::vector<double> v;
    for (std::size_t e = 0; e < t.times.size(); ++e)
        if (t.times[e] >= from) v.push_back(t.rows[e][static_cast<std::size_t>(k)]);
    return v;
}

// The shorter way round between two angles in degrees, from 0 to 180. A plain difference would
// fail across north of the scale: 359 and 2 differ by 357, which comes out as 360 - 357 = 3. The
// fmod takes off whole turns first.
double angleApart(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// 35 and 215 are exactly opposite, so a track that swapped front and back would be 180 degrees
// off, far beyond the 5 allowed.
TEST(Locate, FindsATalkerAroundACircleWithoutFrontBackConfusion) {
    Scratch dir;
    for (const double az : {35.0, 215.0, 300.0}) {
        simulate(dir, "circle:8:0.046", {az});
        const RunResult r = runTool({"locate", dir.path("mics.wav"), "-o", dir.path("t.txt"),
                                     "--geometry", "circle:8:0.046", "--report",
                                     dir.path("r.csv"), "--plot", dir.path("map.png"), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        // With --geometry the track holds azimuth and elevation, so the reader has to be told
        // which columns to expect.
        const beamform::DoaTrack t =
            beamform::readDoaTrack(dir.path("t.txt"), beamform::TrackColumns::AzimuthElevation);
        const std::vector<double> v = trackValues(t, 0, 0.5);
        // The loop below would pass without checking anything if no entries were left.
        ASSERT_FALSE(v.empty()) << readText(dir.path("t.txt"));
        for (const double got : v) EXPECT_LT(angleApart(got, az), 5.0) << "talker at " << az;
        EXPECT_TRUE(exists(dir.path("map.png")));
        std::vector<std::string> header;
        const auto rows = readCsv(dir.path("r.csv"), &header);
        EXPECT_EQ(header[3], "source1_track");
        EXPECT_EQ(header[4], "source1_azimuth_deg");
        EXPECT_GT(rows.size(), 50u);
    }
}

TEST(Locate, FollowsTwoTalkersAsTwoSources) {
    Scratch dir;
    simulate(dir, "circle:8:0.046", {60.0, 170.0});
    const RunResult r = runTool({"locate", dir.path("mics.wav"), "-o", dir.path("t.txt"),
                                 "--geometry", "circle:8:0.046", "--sources", "2", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const beamform::DoaTrack t =
        beamform::readDoaTrack(dir.path("t.txt"), beamform::TrackColumns::AzimuthElevation);
    // Must hold before the rows are indexed with 1 below.
    ASSERT_EQ(t.sources, 2);
    // Which source holds which talker is the order the tracks were born in.
    const double last0 = t.rows.back()[0], last1 = t.rows.back()[1];
    // Pairs the sources with the talkers by closeness to 60. With last values 168 and 61, 108 < 1
    // is false, so 61 is checked against 60 and 168 against 170. Two sources on the same talker
    // still fail, since one of them is then compared with the other talker's azimuth.
    const bool first60 = angleApart(last0, 60.0) < angleApart(last1, 60.0);
    EXPECT_LT(angleApart(first60 ? last0 : last1, 60.0), 5.0) << last0 << " " << last1;
    EXPECT_LT(angleApart(first60 ? last1 : last0, 170.0), 5.0) << last0 << " " << last1;
}

// On a line given by its spacing the track is in directions from broadside,
// and the one-pass run equals the run that follows locate's track, to the
// bit; the same on a geometry.
TEST(Locate, RunWithDoaAutoIsRunFollowingTheLocatedTrack) {
    // `simulated` is the array as the scene names it; `array` holds the options that describe the
    // same array to locate and to both runs.
    struct Case {
        std::string simulated;
        std::vector<std::string> array;
    };
    const Case cases[] = {
        {"line:8:0.04", {"--spacing", "0.04"}},
        {"grid:3x3:0.04", {"--geometry", "grid:3x3:0.04"}},
    };
    for (const Case& c : cases) {
        Scratch dir;
        // Azimuth 120 of the line along x is 30 degrees from broadside.
        simulate(dir, c.simulated, {120.0});
        // Has to run before the second run below, which reads the t.txt written here.
        std::vector<std::string> locate = {"locate", dir.path("mics.wav"), "-o", dir.path("t.txt"),
                                           "-q"};
        locate.insert(locate.end(), c.array.begin(), c.array.end());
        ASSERT_EQ(runTool(locate).status, 0);
        std::vector<std::string> a = {"run",      dir.path("mics.wav"), "-o", dir.path("a.wav"),
                                      "--doa",    "auto",               "--format",
                                      "double",   "--profile",          "constant",
                                      "-q"};
        // Differs from the first command in the source of the direction and the output file alone.
        // Both write doubles, so the exact comparison of samples is not blurred by rounding to a
        // shorter format.
        std::vector<std::string> b = {"run",    dir.path("mics.wav"), "-o",       dir.path("b.wav"),
                                      "--doa-track", dir.path("t.txt"), "--format", "double",
                                      "--profile",   "constant",        "-q"};
        a.insert(a.end(), c.array.begin(), c.array.end());
        b.insert(b.end(), c.array.begin(), c.array.end());
        const RunResult ra = runTool(a), rb = runTool(b);
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        const Audio outA = readAudio(dir.path("a.wav")), outB = readAudio(dir.path("b.wav"));
        ASSERT_EQ(outA.frames(), outB.frames());
        EXPECT_EQ(outA.channels[0], outB.channels[0]) << c.simulated;
        // With --spacing the track has one angle from broadside, read with the default columns:
        // azimuth 120 - 90 = 30. The grid case is checked by the equality of the outputs.
        if (c.array[0] == "--spacing") {
            const beamform::DoaTrack t = beamform::readDoaTrack(dir.path("t.txt"));
            for (const double v : trackValues(t, 0, 0.5)) EXPECT_NEAR(v, 30.0, 3.0);
        }
    }
}

TEST(Locate, RefusedCommandLinesSayWhy) {
    Scratch dir;
    // Four channels, so the circle of six in the first case disagrees with the recording.
    simulate(dir, "circle:4:0.05", {90.0});
    const std::string in = dir.path("mics.wav"), out = dir.path("t.txt"), wav = dir.path("o.wav");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* expect;
    };
    // Status 2 goes with options that are missing, out of range or do not combine; status 1 with
    // the channel mismatch and the module. The case with --source 2 gives no --sources, and its
    // message shows that one source is then assumed.
    const Case cases[] = {
        {{"locate", in, "-o", out, "--geometry", "circle:6:0.05"}, 1, "where the geometry"},
        {{"locate", in, "-o", out, "--spacing", "0.04", "--sources", "5"}, 2, "--sources"},
        {{"locate", in, "-o", out}, 2, "the array is required"},
        {{"run", in, "-o", wav, "--spacing", "0.04", "--sources", "2"}, 2,
         "--sources applies only with --doa auto"},
        {{"run", in, "-o", wav, "--spacing", "0.04", "--source", "2"}, 2,
         "--source applies only with --doa-track or --doa auto"},
        {{"run", in, "-o", wav, "--spacing", "0.04", "--doa", "auto", "--source", "2"}, 2,
         "--source 2 of --sources 1"},
        {{"run", in, "-o", wav, "--spacing", "0.04", "--doa", "auto", "--module",
          ZK_BEAMFORMER_MODULE},
         1, "a module file does not localize"},
    };
    // The cases share one directory and both output paths are checked after each, whichever
    // command ran, so a file left behind by one case also fails those after it.
    for (const Case& c : cases) {
        const RunResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.expect << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.expect << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.expect;
        EXPECT_FALSE(exists(wav)) << c.expect;
    }
}

}  // namespace
