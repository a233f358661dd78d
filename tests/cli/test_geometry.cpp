// `beamform` on any array geometry: geometry files and presets, directions
// as azimuth and elevation, the near field's source point, and the line
// given by its positions against the line given by its spacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "array_geometry.h"
#include "cli_support.h"
#include "engine/constants.h"
#include "errors.h"
#include "synth.h"

using namespace clitest;

namespace {

Audio noiseRecording(int mics, std::size_t frames, std::uint64_t seed) {
    beamform::Random random(seed);
    Audio a;
    a.sampleRate = 16000;
    for (int i = 0; i < mics; ++i) a.channels.push_back(beamform::whiteNoise(frames, 0.1, random));
    return a;
}

std::string lineFile(int mics, double spacing) {
    std::ostringstream s;
    s.precision(17);
    s << "# x y z, metres\n";
    for (int i = 0; i < mics; ++i) s << i * spacing << "\t0, 0\n";
    return s.str();
}

// The largest difference between two outputs, relative to the largest sample.
double relativeDifference(const Audio& a, const Audio& b) {
    double peak = 0.0, diff = 0.0;
    for (std::size_t k = 0; k < a.frames(); ++k) {
        peak = std::max(peak, std::abs(a.channels[0][k]));
        diff = std::max(diff, std::abs(a.channels[0][k] - b.channels[0][k]));
    }
    return diff / peak;
}

struct LineCase {
    const char* name;
    std::vector<std::string> options;  // field and profile
};

class LineByPositions : public ::testing::TestWithParam<LineCase> {};

// A line along x given as positions is the line of its spacing: azimuth
// 90 + doa is the direction doa from broadside, and the outputs agree to
// rounding, fixed and following a track.
TEST_P(LineByPositions, GivesTheOutputOfTheSpacing) {
    const LineCase& c = GetParam();
    Scratch dir;
    constexpr int kMics = 6;
    constexpr double kSpacing = 0.035;
    writeAudio(dir.path("in.wav"), noiseRecording(kMics, 12000, 3), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    writeText(dir.path("line.txt"), lineFile(kMics, kSpacing));
    writeText(dir.path("doa.txt"), "0 20\n0.25 -35\n0.5 61.5\n");
    writeText(dir.path("az.txt"), "0 110\n0.25 55\n0.5 151.5\n");

    struct Pair {
        std::vector<std::string> spacing, geometry;
    };
    const std::vector<Pair> pairs = {
        {{"--doa", "-35"}, {"--doa", "55"}},
        {{"--doa", "48"}, {"--doa", "138"}},
        {{"--doa-track", dir.path("doa.txt")}, {"--doa-track", dir.path("az.txt")}},
    };
    for (const Pair& p : pairs) {
        std::vector<std::string> a = {"run", dir.path("in.wav"), "-o", dir.path("a.wav"),
                                      "--spacing", "0.035", "--format", "double", "-q"};
        std::vector<std::string> b = {"run", dir.path("in.wav"), "-o", dir.path("b.wav"),
                                      "--geometry", dir.path("line.txt"), "--format", "double",
                                      "-q"};
        a.insert(a.end(), p.spacing.begin(), p.spacing.end());
        b.insert(b.end(), p.geometry.begin(), p.geometry.end());
        a.insert(a.end(), c.options.begin(), c.options.end());
        b.insert(b.end(), c.options.begin(), c.options.end());
        const RunResult ra = runTool(a), rb = runTool(b);
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        const Audio outA = readAudio(dir.path("a.wav")), outB = readAudio(dir.path("b.wav"));
        ASSERT_EQ(outA.frames(), outB.frames());
        EXPECT_LE(relativeDifference(outA, outB), 1e-12) << p.spacing[0] << " " << p.spacing[1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, LineByPositions,
    ::testing::Values(LineCase{"far_sinc", {"--profile", "sinc"}},
                      LineCase{"far_constant", {"--profile", "constant"}},
                      LineCase{"near_sinc", {"--profile", "sinc", "--field", "near", "--distance",
                                             "0.8"}},
                      LineCase{"near_constant", {"--profile", "constant", "--field", "near",
                                                 "--distance", "0.3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plane wave from the steered azimuth and elevation passes at 0 dB on a
// circle; the same wave with the beam turned away comes out lower. The
// direction conventions are the tool's, end to end.
TEST(GeometryRun, APlaneWaveFromTheSteeredDirectionPassesAtZeroDecibels) {
    Scratch dir;
    const beamform::ArrayGeometry circle = beamform::readGeometry("circle:8:0.046");
    const double az = 135.0 * (PI / 180.0), el = 20.0 * (PI / 180.0);
    const MicPosition u{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    beamform::Random random(11);
    const std::vector<double> x = beamform::whiteNoise(16000, 0.1, random);
    Audio in;
    in.sampleRate = 16000;
    for (const MicPosition& p : circle.positions)
        in.channels.push_back(
            beamform::fractionalDelay(x, 40.0 + beamform::planeWaveDelay(p, u) * in.sampleRate));
    writeAudio(dir.path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);

    auto levelDb = [&](const std::string& doa) {
        const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                     "--geometry", "circle:8:0.046", "--doa", doa, "--profile",
                                     "constant", "--align", "--format", "double", "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.path("out.wav"));
        // Away from the start and the end, where the frames fill and drain.
        const std::size_t from = 4096, to = out.frames() - 4096;
        return beamform::powerDb(beamform::meanSquare(out.channels[0].data() + from, to - from) /
                                 beamform::meanSquare(in.channels[0].data() + from, to - from));
    };
    EXPECT_NEAR(levelDb("135,20"), 0.0, 0.05);
    EXPECT_LT(levelDb("315,20"), -3.0);
}

// A source point in the near field, placed with --source-at, comes out at the
// level of microphone 0's copy times the array's gain; the same point steered
// as a direction at its distance from microphone 0 gives the same output.
TEST(GeometryRun, ASourcePointIsTheDirectionAtItsDistance) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), noiseRecording(16, 8000, 5), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    // grid:4x4:0.042 has microphone 0 at the origin; the point (0.3, 0.4, 0)
    // lies 0.5 m away at azimuth atan2(0.4, 0.3).
    const double az = std::atan2(0.4, 0.3) / (PI / 180.0);
    char doa[64];
    std::snprintf(doa, sizeof doa, "%.17g,0", az);
    const RunResult a = runTool({"run", dir.path("in.wav"), "-o", dir.path("a.wav"), "--geometry",
                                 "grid:4x4:0.042", "--field", "near", "--source-at", "0.3,0.4,0",
                                 "--format", "double", "-q"});
    const RunResult b = runTool({"run", dir.path("in.wav"), "-o", dir.path("b.wav"), "--geometry",
                                 "grid:4x4:0.042", "--field", "near", "--distance", "0.5", "--doa",
                                 doa, "--format", "double", "-q"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_LE(relativeDifference(readAudio(dir.path("a.wav")), readAudio(dir.path("b.wav"))),
              1e-12);
}

// Geometry files: what is accepted, and every malformed line named by file
// and line.
TEST(GeometryFiles, BlanksTabsCommasAndCommentsAreReadAndZDefaultsToZero) {
    std::istringstream in("# array\n\n 0.1\t0.2  # first\n-0.1,0.2,0.05\n\t0 , -0.2\r\n");
    const beamform::ArrayGeometry g = beamform::parseGeometry(in, "a.txt");
    ASSERT_EQ(g.count(), 3);
    EXPECT_EQ(g.positions[0], (MicPosition{0.1, 0.2, 0.0}));
    EXPECT_EQ(g.positions[1], (MicPosition{-0.1, 0.2, 0.05}));
    EXPECT_EQ(g.positions[2], (MicPosition{0.0, -0.2, 0.0}));
    EXPECT_EQ(g.shape, beamform::ArrayGeometry::Shape::Plane);  // three points always are
    std::istringstream four("0 0 0\n1 0 0\n0 1 0\n0 0 1e-3\n");
    EXPECT_EQ(beamform::parseGeometry(four, "b.txt").shape,
              beamform::ArrayGeometry::Shape::Volume);
}

TEST(GeometryFiles, MalformedLinesGiveTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* expect;
    };
    const Case cases[] = {
        {"0 0\n0.1\n", "g.txt:2: expected x y [z] in metres, found 1 field"},
        {"0 0\n# two\n0.1 0 0 1\n", "g.txt:3: expected x y [z] in metres, found 4 fields"},
        {"0 0\nabc 0\n", "g.txt:2: x 'abc' is not a decimal number"},
        {"0 0x10\n", "g.txt:1: y '0x10' is not a decimal number"},
        {"0 0 nan\n", "g.txt:1: z 'nan' is not a decimal number"},
        {"0 0 1e300\n", "g.txt:1: z 1e300 m is more than 1000 m from the origin"},
        {"0 0\n0.05 0\n0 0 0\n", "g.txt:3: microphone 2 is at the position of microphone 0"},
        {"0 0\n0.1\x01 0\n", "g.txt:2: not a text line (byte 0x01 at column 4)"},
        {"# nothing\n\n", "g.txt: no microphones"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        try {
            beamform::parseGeometry(in, "g.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const beamform::UserError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
                << e.what() << "\nexpected: " << c.expect;
        }
    }
    std::string many;
    for (int i = 0; i <= beamform::kMaxGeometryMics; ++i) many += std::to_string(i) + " 0\n";
    std::istringstream in(many);
    EXPECT_THROW(beamform::parseGeometry(in, "g.txt"), beamform::UserError);
}

TEST(GeometryFiles, TheToolReportsABadFileWithItsLineAndWritesNothing) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), noiseRecording(2, 2000, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeText(dir.path("g.txt"), "0 0\n0.04 zero\n");
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                 "--geometry", dir.path("g.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.path("g.txt") + ":2: y 'zero' is not a decimal number"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lineCount(r.err), 1);
    EXPECT_FALSE(exists(dir.path("out.wav")));
}

// The presets' channel order is the one documented.
TEST(GeometryPresets, PlaceTheChannelsInTheDocumentedOrder) {
    using beamform::ArrayGeometry;
    const ArrayGeometry circle = beamform::readGeometry("circle:4:2");
    ASSERT_EQ(circle.count(), 4);
    EXPECT_NEAR(circle.positions[1].x, 0.0, 1e-15);
    EXPECT_NEAR(circle.positions[1].y, 2.0, 1e-15);  // counter-clockwise from +x
    EXPECT_NEAR(circle.positions[2].x, -2.0, 1e-15);
    EXPECT_EQ(circle.shape, ArrayGeometry::Shape::Plane);

    const ArrayGeometry grid = beamform::readGeometry("grid:2x3:0.1");
    ASSERT_EQ(grid.count(), 6);
    EXPECT_EQ(grid.positions[2], (MicPosition{0.2, 0.0, 0.0}));  // along x within a row
    EXPECT_EQ(grid.positions[3], (MicPosition{0.0, 0.1, 0.0}));  // the next row is up y
    EXPECT_EQ(grid.shape, ArrayGeometry::Shape::Plane);

    const ArrayGeometry line = beamform::readGeometry("line:3:0.05");
    EXPECT_EQ(line.positions[2], (MicPosition{0.1, 0.0, 0.0}));
    EXPECT_EQ(line.shape, ArrayGeometry::Shape::Line);
    EXPECT_EQ(beamform::readGeometry("grid:1x5:0.1").shape, ArrayGeometry::Shape::Line);
}

// Command lines that cannot run: each says why in one line and writes nothing.
TEST(GeometryRun, RefusedCommandLinesSayWhy) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), noiseRecording(8, 2000, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeText(dir.path("pairs.txt"), "0 100\n");
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* expect;
    };
    const std::string in = dir.path("in.wav"), out = dir.path("out.wav");
    const Case cases[] = {
        {{"--geometry", "circle:6:0.05"}, 1, "has 8 channels where the geometry circle:6:0.05 has 6"},
        {{"--geometry", "circle:8:0.05", "--spacing", "0.04"}, 2, "excludes"},
        {{"--geometry", "circle:8:0.05", "--doa", "400"}, 2, "azimuth 400 is outside 0 to 360"},
        {{"--geometry", "circle:8:0.05", "--doa", "90,95"}, 2, "elevation 95 is outside -90 to 90"},
        {{"--geometry", "circle:8:0.05", "--doa", "90,x"}, 2, "the elevation is not a decimal"},
        {{"--spacing", "0.04", "--doa", "100"}, 2, "--doa 100 is outside -90 to 90"},
        {{"--geometry", "circle:8:0.05", "--source-at", "1,0,0"}, 2,
         "--source-at applies only with --field near"},
        {{"--geometry", "circle:8:0.05", "--field", "near", "--source-at", "1,0"}, 2,
         "is not X,Y,Z"},
        {{"--geometry", "circle:0:0.05"}, 2, "count 0 is outside 1 to 500"},
        {{"--geometry", "grid:4:0.05"}, 2, "expected rows x columns"},
        {{"--geometry", "circle:8"}, 2, "expected circle:M:r"},
        {{"--geometry", "line:8:-1"}, 2, "spacing -1 m is outside (0, 100] m"},
        {{"--geometry", dir.path("none.txt")}, 1, "cannot read geometry"},
        {{"--geometry", "circle:8:0.05", "--doa-track", dir.path("pairs.txt")}, 1,
         "pairs.txt:1: expected a time and 1 to 4 pairs of azimuth and elevation"},
        {{"--geometry", "circle:8:0.05", "--module", ZK_BEAMFORMER_MODULE}, 2,
         "a module file takes a line given by its spacing"},
        // The delay-fit check holds for any geometry: 1.5 m end to end, the
        // wave along the line, takes 70 samples at 16 kHz.
        {{"--geometry", "line:2:1.5", "--doa", "0", "--frame", "128"}, 1,
         "use --frame 256 or longer"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", in, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The geometry's channel count is the input's, but for the mismatch.
        if (c.options[1] == "line:2:1.5") {
            writeAudio(dir.path("two.wav"), noiseRecording(2, 2000, 2),
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            args[1] = dir.path("two.wav");
        }
        const RunResult r = runTool(args);
        EXPECT_EQ(r.status, c.status) << c.expect << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.expect << "\n" << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_FALSE(exists(out)) << c.expect;
    }
}

// A planar array follows a track of azimuths and elevations, and the report
// gives the direction in force per frame.
TEST(GeometryRun, APlanarArrayFollowsATrackOfAzimuthsAndElevations) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), noiseRecording(8, 16000, 4), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeText(dir.path("track.txt"), "# time az el\n0 100 0\n0.5 250.5 -30\n");
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                 "--geometry", "circle:8:0.046", "--doa-track",
                                 dir.path("track.txt"), "--report", dir.path("r.csv"),
                                 "--summary", dir.path("s.json"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> header;
    const auto rows = readCsv(dir.path("r.csv"), &header);
    ASSERT_EQ(header.size(), 7u);
    EXPECT_EQ(header[5], "azimuth_deg");
    EXPECT_EQ(header[6], "elevation_deg");
    ASSERT_GE(rows.size(), 10u);
    EXPECT_EQ(rows[0][5], "100.0");
    EXPECT_EQ(rows[0][6], "0.0");
    EXPECT_EQ(rows.back()[5], "250.5");
    EXPECT_EQ(rows.back()[6], "-30.0");
    const std::string summary = readText(dir.path("s.json"));
    EXPECT_NE(summary.find("\"geometry\":\"circle:8:0.046\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"max_azimuth_deg\":250.5"), std::string::npos) << summary;
}

}  // namespace
