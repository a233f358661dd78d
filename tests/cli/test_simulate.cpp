// The room simulator against closed forms: image-source arrivals, the decay
// of a fitted room, a plane wave beamformed by the engine, the coherence of
// diffuse noise; the scene file's messages; `beamform simulate` end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <sstream>

#include "cli_support.h"
#include "doa_track.h"
#include "engine/beamformer.h"
#include "errors.h"
#include "noise_field.h"
#include "room.h"
#include "scene.h"
#include "simulation.h"
#include "synth.h"

using namespace beamform;

namespace {

constexpr int kRate = 16000;
constexpr int kLead = ImageSourceModel::kLead;

// "scene.txt" is only the name that error messages start with; nothing is opened under it. Files
// named inside the text, such as tracks, are looked up in `folder`.
SimulationScene sceneOf(const std::string& text, const std::string& folder = "") {
    std::istringstream in(text);
    return parseScene(in, "scene.txt", folder);
}

// For tests that need just the microphone signals. Those that also ask for the truth track or the
// positions keep the scene and spell out the same steps.
Simulation simulateText(const std::string& text, const std::string& folder = "") {
    const SimulationScene scene = sceneOf(text, folder);
    return simulate(scene, setUpRoom(scene), loadSignals(scene));
}

// A band-limited arrival of `gain` after `metres` of travel.
void addArrival(std::vector<double>& ir, double metres, double gain) {
    // Tap kLead stands for zero travel, and each metre adds kRate / SPEED_OF_SOUND taps, usually a
    // fraction. `ir` must already have its final length, because the impulse is built to that size
    // and added on top of what is there.
    const std::vector<double> d =
        fractionalImpulse(ir.size(), kLead + kRate * metres / SPEED_OF_SOUND);
    for (std::size_t k = 0; k < ir.size(); ++k) ir[k] += gain * d[k];
}

// Compares the common length only: extra samples at the end of the longer vector do not count, so
// callers size both alike where length matters.
double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
}

TEST(ImageSources, DirectPathHasTheFreeFieldDelayAndGain) {
    const ImageSourceModel model(std::nullopt, kRate);
    const MicPosition source{0.3, -0.2, 0.1};
    // Distances with fractional delays all over the sample.
    const std::vector<MicPosition> mics = {
        {0.8, -0.2, 0.1}, {1.534567, 0.1, -0.4}, {-2.0, 2.1, 1.3}};
    std::vector<std::vector<double>> ir;
    // INT_MAX leaves the reflection order unlimited, yet without a room the direct path is the
    // only image, hence the count of 1 below.
    const ImageSet set{0, INT_MAX, 0.02};
    EXPECT_EQ(model.add(source, mics, set, ir), 1u);
    for (std::size_t m = 0; m < mics.size(); ++m) {
        const double r = norm(minus(mics[m], source));
        std::vector<double> expected(ir[m].size(), 0.0);
        addArrival(expected, r, 1.0 / (4.0 * PI * r));
        // The bound scales with the arrival's own gain 1 / (4 pi r), so near and far microphones
        // are held to the same relative error.
        EXPECT_LT(largestDifference(ir[m], expected), 1e-6 / (4.0 * PI * r)) << "mic " << m;
        // The taps of a band-limited impulse add up to its gain.
        double sum = 0.0;
        for (double v : ir[m]) sum += v;
        EXPECT_NEAR(sum * 4.0 * PI * r, 1.0, 1e-3) << "mic " << m;
    }
}

// One wall reflects, the others absorb everything; or every wall reflects
// with its own factor and only first-order images are kept. Each arrival is
// checked against the mirrored source.
TEST(ImageSources, FirstReflectionsComeFromTheMirroredSources) {
    const std::array<double, 3> size = {5.0, 4.0, 3.0};
    const MicPosition s{1.2, 2.9, 1.1}, mic{3.7, 1.3, 1.6};
    struct Case {
        const char* name;
        std::array<double, 6> absorption;
        int maxOrder;
    };
    // Absorption 1 removes a wall. With only the floor left, a second reflection would need
    // another wall, so even an unlimited order yields just two images: the source and its mirror
    // below the floor.
    const Case cases[] = {
        {"floor only, any order", {1, 1, 1, 1, 0.36, 1}, INT_MAX},
        {"six walls, order 1", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 1},
    };
    // The mirror image in wall w (x = 0, x = Lx, y = 0, ...).
    auto mirror = [&](int w) {
        double p[3] = {s.x, s.y, s.z};
        // Walls come in pairs per axis, the odd one at the far side. Wall 1 moves x = 1.2 to 2 * 5
        // - 1.2 = 8.8, wall 4 moves z = 1.1 to -1.1.
        const int a = w / 2;
        p[a] = w % 2 ? 2.0 * size[static_cast<std::size_t>(a)] - p[a] : -p[a];
        return MicPosition{p[0], p[1], p[2]};
    };
    for (const Case& c : cases) {
        const ImageSourceModel model(Shoebox{size, c.absorption}, kRate);
        std::vector<std::vector<double>> ir;
        const std::size_t images = model.add(s, {mic}, {0, c.maxOrder, 0.1}, ir);
        std::vector<double> expected(ir[0].size(), 0.0);
        const double r0 = norm(minus(mic, s));
        addArrival(expected, r0, 1.0 / (4.0 * PI * r0));
        std::size_t reflecting = 0;
        for (int w = 0; w < 6; ++w) {
            // Absorption is a share of energy, and the pressure factor is the root of what
            // remains: 0.36 gives sqrt(0.64) = 0.8.
            const double beta = std::sqrt(1.0 - c.absorption[static_cast<std::size_t>(w)]);
            // An absorption of exactly 1 gives exactly 0 here, so the comparison needs no
            // tolerance. Such walls add no arrival and must not enter the image count.
            if (beta == 0.0) continue;
            ++reflecting;
            const double r = norm(minus(mic, mirror(w)));
            addArrival(expected, r, beta / (4.0 * PI * r));
        }
        EXPECT_EQ(images, 1 + reflecting) << c.name;
        EXPECT_LT(largestDifference(ir[0], expected), 1e-7) << c.name;
    }
}

// The high-pass on what sources emit: run forward and backward, it has zero
// phase (no delay moves) and the squared magnitude of a second-order
// Butterworth filter, (f/fc)^4 / (1 + (f/fc)^4).
TEST(RoomDecay, HighPassHasZeroPhaseAndTheButterworthMagnitude) {
    // The impulse sits in the middle because the filter also runs backward and its response
    // spreads to both sides; at the edge one half would be cut off.
    const std::size_t n = 1 << 16, centre = n / 2;
    std::vector<double> h(n, 0.0);
    h[centre] = 1.0;
    removeLowFrequencies(h, kRate);
    for (const double f : {10.0, 20.0, 40.0, 100.0, 1000.0, 6000.0}) {
        std::complex<double> sum = 0.0;
        // One Fourier sum per frequency, with the phase counted from the impulse. A response
        // symmetric about it then has no imaginary part, which is how the zero phase is checked.
        for (std::size_t k = 0; k < n; ++k)
            sum += h[k] * std::polar(1.0, -2.0 * PI * f / kRate * (double(k) - double(centre)));
        // At f = kHighPassHz, r is 1 and the level 20 log10(1/2) = -6.02 dB: the usual 3 dB of the
        // corner, taken twice for the two passes.
        const double r = std::pow(f / kHighPassHz, 4.0);
        EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), 20.0 * std::log10(r / (1.0 + r)), 0.05)
            << f << " Hz";
        EXPECT_LT(std::abs(sum.imag()), 1e-9) << f << " Hz";
    }
}

TEST(RoomDecay, SchroederFitReadsTheTimeOfAnExponentialDecay) {
    for (const double t60 : {0.25, 0.8}) {
        // 90 dB of decay: the end of the integral leaves the fit range alone.
        std::vector<double> energy(static_cast<std::size_t>(1.5 * t60 * kRate));
        // The values are energies, so 60 dB is a factor of 10^-6, reached at k = t60 * kRate. For
        // 0.25 s that is sample 4000 of 6000.
        for (std::size_t k = 0; k < energy.size(); ++k)
            energy[k] = std::pow(10.0, -6.0 * static_cast<double>(k) / (t60 * kRate));
        EXPECT_NEAR(schroederDecayTime(energy, 1.0 / kRate), t60, 1e-3 * t60);
    }
}

// The decay of the simulated response, as the simulation filters it, at a
// microphone away from the point the absorption was fitted on.
TEST(RoomDecay, FittedAbsorptionGivesTheAskedT20) {
    struct Case {
        std::array<double, 3> size;
        double rt60;
    };
    for (const Case& c : {Case{{6, 4, 3}, 0.3}, Case{{6, 4, 3}, 0.6}, Case{{9, 7, 3.2}, 0.45}}) {
        // Source and array centre scale with the floor plan, so they stay inside each of the
        // rooms.
        const MicPosition source{c.size[0] * 0.7, c.size[1] * 0.6, 1.5};
        const MicPosition centre{c.size[0] * 0.4, c.size[1] * 0.45, 1.2};
        const AbsorptionFit fit =
            fitAbsorption(c.size, c.rt60, source, centre, INT_MAX, c.rt60, kRate);
        EXPECT_NEAR(fit.decayTime / c.rt60, 1.0, 0.02) << c.rt60;
        Shoebox box{c.size, {}};
        // The fit yields a single absorption, which all six walls share.
        box.absorption.fill(fit.absorption);
        const ImageSourceModel model(box, kRate);
        std::vector<std::vector<double>> ir;
        model.add(source, {{centre.x + 0.3, centre.y - 0.2, centre.z}}, {0, INT_MAX, c.rt60}, ir);
        // Filter first, then square: the decay fit takes energies, and the high-pass has to act on
        // the pressure response, as it does in the simulation.
        removeLowFrequencies(ir[0], kRate);
        for (double& v : ir[0]) v *= v;
        // The bound is 10 percent here against 2 percent for the fit itself, because this
        // microphone is 0.3 m and 0.2 m away from the fitted point and hears other arrivals.
        EXPECT_NEAR(schroederDecayTime(ir[0], 1.0 / kRate) / c.rt60, 1.0, 0.1)
            << c.rt60 << " s: absorption " << fit.absorption;
    }
}

TEST(RoomDecay, AnRt60OutOfReachIsRefusedOnItsLine) {
    const SimulationScene scene = sceneOf(
        "duration 1\nroom 6 4 3\nrt60 0.02\narray line:2:0.1 at 3 2 1\nsource talker at 1 1 1\n");
    try {
        setUpRoom(scene);
        // Reached only if setUpRoom accepts the scene. The parser must let it pass, since sceneOf
        // runs outside the try block.
        FAIL() << "an rt60 of 20 ms in a 6 x 4 x 3 m room passed";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("scene.txt:3: rt60 0.02 s", 0), 0u) << e.what();
    }
}

// The engine's delay-and-sum beam, steered by the truth track, on a source
// 200 m away in the free field (white noise, the whole band): the output
// keeps the level at the array.
struct FarSourceCase {
    // Goes into the scene's array line as it stands.
    const char* geometry;
    double azimuthDeg, elevationDeg;
};

class FarSource : public ::testing::TestWithParam<FarSourceCase> {};

// The engine's delay-and-sum beam (frames of n) over the microphones,
// steered at each frame's start to direction(time).
std::vector<double> beam(const Simulation& sim, const std::vector<MicPosition>& positions, int n,
                         const std::function<Direction(double)>& direction) {
    BeamformerConfig config;
    config.numMics = static_cast<std::int32_t>(positions.size());
    config.frameLength = n;
    config.sampleRate = kRate;
    config.positions = positions.data();
    config.profile = AmplitudeProfile::Constant;
    Beamformer engine;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns a vector.
    EXPECT_EQ(engine.configure(config), STATUS_OK);
    engine.setDirectionSource(DirectionSource::Fixed);
    const std::size_t len = sim.mics[0].size();
    std::vector<double> out(len, 0.0);
    std::vector<const double*> ch(positions.size());
    // Only whole frames are processed; what is left at the end keeps the zeros `out` was filled
    // with. Callers must not measure there.
    for (std::size_t a = 0; a + static_cast<std::size_t>(n) <= len;
         a += static_cast<std::size_t>(n)) {
        SteeringTarget target;
        target.kind = SteeringTarget::Kind::Direction;
        target.direction = direction(static_cast<double>(a) / kRate);
        // The direction is set before the frame is processed, so it holds from the frame's first
        // sample.
        engine.steer(target);
        // The engine gets one pointer per microphone to the start of this frame, so they all have
        // to be moved on for each block.
        for (std::size_t m = 0; m < positions.size(); ++m) ch[m] = sim.mics[m].data() + a;
        BeamformerBlock block;
        block.channels = ch.data();
        block.length = n;
        engine.process(block, out.data() + a);
    }
    return out;
}

// The beam's power over [from, from + length) against the microphones' mean
// power, in dB: the output lags them by the frame and half the filter.
double beamGainDb(const Simulation& sim, const std::vector<double>& out, int n, std::size_t from,
                  std::size_t length) {
    // 768 samples for n = 512. `from` must be at least this large: the subtraction below is
    // unsigned and would wrap round to a huge offset.
    const std::size_t lag = static_cast<std::size_t>(n + n / 2);
    double mic = 0.0;
    for (const auto& m : sim.mics) mic += meanSquare(m.data() + from - lag, length);
    mic /= static_cast<double>(sim.mics.size());
    return powerDb(meanSquare(out.data() + from, length) / mic);
}

double fixedBeamGainDb(const Simulation& sim, const std::vector<MicPosition>& positions,
                       const Direction& steer) {
    constexpr int n = 512;
    const std::vector<double> out = beam(sim, positions, n, [&](double) { return steer; });
    // Leaves out four frames at either end: the start-up of the filters in front, and the
    // unprocessed rest of a frame behind.
    return beamGainDb(sim, out, n, 4 * n, out.size() - 8 * n);
}

TEST_P(FarSource, BeamformsAtZeroDecibelsInTheTruthDirection) {
    const FarSourceCase& c = GetParam();
    const double az = c.azimuthDeg * PI / 180, el = c.elevationDeg * PI / 180;
    const MicPosition u = unitVector({az, el});
    char text[256];
    // The source lies at 200 times the unit vector, and the array's centre is the origin, so the
    // angles of the case are those seen from the array. From that far the wave front is
    // practically flat over a few centimetres.
    std::snprintf(text, sizeof text,
                  "duration 3\narray %s at 0 0 0\nsource noise at %.9f %.9f %.9f level 20\n",
                  c.geometry, 200 * u.x, 200 * u.y, 200 * u.z);
    const SimulationScene scene = sceneOf(text);
    const Simulation sim = simulate(scene, setUpRoom(scene), loadSignals(scene));
    const TruthTrack truth = truthTrack(scene, 3.0);
    // A source that does not move needs one row only.
    ASSERT_EQ(truth.rows.size(), 1u);
    // Elevation stays 0 unless the track has a column for it, which is what the line array's
    // single angle needs.
    Direction seen{truth.rows[0][0] * PI / 180, 0.0};
    if (truth.columns == TrackColumns::AzimuthElevation) {
        seen.elevation = truth.rows[0][1] * PI / 180;
        EXPECT_NEAR(truth.rows[0][0], c.azimuthDeg, 1e-6);
        EXPECT_NEAR(truth.rows[0][1], c.elevationDeg, 1e-6);
    } else {
        // A line along x sees the cone of the source's angle to it.
        EXPECT_NEAR(std::cos(seen.azimuth), u.x, 1e-9);
        // The cosine is the same at +117 and -117 degrees, so the check above cannot tell the two
        // sides of the line apart. The sign of the sine has to match the side the source is on.
        EXPECT_GT(std::sin(seen.azimuth) * u.y, 0.0);
    }
    const std::vector<MicPosition>& positions = scene.array.positions;
    EXPECT_NEAR(fixedBeamGainDb(sim, positions, seen), 0.0, 0.1);
    // Steered 90 degrees away, the beam loses the source's high frequencies.
    const double away = fixedBeamGainDb(sim, positions, {seen.azimuth + PI / 2, seen.elevation});
    EXPECT_LT(away, -3.0);
}

// The flat arrays report azimuth and elevation, the line only one angle, so both branches of the
// test run. Azimuth 215 also requires the track to count past 180 and not report -145.
INSTANTIATE_TEST_SUITE_P(Simulate, FarSource,
                         ::testing::Values(FarSourceCase{"circle:8:0.05", 30.0, 20.0},
                                           FarSourceCase{"grid:3x3:0.04", 215.0, -35.0},
                                           FarSourceCase{"line:6:0.04", 120.0, 25.0}));

// A source on a path around the array in the free field: a beam that follows
// the truth track frame by frame keeps it; one left at the start loses it.
TEST(MovingSource, TruthTrackFollowsWhatTheArrayHears) {
    clitest::Scratch dir;
    std::string track;
    // Nine points on a circle of 2 m, one every 0.5 s from 10 to 170 degrees, so the source turns
    // by about 40 degrees a second.
    for (int k = 0; k <= 8; ++k) {
        const double a = (10.0 + 20.0 * k) * PI / 180;
        char line[96];
        std::snprintf(line, sizeof line, "%g %.6f %.6f 0\n", 0.5 * k, 2.0 * std::cos(a),
                      2.0 * std::sin(a));
        track += line;
    }
    clitest::writeText(dir.path("arc.txt"), track);
    const SimulationScene scene =
        sceneOf("duration 4\narray circle:6:0.05 at 0 0 0\nsource noise track arc.txt level 6\n",
                dir.dir());
    const Simulation sim = simulate(scene, setUpRoom(scene), loadSignals(scene));
    const TruthTrack truth = truthTrack(scene, 4.0);
    ASSERT_GT(truth.rows.size(), 900u);
    EXPECT_NEAR(truth.rows.front()[0], 10.0, 0.01);
    // Looser than at the start: the last row lies a little before 4 s, and at 40 degrees a second
    // each millisecond costs 0.04 degrees.
    EXPECT_NEAR(truth.rows.back()[0], 170.0, 0.5);

    // Power of the beam over 0.5 s stretches, the direction taken from the
    // track at each frame's start, or left at the start.
    std::istringstream text(truthText(truth));
    // The track goes through its text form and the parser, so the beam is steered by what a reader
    // of the file would get, rounding included.
    const DoaTrack parsed = parseDoaTrack(text, "truth", truth.columns);
    // The parsed track keeps azimuths and elevations in separate tables, with one column per
    // source, while a truth row holds both angles of a source side by side. Angles turn from
    // degrees to radians here.
    auto at = [&](double t) {
        const std::size_t k = parsed.entryAt(t);
        return Direction{parsed.rows[k][0] * PI / 180, parsed.elevations[k][0] * PI / 180};
    };
    constexpr int n = 256;
    const std::vector<MicPosition>& positions = scene.array.positions;
    const std::vector<double> following = beam(sim, positions, n, at);
    const std::vector<double> fixed = beam(sim, positions, n, [&](double) { return at(0.0); });
    const std::size_t stretch = kRate / 2;
    // Starts one stretch in, which leaves beamGainDb the samples it needs before `from`: 8000
    // against a lag of 384.
    for (std::size_t from = stretch; from + stretch <= following.size(); from += stretch) {
        const double t = static_cast<double>(from) / kRate;
        EXPECT_NEAR(beamGainDb(sim, following, n, from, stretch), 0.0, 0.2) << "at " << t << " s";
        // At 2 s the source stands at 90 degrees, 80 away from where the fixed beam points. Before
        // that it may still be partly inside the beam, so no loss is demanded.
        if (t >= 2.0) {
            EXPECT_LT(beamGainDb(sim, fixed, n, from, stretch), -1.0) << "at " << t << " s";
        }
    }
}

// The block rendering of a moving source (windows, early reflections per
// block, the later ones from anchors) adds up to the fixed rendering when the
// source hardly moves.
TEST(MovingSource, BlocksAddUpToTheFixedRendering) {
    clitest::Scratch dir;
    // The source moves by a nanometre in one second: enough to be a track, too little to change an
    // arrival measurably.
    clitest::writeText(dir.path("still.txt"), "0 4 3 1.5\n1 4.000000001 3 1.5\n");
    const std::string room = "duration 1.01\nroom 6 4 3\nrt60 0.3\narray circle:4:0.05 at 3 2 1.2\n";
    // Both scenes leave out the seed and must draw the same noise; otherwise the two renderings
    // could not be compared sample by sample.
    const Simulation fixed = simulateText(room + "source noise at 4 3 1.5\n");
    const Simulation moving = simulateText(room + "source noise track still.txt\n", dir.dir());
    double worst = 0.0, peak = 0.0;
    for (std::size_t m = 0; m < fixed.mics.size(); ++m) {
        worst = std::max(worst, largestDifference(fixed.mics[m], moving.mics[m]));
        for (double v : fixed.mics[m]) peak = std::max(peak, std::abs(v));
    }
    // Measured against the largest sample of the fixed rendering, so the level of the scene does
    // not matter.
    EXPECT_LT(worst, 1e-6 * peak);
}

// Coherence of the real parts of the cross-spectrum, Welch estimate with
// Hann windows, per bin of a 512-point transform.
std::vector<double> coherence(const std::vector<double>& a, const std::vector<double>& b) {
    constexpr std::size_t n = 512;
    Transform t;
    // The order is the base-2 logarithm of the length, 2^9 = 512, and has to change together with
    // n.
    EXPECT_EQ(t.create(9), STATUS_OK);
    std::vector<double> saa(n / 2), sbb(n / 2), sab(n / 2), fa(n), fb(n);
    // Segments overlap by half, so samples that one Hann window fades out carry weight in the
    // next.
    for (std::size_t start = 0; start + n <= a.size(); start += n / 2) {
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * PI * i / n);
            fa[i] = w * a[start + i];
            fb[i] = w * b[start + i];
        }
        FftForwardToPackedInPlace(fa.data(), t.spec(), t.work());
        FftForwardToPackedInPlace(fb.data(), t.spec(), t.work());
        for (std::size_t k = 1; k < n / 2; ++k) {
            // In the packed layout bin k has its real part at 2k - 1 and its imaginary part at 2k,
            // so bin 1 is at 1 and 2, bin 255 at 509 and 510. Elements 0 and 511 hold the two
            // purely real end bins and are left out.
            const std::complex<double> x(fa[2 * k - 1], fa[2 * k]), y(fb[2 * k - 1], fb[2 * k]);
            saa[k] += std::norm(x);
            sbb[k] += std::norm(y);
            // The real part is summed over the segments before any normalising. Dividing within a
            // single segment would give a value of magnitude 1 for fully coherent signals and for
            // unrelated ones with equal phase alike.
            sab[k] += (x * std::conj(y)).real();
        }
    }
    // Element 0 is never estimated and stays 0, so callers start at bin 1.
    std::vector<double> c(n / 2, 0.0);
    for (std::size_t k = 1; k < n / 2; ++k) c[k] = sab[k] / std::sqrt(saa[k] * sbb[k]);
    return c;
}

TEST(DiffuseNoise, CoherenceFollowsTheDiffuseField) {
    // Microphone 0 is paired with one 3 cm away along x and one 12 cm away along y. The close pair
    // stays coherent up to higher frequencies, and the two axes check that direction plays no
    // part.
    const std::vector<MicPosition> mics = {{0, 0, 0}, {0.03, 0, 0}, {0.0, 0.12, 0}};
    struct Case {
        const char* name;
        bool cylindrical;
        double (*model)(double);
    };
    const Case cases[] = {
        {"spherical", false, [](double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }},
        {"cylindrical", true, [](double x) { return std::cyl_bessel_j(0.0, x); }},
    };
    for (const Case& c : cases) {
        Random random(11);
        // Four seconds are 64000 samples, which gives the estimate 249 overlapping segments to
        // average. With fewer the random error would grow towards the bound of 0.05.
        const auto noise = diffuseNoise(mics, c.cylindrical, kRate, 4 * kRate, random);
        for (const auto& [i, j] : {std::pair{0, 1}, {0, 2}}) {
            const std::vector<double> got = coherence(noise[i], noise[j]);
            const double d =
                norm(minus(mics[static_cast<std::size_t>(i)], mics[static_cast<std::size_t>(j)]));
            double err2 = 0.0;
            for (std::size_t k = 1; k < got.size(); ++k) {
                // Phase across the distance at bin k, the argument of both models. Bin 32, for
                // instance, is 32 * 16000 / 512 = 1000 Hz.
                const double kd = 2 * PI * (k * kRate / 512.0) / SPEED_OF_SOUND * d;
                err2 += (got[k] - c.model(kd)) * (got[k] - c.model(kd));
            }
            // Root mean square over the 255 estimated bins, so single bins may stray further than
            // 0.05.
            EXPECT_LT(std::sqrt(err2 / static_cast<double>(got.size() - 1)), 0.05)
                << c.name << ", " << d << " m";
        }
        // Unit power at every microphone.
        for (const auto& ch : noise) EXPECT_NEAR(meanSquare(ch.data(), ch.size()), 1.0, 0.05);
    }
}

TEST(DiffuseNoise, SceneSetsTheSnrAtTheMicrophones) {
    const std::string base =
        "duration 2\nroom 5 4 3\nabsorption 0.4\narray line:4:0.05 at 2 2 1.2\n"
        "source talker at 3.5 3 1.5\n";
    const Simulation clean = simulateText(base);
    const Simulation noisy = simulateText(base + "noise diffuse snr 5\n");
    double noise = 0.0;
    for (std::size_t m = 0; m < clean.mics.size(); ++m) {
        double e = 0.0;
        // The talker is the same in both runs, so the difference is the noise alone. This holds
        // only as long as adding a noise line leaves the talker's random samples as they were.
        for (std::size_t t = 0; t < clean.mics[m].size(); ++t)
            e += std::pow(noisy.mics[m][t] - clean.mics[m][t], 2);
        noise += e / static_cast<double>(clean.mics[m].size());
    }
    noise /= static_cast<double>(clean.mics.size());
    // The tight bound works because the noise is measured on the very samples of the scene,
    // averaged over the microphones, and not by its expected power.
    EXPECT_NEAR(clean.sourcePowerDb - powerDb(noise), 5.0, 1e-6);
}

// Scene files that cannot be simulated, each refused with the line at fault.
TEST(SceneFile, ErrorsNameTheFileAndLine) {
    clitest::Scratch dir;
    clitest::writeText(dir.path("back.txt"), "0 1 1 1\n2 2 1 1\n1 3 1 1\n");
    const std::string ok = "duration 2\nroom 6 4 3\nabsorption 0.3\narray line:4:0.05 at 3 2 1\n";
    struct Case {
        std::string text, message;
    };
    // Microphones count from 0. In line:4:0.05 at x = 3 they stand at 2.925, 2.975, 3.025 and
    // 3.075, so the source at 2.976 is 1.4 mm from microphone 1. In line:4:0.5 at 5.5, microphone
    // 3 is at 5.5 + 0.75 = 6.25.
    const Case cases[] = {
        {ok + "durationx 1\n",
         "scene.txt:5: unknown setting 'durationx' (rate, duration, seed, room, absorption, rt60, "
         "order, length, array, source, noise)"},
        {ok + "source talker at 1 1\n", "scene.txt:5: source: position z is missing"},
        {ok + "source talker at 1 1 1 level loud\n",
         "scene.txt:5: source: level 'loud' is not a decimal number"},
        {ok + "room 5 5 5\n", "scene.txt:5: room given twice (first on line 2)"},
        {ok + "rt60 0.4\nsource talker at 1 1 1\n",
         "scene.txt:5: absorption and rt60 exclude each other"},
        {ok + "source talker at 7 1 1\n",
         "scene.txt:5: source at (7, 1, 1) m is outside the room (6 x 4 x 3 m)"},
        {ok + "source talker at 2.976 2 1.001\n",
         "scene.txt:5: the source comes within 1 cm of microphone 1"},
        {ok + "source talker track back.txt\n",
         "scene.txt:5: " + dir.path("back.txt") + ":3: time 1 is not after the time before it, 2"},
        {ok + "source talker\n", "scene.txt:5: source: where is it? (at X Y Z, or track FILE)"},
        {ok + "source talker at 1 1 1 at 2 2 2\n", "scene.txt:5: source: at given twice"},
        {ok + "noise diffuse\n", "scene.txt:5: noise: how strong? (snr DB, or level DBFS)"},
        {ok + "noise pink level -40\n",
         "scene.txt:5: noise: unknown field 'pink' (diffuse, cylindrical, independent)"},
        {ok + "noise diffuse snr 10\n",
         "scene.txt:5: noise: snr needs a source to measure against; give its level"},
        {"duration 1\nrt60 0.5\narray line:2:0.1 at 0 0 0\nsource talker at 1 1 1\n",
         "scene.txt:2: rt60 needs a room line (the free field has none)"},
        {"duration 1\narray line:2:0.1\n",
         "scene.txt:2: array: where is it? (array GEOMETRY at X Y Z)"},
        {"duration 1\narray ring:2:0.1 at 0 0 0\n",
         "scene.txt:2: cannot read geometry " + dir.path("ring:2:0.1") +
             ": No such file or directory (a file, or line:M:d, circle:M:r, grid:RxC:d)"},
        {"duration 1\nroom 6 4 3\nabsorption 0.3\narray line:4:0.5 at 5.5 2 1\nsource talker at 1 "
         "1 1\n",
         "scene.txt:4: array: microphone 3 at (6.25, 2, 1) m is outside the room (6 x 4 x 3 m)"},
        {"duration 1\nsource talker at 1 1 1\n",
         "scene.txt: no array line (as in: array circle:8:0.046 at 3 2 1.2)"},
    };
    for (const Case& c : cases) {
        try {
            // The folder matters even for the unknown geometry: a word that is no known shape is
            // tried as a file there, and the message names the full path.
            sceneOf(c.text, dir.dir());
            // ADD_FAILURE lets the loop go on, so one accepted scene does not hide the cases after
            // it.
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const UserError& e) {
            // The whole message is compared, so any change of wording in the parser has to be made
            // here too.
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(SimulateCommand, WritesTheMicrophonesAndATruthTrackThatRunReads) {
    clitest::Scratch dir;
    clitest::writeText(dir.path("walk.txt"), "0 1 1 1.5\n1.5 4 2.5 1.5\n");
    clitest::writeText(dir.path("scene.txt"),
                       "rate 16000\nduration 1.5\nroom 6 4 3\nrt60 0.25\n"
                       "array circle:4:0.05 at 3 2 1.2\n"
                       "source talker track walk.txt\nsource noise at 5 1 1 level -40\n"
                       "noise diffuse snr 20\nseed 4\n");
    // Each run reads scene.txt afresh, which the change of seed below depends on, and overwrites
    // ir.wav.
    auto run = [&](const std::string& out, const std::string& truth) {
        return clitest::runTool({"simulate", dir.path("scene.txt"), "-o", dir.path(out), "--truth",
                                 dir.path(truth), "--ir", dir.path("ir.wav"), "--no-progress"});
    };
    const clitest::RunResult r = run("mics.wav", "truth.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const clitest::Audio mics = clitest::readAudio(dir.path("mics.wav"));
    EXPECT_EQ(mics.sampleRate, 16000);
    ASSERT_EQ(mics.channels.size(), 4u);
    EXPECT_EQ(mics.frames(), 24000u);
    EXPECT_EQ(mics.subtype, SF_FORMAT_FLOAT);
    // One response for each pair of source and microphone: 2 * 4. The diffuse noise has no
    // position and adds none.
    EXPECT_EQ(clitest::readAudio(dir.path("ir.wav")).channels.size(), 8u);

    const DoaTrack track = readDoaTrack(dir.path("truth.txt"), TrackColumns::AzimuthElevation);
    EXPECT_EQ(track.sources, 2);
    // One row every 4 ms: 1.5 / 0.004 = 375.
    EXPECT_EQ(track.times.size(), static_cast<std::size_t>(1.5 / 0.004));
    // The fixed source stays put; the talker crosses in front of the array.
    EXPECT_EQ(track.rows.front()[1], track.rows.back()[1]);
    // The walk starts at (1, 1) and the array is at (3, 2), an offset of (-2, -1). atan2 gives
    // -153.4 degrees, which the track writes as 206.6.
    EXPECT_NEAR(track.rows.front()[0], degreesForDisplay(std::atan2(-1.0, -2.0)) + 360.0, 0.5);

    // run steers the same geometry by it, frame by frame.
    const clitest::RunResult beam =
        clitest::runTool({"run", dir.path("mics.wav"), "-o", dir.path("beam.wav"), "--geometry",
                          "circle:4:0.05", "--doa-track", dir.path("truth.txt"), "--source", "2",
                          "--no-progress", "-q"});
    ASSERT_EQ(beam.status, 0) << beam.err;
    EXPECT_EQ(clitest::readAudio(dir.path("beam.wav")).frames(), 24000u);

    // The same seed gives the same samples (the files differ in the time
    // stamp of their peak chunk); another one others.
    ASSERT_EQ(run("again.wav", "again.txt").status, 0);
    // Exact equality of all samples, not closeness: nothing in the simulation may depend on more
    // than the scene and its seed.
    EXPECT_TRUE(clitest::readAudio(dir.path("again.wav")).channels == mics.channels);
    std::string text = clitest::readText(dir.path("scene.txt"));
    // The search text is 6 characters long and occurs once in the scene, so only the seed changes.
    text.replace(text.find("seed 4"), 6, "seed 5");
    clitest::writeText(dir.path("scene.txt"), text);
    ASSERT_EQ(run("other.wav", "other.txt").status, 0);
    EXPECT_FALSE(clitest::readAudio(dir.path("other.wav")).channels == mics.channels);
}

TEST(SimulateCommand, ASceneErrorIsOneLineAndWritesNothing) {
    clitest::Scratch dir;
    clitest::writeText(dir.path("bad.txt"),
                       "duration 1\narray line:2:0.1 at 0 0 0\nsource talker\n");
    const clitest::RunResult r =
        clitest::runTool({"simulate", dir.path("bad.txt"), "-o", dir.path("m.wav")});
    EXPECT_EQ(r.status, 1);
    // Here the message carries the path as it was given on the command line, and comparing the
    // whole of stderr proves that nothing else was printed.
    EXPECT_EQ(r.err, "beamform: " + dir.path("bad.txt") +
                         ":3: source: where is it? (at X Y Z, or track FILE)\n");
    EXPECT_FALSE(clitest::exists(dir.path("m.wav")));
    // The scene is the same broken one, yet the status is 2 and not 1: the unknown output
    // extension counts as a usage error and is found before the scene's own error is reported.
    const clitest::RunResult t =
        clitest::runTool({"simulate", dir.path("bad.txt"), "-o", dir.path("m.xyz")});
    EXPECT_EQ(t.status, 2) << t.err;
}

}  // namespace
