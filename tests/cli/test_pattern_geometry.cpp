// The beam pattern and the demo on any array geometry: the measurement
// against closed forms, the elevation map's axes, the commands end to end,
// and the line of a spacing measured as it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "array_geometry.h"
#include "cli_support.h"
#include "engine/constants.h"
#include "pattern.h"
#include "spectrum.h"
#include "synth.h"

using namespace clitest;
using beamform::Aim;
using beamform::ArraySettings;

namespace {

// Converts an amplitude ratio, not a power ratio, hence the factor 20. A ratio of 0 gives minus
// infinity, which the callers drop with their -30 dB cutoff.
double dB(double v) {
    return 20.0 * std::log10(v);
}

// Unit vector from the array to a source: azimuth turns from +x towards +y, elevation rises
// towards +z. Azimuth 90, elevation 0 gives (0, 1, 0) up to rounding.
MicPosition towards(double azDeg, double elDeg) {
    const double az = azDeg * PI / 180.0, el = elDeg * PI / 180.0;
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

// The constant profile matters here: closedFormDb weighs all microphones alike, so another taper
// would not match it. Frame length and field model stay at their defaults, and tests that need
// others set them on the returned copy.
ArraySettings settingsFor(const beamform::ArrayGeometry& g) {
    ArraySettings s;
    s.positions = g.positions;
    s.geometry = g.name;
    s.numMics = g.count();
    s.sampleRate = 16000;
    s.profile = AmplitudeProfile::Constant;
    return s;
}

// |sum_i exp(j 2 pi f (tau_i(from) - tau_i(steer)))| / M with tau_i(u) =
// -p_i . u / c: delay and sum of plane waves, in closed form.
double closedFormDb(const std::vector<MicPosition>& p, const MicPosition& from,
                    const MicPosition& steer, double hz) {
    // When from equals steer each term is 1, so the sum is the number of microphones and the
    // result 0 dB. That makes 0 dB the reference of the comparisons below.
    std::complex<double> sum = 0.0;
    for (const MicPosition& q : p) {
        // The minus sign makes a microphone that lies nearer the source hear the wave earlier.
        // Only the difference of the two delays enters the phase, so the origin of the positions
        // does not matter.
        const double tau = -dot(q, from) / SPEED_OF_SOUND, tau0 = -dot(q, steer) / SPEED_OF_SOUND;
        sum += std::polar(1.0, 2.0 * PI * hz * (tau - tau0));
    }
    return dB(std::abs(sum) / static_cast<double>(p.size()));
}

// The circle of 8, radius 4.6 cm, delay and sum, measured through the tool's
// pattern (the engine backend), follows its closed form within 0.05 dB
// wherever that is above -30 dB, in the plane and steered above it.
TEST(PatternGeometry, TheCircleFollowsItsClosedFormThroughTheMeasurement) {
    const beamform::ArrayGeometry g = beamform::readGeometry("circle:8:0.046");
    const ArraySettings s = settingsFor(g);
    const beamform::Backend engine("");
    for (const auto& [az0, el0] : {std::pair{63.0, 0.0}, {200.0, 25.0}}) {
        const Aim steer = Aim::direction(az0, el0);
        const std::vector<Aim> directions = beamform::patternDirections(s, steer, 1.0);
        // One degree steps with both ends kept: 360 / 1 + 1 = 361. Azimuth 360 repeats azimuth 0,
        // and the index of a direction is its azimuth in degrees, which the loop below checks.
        ASSERT_EQ(directions.size(), 361u);
        const beamform::BeamPattern p = beamform::measurePattern(engine, s, steer, directions, 257);
        ASSERT_EQ(p.db.size(), 361u);
        EXPECT_FALSE(p.broadside);
        EXPECT_EQ(p.steerDeg, az0);
        EXPECT_EQ(p.steerElevationDeg, el0);
        // Counts the cells that reach the assertion, so that the test cannot pass by skipping
        // everything through the two filters below.
        int compared = 0;
        for (std::size_t a = 0; a < p.anglesDeg.size(); ++a) {
            EXPECT_EQ(p.anglesDeg[a], static_cast<double>(a));
            EXPECT_EQ(p.directions[a].elevationDeg, el0);
            for (std::size_t r = 0; r < p.freqsHz.size(); ++r) {
                const double hz = p.freqsHz[r];
                // The test pulses are flat within 0.01 dB up to 0.45 fs.
                if (hz < 100 || hz > 0.44 * s.sampleRate) continue;
                // Both directions are taken at el0, because the cut runs round the circle at the
                // steered elevation and not in the array's plane.
                const double closed =
                    closedFormDb(g.positions, towards(p.anglesDeg[a], el0), towards(az0, el0), hz);
                // Near a null a tiny amplitude error becomes a large one in decibels. At -30 dB
                // the amplitude is about 0.032, where 0.05 dB is already a difference of only
                // about 0.0002.
                if (closed < -30.0) continue;
                ++compared;
                ASSERT_NEAR(p.db[a][r], closed, 0.05) << hz << " Hz from azimuth " << p.anglesDeg[a]
                                                      << ", steered " << az0 << "," << el0;
            }
        }
        // With 257 rows evenly spaced from 0 to 8000 Hz, 31.25 Hz apart, rows 4 to 225 pass the
        // frequency filter: 222 x 361 = 80142 cells at most. The bound asks for about half of them
        // to lie above the cutoff.
        EXPECT_GT(compared, 40000);
    }
}

// In the near field the test waves are point sources at the focus distance:
// the focus passes at 0 dB at every frequency, with either kind of aim.
TEST(PatternGeometry, NearFieldPointSourcesPassTheFocusAtZeroDecibels) {
    const beamform::ArrayGeometry g = beamform::readGeometry("grid:3x3:0.05");
    ArraySettings s = settingsFor(g);
    s.field = FieldModel::Near;
    // Differs on purpose from the distance of the point below, about 0.374 m, so mixing up the two
    // focus distances would show.
    s.sourceDistance = 0.4;
    const beamform::Backend engine("");
    const MicPosition point{-0.2, 0.3, 0.1};
    for (const Aim& steer : {Aim::direction(120.0, 0.0), Aim::at(point)}) {
        // Two test sources follow: the aim itself, and a plain direction with the same azimuth and
        // elevation. For the aim at a point, the second agrees with the first only if a direction
        // is placed at the steering's focus distance, 0.374 m, and not at sourceDistance, 0.4 m.
        const beamform::AimDirection d = beamform::directionOf(steer, s);
        const beamform::BeamPattern p = beamform::measurePattern(
            engine, s, steer, {steer, Aim::direction(d.azimuthDeg, d.elevationDeg)}, 257);
        EXPECT_TRUE(p.pointSources);
        for (std::size_t r = 0; r < p.freqsHz.size(); ++r) {
            if (p.freqsHz[r] < 100 || p.freqsHz[r] > 0.44 * s.sampleRate) continue;
            ASSERT_NEAR(p.db[0][r], 0.0, 0.05) << steer.text() << " at " << p.freqsHz[r] << " Hz";
            // The point's own direction at its distance is the point itself.
            ASSERT_NEAR(p.db[1][r], p.db[0][r], 1e-6) << steer.text();
        }
    }
    // A point brings its own distance, sqrt(0.14) or about 0.374 m, which overrides the 0.4 m in
    // the settings. The tolerance leaves room for rounding alone.
    EXPECT_NEAR(beamform::focusDistance(Aim::at(point), s), std::sqrt(0.04 + 0.09 + 0.01), 1e-15);
}

// The loudest cell of one frequency of a map; the angles are in degrees.
struct MapPeak {
    double azimuth, elevation, db;
};

// Scans from the lowest elevation up and replaces the best only on a strictly larger value, so the
// first of equal cells wins. On a planar array the steered cell and its mirror are level up to
// rounding, and either may be returned; callers there must ignore the sign of the elevation.
MapPeak peakOf(const beamform::ElevationMap& m, std::size_t f) {
    MapPeak best{0, 0, -1e9};
    for (std::size_t e = 0; e < m.elevationsDeg.size(); ++e)
        for (std::size_t a = 0; a < m.azimuthsDeg.size(); ++a)
            if (m.db[f][e][a] > best.db)
                best = {m.azimuthsDeg[a], m.elevationsDeg[e], m.db[f][e][a]};
    return best;
}

// Looks a cell up by exact comparison of doubles, so az and el must be values that the axes hold
// exactly, such as multiples of the 5 degree step used here.
double mapAt(const beamform::ElevationMap& m, std::size_t f, double az, double el) {
    for (std::size_t e = 0; e < m.elevationsDeg.size(); ++e)
        for (std::size_t a = 0; a < m.azimuthsDeg.size(); ++a)
            if (m.azimuthsDeg[a] == az && m.elevationsDeg[e] == el) return m.db[f][e][a];
    // The failure is recorded without ending the test. The 0.0 returned next would satisfy a check
    // for the peak level, so this record is what makes a wrong lookup visible.
    ADD_FAILURE() << az << "," << el << " is not on the map";
    return 0.0;
}

// Every cell of the map within 0.05 dB of the closed form where that is
// above -30 dB; returns how many were compared.
int closeToTheClosedForm(const beamform::ElevationMap& m, const std::vector<MicPosition>& p) {
    int compared = 0;
    // Takes the aim from the map and not from the caller, so a map that reports another steering
    // than it measured disagrees with the closed form.
    const MicPosition steer = towards(m.steerAzimuthDeg, m.steerElevationDeg);
    for (std::size_t f = 0; f < m.freqsHz.size(); ++f)
        for (std::size_t e = 0; e < m.elevationsDeg.size(); ++e)
            for (std::size_t a = 0; a < m.azimuthsDeg.size(); ++a) {
                const double closed = closedFormDb(p, towards(m.azimuthsDeg[a], m.elevationsDeg[e]),
                                                   steer, m.freqsHz[f]);
                if (closed < -30.0) continue;
                ++compared;
                EXPECT_NEAR(m.db[f][e][a], closed, 0.05)
                    << m.freqsHz[f] << " Hz from " << m.azimuthsDeg[a] << "," << m.elevationsDeg[e];
            }
    return compared;
}

// A planar grid's azimuth x elevation map peaks at the steered azimuth and
// elevation (and at its mirror below the plane, which a plane cannot tell
// apart); a 3-D array's only at the steered one. The map's axes are the
// documented ones.
TEST(PatternGeometry, TheElevationMapPeaksAtTheSteeredDirection) {
    const beamform::Backend engine("");
    {
        const beamform::ArrayGeometry g = beamform::readGeometry("grid:4x4:0.042");
        ASSERT_TRUE(g.hasElevation());
        ArraySettings s = settingsFor(g);
        s.frameLength = 256;
        const beamform::ElevationMap m = beamform::measureElevationMap(
            engine, s, Aim::direction(60.0, 30.0), 5.0, {2000.0, 4000.0});
        // 360 / 5 + 1 = 73 azimuths and 180 / 5 + 1 = 37 elevations. Both ends are kept, so
        // azimuths 0 and 360 are the same direction twice.
        ASSERT_EQ(m.azimuthsDeg.size(), 73u);
        ASSERT_EQ(m.elevationsDeg.size(), 37u);
        EXPECT_EQ(m.azimuthsDeg.front(), 0.0);
        EXPECT_EQ(m.azimuthsDeg.back(), 360.0);
        EXPECT_EQ(m.elevationsDeg.front(), -90.0);
        EXPECT_EQ(m.elevationsDeg.back(), 90.0);
        EXPECT_EQ(m.steerAzimuthDeg, 60.0);
        EXPECT_EQ(m.steerElevationDeg, 30.0);
        for (std::size_t f = 0; f < 2; ++f) {
            const MapPeak peak = peakOf(m, f);
            EXPECT_EQ(peak.azimuth, 60.0) << m.freqsHz[f];
            // The sign is dropped because the mirror at -30 is equally loud and rounding decides
            // which of the two peakOf returns. The two lookups below then check each side by
            // itself.
            EXPECT_EQ(std::abs(peak.elevation), 30.0) << m.freqsHz[f];
            EXPECT_NEAR(mapAt(m, f, 60.0, 30.0), 0.0, 0.05) << m.freqsHz[f];
            EXPECT_NEAR(mapAt(m, f, 60.0, -30.0), 0.0, 0.05) << m.freqsHz[f];
        }
        // Index 1 is 4000 Hz, the higher of the two frequencies. Straight up and the opposite
        // azimuth must both be well down, which a map that ignored one of its angles would not
        // show.
        EXPECT_LT(mapAt(m, 1, 60.0, 90.0), -6.0);
        EXPECT_LT(mapAt(m, 1, 240.0, 30.0), -10.0);
        // The map has 73 x 37 x 2 = 5402 cells; the bound makes sure that a good share of them was
        // compared.
        EXPECT_GT(closeToTheClosedForm(m, g.positions), 2000);
    }
    {
        // Two squares of 4, 4 cm apart in z, the upper one turned by 45 deg.
        std::vector<MicPosition> p;
        // Each turn adds one microphone of the lower square at 0, 90, 180 or 270 degrees, and one
        // of the upper square 45 degrees further on. The two heights keep the eight points out of
        // a common plane, as the assertion on the shape confirms.
        for (int k = 0; k < 4; ++k) {
            const double a = k * PI / 2, b = a + PI / 4;
            p.push_back({0.04 * std::cos(a), 0.04 * std::sin(a), 0.0});
            p.push_back({0.04 * std::cos(b), 0.04 * std::sin(b), 0.04});
        }
        ASSERT_EQ(beamform::shapeOf(p), beamform::ArrayGeometry::Shape::Volume);
        ArraySettings s;
        s.positions = p;
        s.numMics = 8;
        s.frameLength = 256;
        s.profile = AmplitudeProfile::Constant;
        const beamform::ElevationMap m =
            beamform::measureElevationMap(engine, s, Aim::direction(250.0, -40.0), 5.0, {3000.0});
        // Azimuth 250 and elevation -40 are on the 5 degree grid, so the peak can be compared
        // exactly, this time with its sign.
        const MapPeak peak = peakOf(m, 0);
        EXPECT_EQ(peak.azimuth, 250.0);
        EXPECT_EQ(peak.elevation, -40.0);
        EXPECT_NEAR(peak.db, 0.0, 0.05);
        EXPECT_LT(mapAt(m, 0, 250.0, 40.0), -3.0);  // no mirror across the x-y plane
        // One frequency gives 73 x 37 = 2701 cells, hence the lower bound than for the grid.
        EXPECT_GT(closeToTheClosedForm(m, p), 1000);
    }
}

// The measurement of the line of a spacing, written out as it was before
// the pattern took any geometry: measurePattern gives it to the bit.
std::vector<std::vector<double>> lineMeasuredAsBefore(const ArraySettings& settings,
                                                      double steerDeg,
                                                      const std::vector<double>& angles,
                                                      int freqRows) {
    using namespace beamform;
    // The result is compared with measurePattern bit by bit, so the order of the floating-point
    // operations below is part of the reference. A rewrite that is equal on paper can change the
    // last bit and fail the test.
    const int n = settings.frameLength, m = settings.numMics;
    const double fs = settings.sampleRate;
    const Backend backend("");
    const std::unique_ptr<Session> session = Session::open(backend, settings);
    // Steered once, before the loop over angles: the reset before each angle has to leave the
    // steering in place.
    session->steerFixed(steerDeg);
    // Travel time along the whole array in samples, the largest delay between its two end
    // microphones. For 6 microphones 3 cm apart that is the time sound takes for 15 cm.
    const double span = std::abs((m - 1) * settings.spacing / SPEED_OF_SOUND * fs);
    constexpr int reach = 64;
    // Puts the pulses late enough that one arriving a full span early still has reach samples
    // before its centre: t0 - span - reach is at least 1.
    const double t0 = std::ceil(span) + reach + 1;
    // Room for the latest pulse with its reach, then two more frames for the output that leaves
    // the session after the pulse went in.
    const std::size_t needed =
        static_cast<std::size_t>(t0 + span + reach) + 2 * static_cast<std::size_t>(n) + 1;
    // Rounds up to whole frames, since the session is fed n samples at a time. With n = 256, a
    // need of 600 samples becomes 3 frames, 768 samples.
    const std::size_t frames = (needed + n - 1) / n;
    const std::size_t len = frames * n;
    // At least as long as the signal, so writing the frames into response stays in bounds; the
    // rest stays zero and pads the transform.
    const std::size_t fftLen = std::max<std::size_t>(nextPowerOfTwo(len), 1024);
    std::vector<std::vector<double>> db;
    for (const double angle : angles) {
        std::vector<std::vector<double>> mics(m);
        for (int i = 0; i < m; ++i)
            mics[i] = fractionalImpulse(len, t0 + planeWaveDelay(i, settings.spacing, angle) * fs);
        // Drops what the previous angle left in the session. Without it the tail of one pulse
        // would leak into the next response.
        session->reset();
        std::vector<std::complex<double>> response(fftLen, 0.0);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int i = 0; i < m; ++i)
                std::copy(mics[i].data() + f * n, mics[i].data() + f * n + n, session->mic(i));
            // Exactly one output frame is taken for each input frame, so the input must be in the
            // session's buffers before this call.
            const double* y = session->process();
            for (int k = 0; k < n; ++k) response[f * n + k] = y[k];
        }
        // The input was a pulse, so the transform of the output is the frequency response for this
        // angle.
        fftInPlace(response);
        std::vector<double> row;
        for (int r = 0; r < freqRows; ++r) {
            // Rows run from 0 to fs / 2 with both ends included; 129 rows are fs / 256 apart. The
            // max keeps a single row from dividing by zero.
            const double hz = fs / 2 * r / std::max(1, freqRows - 1);
            const double pos = hz / fs * static_cast<double>(fftLen);
            // Capped so that k + 1 is at most fftLen / 2. At hz = fs / 2, pos is fftLen / 2, k
            // stops one below it and frac becomes 1, which picks the last bin entirely.
            const std::size_t k = std::min(static_cast<std::size_t>(pos), fftLen / 2 - 1);
            const double frac = pos - static_cast<double>(k);
            // Interpolates magnitudes and not complex values: the delay t0 turns the phase from
            // bin to bin, and averaging across that turn would lower the result.
            const double mag =
                (1 - frac) * std::abs(response[k]) + frac * std::abs(response[k + 1]);
            // The floor of 1e-12 holds an exact zero at -240 dB instead of minus infinity.
            row.push_back(20.0 * std::log10(std::max(mag, 1e-12)));
        }
        db.push_back(row);
    }
    return db;
}

TEST(PatternGeometry, TheLineOfASpacingMeasuresAsBeforeToTheBit) {
    ArraySettings s;
    s.numMics = 6;
    s.spacing = 0.03;
    s.frameLength = 256;
    // The second profile brings in a taper other than the constant one, so the gains are compared
    // as well as the delays.
    for (const AmplitudeProfile profile : {AmplitudeProfile::Constant, AmplitudeProfile::Sinc}) {
        s.profile = profile;
        const Aim steer = Aim::linear(30.0);
        const std::vector<Aim> directions = beamform::patternDirections(s, steer, 2.5);
        std::vector<double> angles;
        for (const Aim& a : directions) {
            EXPECT_EQ(a.kind, Aim::Kind::LinearDoa);
            angles.push_back(a.doaDeg);
        }
        // 180 / 2.5 + 1 = 73 angles with both ends kept. The first must be exact, while the last
        // may carry rounding from the steps.
        ASSERT_EQ(angles.size(), 73u);
        EXPECT_EQ(angles.front(), -90.0);
        EXPECT_NEAR(angles.back(), 90.0, 1e-9);
        const beamform::Backend engine("");
        const beamform::BeamPattern p = beamform::measurePattern(engine, s, steer, directions, 129);
        EXPECT_TRUE(p.broadside);
        EXPECT_FALSE(p.pointSources);
        EXPECT_EQ(p.anglesDeg, angles);
        // Exact equality of the doubles, with no tolerance. The angles come from patternDirections
        // itself, so both sides measure the same inputs.
        EXPECT_EQ(p.db, lineMeasuredAsBefore(s, 30.0, angles, 129));
    }
}

// The beam width goes round the circle: a lobe across azimuth 0 is measured
// whole.
TEST(PatternGeometry, TheBeamWidthWrapsRoundTheCircle) {
    const beamform::ArrayGeometry g = beamform::readGeometry("circle:8:0.046");
    ArraySettings s = settingsFor(g);
    s.frameLength = 256;
    const beamform::Backend engine("");
    // Width at 4 kHz of a beam steered in the plane, taken from a full cut in 1 degree steps.
    const auto widthAt = [&](double az) {
        const Aim steer = Aim::direction(az, 0.0);
        const beamform::BeamPattern p = beamform::measurePattern(
            engine, s, steer, beamform::patternDirections(s, steer, 1.0), 257);
        return beamform::beamWidth3dB(p, 4000);
    };
    // A lobe at 0 is split over the two ends of the cut, which runs from 0 to 360, while a lobe at
    // 180 lies whole in its middle. Counting only one side would make the two widths differ.
    const double across = widthAt(0.0), inside = widthAt(180.0);
    EXPECT_GT(across, 20.0);
    EXPECT_LT(across, 90.0);
    // Azimuths 0 and 180 are alike on a circle of 8 (a symmetry of it).
    EXPECT_NEAR(across, inside, 1e-6);
}

// Compares the eight signature bytes at the start of the file. Searching backwards from position 0
// can match there and nowhere else, so this is a prefix test.
bool isPng(const std::string& path) {
    return readText(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// pattern --geometry: the plot and the CSV, with the map's rows after the
// cut's and every direction and frequency once.
TEST(PatternGeometry, ThePatternCommandTakesAGeometryAndWritesTheMap) {
    Scratch dir;
    const RunResult r = runTool({"pattern",
                                 "--geometry",
                                 "circle:8:0.046",
                                 "--doa",
                                 "110,10",
                                 "--profile",
                                 "constant",
                                 "--frame",
                                 "256",
                                 "--freqs",
                                 "1000,3000",
                                 "--map-step",
                                 "10",
                                 "--step",
                                 "2",
                                 "-o",
                                 dir.path("p.png"),
                                 "--csv",
                                 dir.path("p.csv"),
                                 "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isPng(dir.path("p.png")));
    for (const char* part :
         {"planar, 8 microphones", "circle:8:0.046",
          "steered to azimuth 110.0 deg, elevation +10.0 deg", "beam width in azimuth at 1 kHz"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    std::vector<std::string> header;
    const auto rows = readCsv(dir.path("p.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"azimuth_deg", "elevation_deg", "frequency_hz",
                                                "response_db"}));
    // The cut has 360 / 2 + 1 = 181 azimuths at 257 frequencies, 46517 rows. The map has 37
    // azimuths, 19 elevations and 2 frequencies, 1406 rows. With the 74 shared rows written once,
    // 47849 remain.
    const std::size_t cut = 181u * 257u, map = 37u * 19u * 2u;
    // The map's rows at elevation 10 and 1 or 3 kHz are the cut's (every
    // azimuth of the map is on the cut's grid of 2 degrees).
    ASSERT_EQ(rows.size(), cut + map - 37u * 2u);
    // Keyed by the printed text, so two directions that differ only beyond the printed digits
    // count as duplicates too.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    // Both start at values that fail the checks after the loop, so a missing row is noticed: -100
    // is far from 0 dB, and 0 is not below -6 dB.
    double steered = -100, opposite = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 4u);
        EXPECT_TRUE(seen.insert({rows[k][0], rows[k][1], rows[k][2]}).second) << k;
        if (k < cut) {
            EXPECT_EQ(rows[k][1], "10.00");
        } else {
            EXPECT_TRUE(rows[k][2] == "1000.00" || rows[k][2] == "3000.00") << rows[k][2];
        }
        if (rows[k][0] == "110.00" && rows[k][1] == "10.00" && rows[k][2] == "3000.00")
            steered = std::stod(rows[k][3]);
        if (rows[k][0] == "290.00" && rows[k][1] == "10.00" && rows[k][2] == "3000.00")
            opposite = std::stod(rows[k][3]);
    }
    EXPECT_NEAR(steered, 0.0, 0.05);
    EXPECT_LT(opposite, -6.0);

    // Near field, a source point, SVG; a line-shaped geometry draws no map.
    const RunResult n = runTool({"pattern", "--geometry", "grid:2x3:0.03", "--field", "near",
                                 "--source-at", "0.2,0.3,0.1", "--map-step", "15", "-o",
                                 dir.path("n.svg"), "--no-progress", "-q"});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_NE(readText(dir.path("n.svg")).find("<svg"), std::string::npos);
    const RunResult l = runTool({"pattern", "--geometry", "line:4:0.03", "--doa", "135", "-o",
                                 dir.path("l.png"), "--csv", dir.path("l.csv"), "--no-progress"});
    // 135 is accepted because a line given as a geometry is aimed by azimuth; a line given by its
    // spacing takes -90 to 90, as the refused command lines show.
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("linear, 4 microphones"), std::string::npos) << l.out;
    // The default step of 1 degree gives 361 azimuths. The exact count also proves that no map
    // rows were added for a line.
    EXPECT_EQ(readCsv(dir.path("l.csv")).size(), 361u * 257u);
}

// The demo on a geometry: the files, the scene's directions, on the line
// given as positions the figures of the line given by its spacing, and
// those of the default demo as documented.
TEST(PatternGeometry, TheDemoRunsOnGeometries) {
    Scratch dir;
    // A small planar array: the demo measures its map too.
    const RunResult c =
        runTool({"demo", "--geometry", "grid:2x2:0.04", "--out", dir.path("c"), "--no-progress"});
    ASSERT_EQ(c.status, 0) << c.err;
    for (const char* f : {"scene.wav", "mic0.wav", "talker_at_mic0.wav", "beamformed.wav"})
        EXPECT_TRUE(exists(dir.path(std::string("c/") + f))) << f;
    EXPECT_TRUE(isPng(dir.path("c/beam_pattern.png")));
    EXPECT_TRUE(isPng(dir.path("c/snr_activity.png")));
    EXPECT_EQ(readAudio(dir.path("c/scene.wav")).channels.size(), 4u);
    for (const char* part : {"planar, 4 microphones", "(grid:2x2:0.04)",
                             "talker at azimuth 110 deg", "interferer at azimuth 40 deg",
                             "theory 10 log10(4) = 6.02 dB", "beam width (-3 dB, in azimuth)"})
        EXPECT_NE(c.out.find(part), std::string::npos) << part << "\n" << c.out;

    // The SNR rows: "label  mic0 dB  output dB  gain dB".
    auto rowsOf = [](const std::string& out) {
        // Keeps each SNR line under its label. The text from " dB   theory" on is cut off so that
        // rows compare by their measured figures; a line without it is kept whole, since find then
        // returns npos.
        std::map<std::string, std::string> rows;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
            for (const char* label :
                 {"talker : (interferer + noise)", "talker : noise", "talker : interferer"})
                if (line.rfind(std::string("  ") + label + " ", 0) == 0)
                    rows[label] = line.substr(0, line.find(" dB   theory"));
        return rows;
    };
    const RunResult line =
        runTool({"demo", "--geometry", "line:16:0.04", "--out", dir.path("l"), "--no-progress"});
    const RunResult spacing = runTool({"demo", "--out", dir.path("s"), "--no-progress"});
    ASSERT_EQ(line.status, 0) << line.err;
    ASSERT_EQ(spacing.status, 0) << spacing.err;
    // Checked before the comparison because two empty maps would compare equal.
    EXPECT_EQ(rowsOf(line.out).size(), 3u) << line.out;
    EXPECT_EQ(rowsOf(line.out), rowsOf(spacing.out)) << line.out << spacing.out;
    // The default demo prints what docs/beamform.md shows.
    for (const char* text :
         {"beamform demo: 16 microphones 4 cm apart, 16000 Hz, frames of 1024, delay-and-sum "
          "steered to +20 deg\n",
          "  talker : (interferer + noise)                5.27 dB   13.60 dB    8.32 dB\n",
          "  talker : noise                              17.01 dB   29.08 dB   12.07 dB   theory "
          "10 log10(16) = 12.04 dB\n",
          "  talker : interferer                          5.58 dB   13.72 dB    8.14 dB\n",
          "  beam width (-3 dB) at 1 kHz: 29.5 deg, at 4 kHz: 7.2 deg\n"})
        EXPECT_NE(spacing.out.find(text), std::string::npos) << text << "\n" << spacing.out;

    // Near field: point sources, and the noise gain of the near field's gains.
    const RunResult n = runTool({"demo", "--geometry", "line:6:0.05", "--field", "near",
                                 "--distance", "0.8", "--out", dir.path("n"), "--no-progress"});
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_NE(n.out.find("near field at 80 cm"), std::string::npos) << n.out;
    // A missing row yields an empty string here, which the sscanf count below turns into a
    // failure.
    const std::string noise = rowsOf(n.out)["talker : noise"];
    double mic0 = 0, out = 0, gain = 0, theory = 0;
    ASSERT_EQ(std::sscanf(noise.c_str(), "  talker : noise %lf dB %lf dB %lf", &mic0, &out, &gain),
              3)
        << noise;
    const std::size_t at = n.out.find("sum g^2) = ");
    ASSERT_NE(at, std::string::npos) << n.out;
    // The searched text "sum g^2) = " is 11 characters long, so the number starts at + 11; stod
    // stops at the unit after it.
    theory = std::stod(n.out.substr(at + 11));
    // The gain is measured on a finite stretch of noise, so it only comes close to the theory.
    EXPECT_NEAR(gain, theory, 0.1) << n.out;
}

// Command lines of pattern and demo that cannot run say why in one line.
TEST(PatternGeometry, RefusedCommandLinesSayWhy) {
    Scratch dir;
    const std::string png = dir.path("p.png");
    // Status 2 goes with arguments that are refused, status 1 with a geometry file that cannot be
    // read.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* expect;
    } cases[] = {
        {{"pattern", "--geometry", "circle:8:0.05", "--mics", "8", "-o", png},
         2,
         "--mics excludes --geometry"},
        {{"pattern", "--spacing", "0.03", "--map-step", "5", "-o", png},
         2,
         "--map-step applies to planar and 3-D arrays"},
        {{"pattern", "--geometry", "line:4:0.03", "--map-step", "5", "-o", png},
         2,
         "--map-step applies to planar and 3-D arrays"},
        {{"pattern", "--geometry", "circle:8:0.05", "--freqs", "1000,x", "-o", png},
         2,
         "'x' is not a decimal number of Hz"},
        {{"pattern", "--geometry", "circle:8:0.05", "--freqs", "9000", "-o", png},
         2,
         "9000 Hz is outside 0 to 8000 Hz"},
        {{"pattern", "--spacing", "0.03", "--freqs", "1,2,3,4,5,6", "-o", png},
         2,
         "6 frequencies, more than 5"},
        {{"pattern", "--geometry", "circle:8:0.05", "--doa", "400", "-o", png},
         2,
         "azimuth 400 is outside 0 to 360"},
        {{"pattern", "--spacing", "0.03", "--doa", "100", "-o", png},
         2,
         "--doa 100 is outside -90 to 90"},
        {{"pattern", "--geometry", "circle:8:0.05", "--source-at", "1,0,0", "-o", png},
         2,
         "--source-at applies only with --field near"},
        {{"pattern", "--geometry", "circle:8:0.05", "--module", ZK_BEAMFORMER_MODULE, "-o", png},
         2,
         "a module file takes a line given by its spacing"},
        {{"demo", "--geometry", "circle:8:0.05", "--mics", "8", "--out", dir.path("d")},
         2,
         "--mics excludes --geometry"},
        {{"demo", "--geometry", "circle:80:0.3", "--out", dir.path("d")},
         2,
         "80 microphones; the demo takes 2 to 64"},
        {{"demo", "--distance", "0.5", "--out", dir.path("d")},
         2,
         "--distance applies only with --field near"},
        {{"demo", "--geometry", "circle:8", "--out", dir.path("d")}, 2, "expected circle:M:r"},
        {{"demo", "--geometry", dir.path("none.txt"), "--out", dir.path("d")},
         1,
         "cannot read geometry"},
        {{"demo", "--geometry", "circle:8:0.05", "--module", ZK_BEAMFORMER_MODULE, "--out",
          dir.path("d")},
         2,
         "a module file takes a line given by its spacing"},
    };
    for (const auto& c : cases) {
        const RunResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.expect << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.expect << "\n" << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        // The cases share the plot path and the demo directory, and neither may exist after a
        // refusal, so a command has to check its arguments before it creates output. A file left
        // by one case would make the later ones fail as well.
        EXPECT_FALSE(exists(png)) << c.expect;
        EXPECT_FALSE(exists(dir.path("d"))) << c.expect;
    }
}

}  // namespace
