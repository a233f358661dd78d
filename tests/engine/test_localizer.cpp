// The localizer on synthetic sound fields: plane waves and point sources
// reach a line, a circle and a 3-D array with exact fractional delays (each
// microphone's signal is one period of 2N samples made in the frequency
// domain, so every frame the beamformer transforms holds exactly one period),
// and the peaks must land on the source directions; the map must agree with
// a direct sum over pairs and bins; the beamformer's output must not change
// by a bit; and the tracker's hysteresis on hand-made peaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/beamformer.h"
#include "engine/buffers.h"
#include "engine/constants.h"
#include "engine/direction_grid.h"
#include "engine/localizer.h"
#include "engine/localizer_kernels.h"
#include "engine/tracker.h"
#include "test_arrays.h"

namespace {

// Feeds a localizer synthetic arrivals whose answer is known, and checks its grid, map, peaks,
// settings and tracks. A Scene adds up sources and noise as packed spectra, periods() turns them
// into one repeating stretch of samples, and a Rig streams those through a beamformer with a
// localizer attached; the tests then read the localizer's results. The beamformer is configured
// first, the localizer from the same configuration, and attached last, since attach refuses one
// that does not fit. The grid and the tracker are also tested directly, with no audio involved.
constexpr double kDeg = PI / 180.0;

using arrays::circle;
using arrays::line;

// Two rings of four, turned 45 degrees against each other, 5 cm apart in z,
// and one microphone in between: no two baselines alike except by symmetry.
std::vector<MicPosition> volume() {
    std::vector<MicPosition> p;
    for (int i = 0; i < 4; ++i) {
        // Quarter turns for the lower ring; the upper ring adds PI / 4, so its microphones stand
        // over the gaps of the lower one.
        const double a = PI / 2 * i;
        p.push_back({0.04 * std::cos(a), 0.04 * std::sin(a), -0.025});
        p.push_back({0.04 * std::cos(a + PI / 4), 0.04 * std::sin(a + PI / 4), 0.025});
    }
    p.push_back({0.01, -0.005, 0.0});
    return p;
}

// Takes degrees, while unitVector wants radians in the order azimuth, elevation.
MicPosition toward(double azimuthDeg, double elevationDeg) {
    return unitVector({azimuthDeg * kDeg, elevationDeg * kDeg});
}

double degreesBetween(const MicPosition& a, const MicPosition& b) {
    return angleBetween(a, b) / kDeg;
}

// Borrows the storage of `p`, so the vector must outlive the config and whatever reads positions
// through it. The sound field model stays at its default; near-field tests set it afterwards.
BeamformerConfig arrayConfig(const std::vector<MicPosition>& p, std::int32_t n, std::int32_t fs) {
    BeamformerConfig c;
    c.numMics = static_cast<std::int32_t>(p.size());
    c.frameLength = n;
    c.sampleRate = fs;
    c.positions = p.data();
    c.profile = AmplitudeProfile::Constant;
    c.scale.fullScale = 1.0;
    return c;
}

// Every microphone's signal as one period of 2N samples, built from its
// packed spectrum: each source adds its spectrum delayed by the travel time
// to the microphone (an exact fractional delay at every bin).
class Scene {
public:
    // Copies the config but not the positions it points to. The spectra start at zero, so a scene
    // to which nothing is added is silence.
    explicit Scene(const BeamformerConfig& c)
        : config_(c),
          n_(c.frameLength),
          spectra_(static_cast<std::size_t>(c.numMics), std::vector<double>(2 * n_, 0.0)) {}

    // A source of unit-magnitude bins with random phases (seeded) in
    // direction u (far field) or at the point (near field), amplitude
    // `gain` (near field: divided by the distance to each microphone).
    void addSource(const MicPosition& u, std::uint32_t seed, double gain = 1.0) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * PI);
        std::vector<double> theta(static_cast<std::size_t>(n_));
        // One phase per bin, shared by all microphones; what differs between them is delay and
        // amplitude alone. Entry 0 is drawn but not used, as addDelayed starts at bin 1.
        for (auto& t : theta) t = phase(gen);
        const bool near = config_.field == FieldModel::Near;
        const MicPosition p0 = mic(0);
        const double r = config_.sourceDistance;
        // The distance is measured from microphone 0, not from the origin or the centre of the
        // array. The direct sum in the map test places its source the same way.
        const MicPosition source{p0.x + r * u.x, p0.y + r * u.y, p0.z + r * u.z};
        for (std::int32_t m = 0; m < config_.numMics; ++m) {
            const MicPosition p = mic(m);
            double delay, amplitude = gain;
            if (near) {
                const double distance = norm(minus(source, p));
                delay = distance / SPEED_OF_SOUND;
                // Spherical spreading: with gain 1, a microphone 0.5 m from the source gets
                // amplitude 2.
                amplitude = gain / distance;
            } else {
                // A microphone further along u is nearer the source and hears the wave earlier,
                // hence the minus sign.
                delay = -dot(p, u) / SPEED_OF_SOUND;
            }
            addDelayed(m, theta, delay, amplitude);
        }
    }

    // Independent noise at every microphone and bin, of this amplitude.
    void addNoise(std::uint32_t seed, double amplitude) {
        std::mt19937 gen(seed);
        // The amplitude is the standard deviation of the real and of the imaginary part
        // separately, so 0.4 gives a mean bin power of 2 * 0.16 = 0.32.
        std::normal_distribution<double> g(0.0, amplitude);
        // A single generator runs on through all microphones, so their noise is independent yet
        // repeatable for a given seed.
        for (auto& s : spectra_)
            for (std::int32_t k = 1; k < n_; ++k) {
                // Bin k is stored at 2k - 1 and 2k: bin 1 at 1 and 2, bin N - 1 at 2N - 3 and 2N -
                // 2. Indices 0 and 2N - 1 are left at zero, so a scene has nothing at 0 Hz or at
                // half the sample rate.
                s[static_cast<std::size_t>(2 * k - 1)] += g(gen);
                s[static_cast<std::size_t>(2 * k)] += g(gen);
            }
    }

    // Microphone m's bin k (1 <= k < N) as in the packed spectrum.
    double re(std::int32_t m, std::int32_t k) const { return spectra_[m][2 * k - 1]; }
    double im(std::int32_t m, std::int32_t k) const { return spectra_[m][2 * k]; }

    // The periods in the time domain, scaled to an RMS of `rms`.
    std::vector<std::vector<double>> periods(double rms = 1.0) const {
        Transform fft;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_EQ(fft.create(frameTransformOrder(n_)), STATUS_OK);
        // Works on a copy, because the inverse transform overwrites its input and tests still read
        // re() and im() after calling this.
        std::vector<std::vector<double>> out = spectra_;
        double energy = 0.0;
        for (auto& x : out) {
            EXPECT_EQ(FftInverseFromPackedInPlace(x.data(), fft.spec(), fft.work()), STATUS_OK);
            for (double v : x) energy += v * v;
        }
        // One factor for all microphones, so the level differences of a near source survive. The
        // mean square is taken over out.size() * 2N samples; a silent scene has zero energy and
        // gets factor 0 instead of a division by zero.
        const double scale =
            energy > 0.0 ? rms / std::sqrt(energy / static_cast<double>(out.size() * 2 * n_)) : 0.0;
        for (auto& x : out)
            for (double& v : x) v *= scale;
        return out;
    }

private:
    MicPosition mic(std::int32_t m) const { return config_.positions[m]; }

    void addDelayed(std::int32_t m, const std::vector<double>& theta, double delay,
                    double amplitude) {
        const double fs = config_.sampleRate;
        std::vector<double>& s = spectra_[static_cast<std::size_t>(m)];
        for (std::int32_t k = 1; k < n_; ++k) {
            // Angular frequency of bin k out of 2N: with N = 512 at 16 kHz the bins are 15.625 Hz
            // apart and bin 64 is 1000 Hz.
            const double w = 2.0 * PI * k * fs / (2.0 * n_);
            // A delay in time is a phase of -w * delay in each bin, which is exact for any
            // fraction of a sample. The signal repeats after 2N samples, so the shift simply wraps
            // around.
            const double a = theta[static_cast<std::size_t>(k)] - w * delay;
            // Added, not assigned, so that several sources and noise can share one scene.
            s[static_cast<std::size_t>(2 * k - 1)] += amplitude * std::cos(a);
            s[static_cast<std::size_t>(2 * k)] += amplitude * std::sin(a);
        }
    }

    BeamformerConfig config_;
    // Has to be declared before spectra_: members are initialized in declaration order, and the
    // initializer of spectra_ uses n_.
    std::int32_t n_;
    std::vector<std::vector<double>> spectra_;
};

// A beamformer with a localizer attached, fed a periodic signal one frame
// (N samples) per block from stream position 0.
class Rig {
public:
    // Checks with EXPECT because ASSERT cannot be used in a constructor.
    Rig(const BeamformerConfig& c, const LocalizerSettings& s) : n_(c.frameLength) {
        EXPECT_EQ(bf.configure(c), STATUS_OK);
        bf.setDirectionSource(DirectionSource::Fixed);
        bf.steer(0.0);
        // Configured from what the beamformer holds, so that the two describe the same array,
        // frame and rate when they are attached.
        EXPECT_EQ(loc.configure(bf.config(), s), STATUS_OK);
        // The beamformer is handed the address of a member of this object, so a Rig must not be
        // copied or moved once it is built.
        EXPECT_EQ(bf.attach(&loc), STATUS_OK);
        out_.resize(static_cast<std::size_t>(n_));
    }

    // `frames` blocks of N samples taken from the periods (empty: silence).
    void run(const std::vector<std::vector<double>>& periods, int frames) {
        const std::int32_t m = bf.config().numMics;
        std::vector<std::vector<double>> block(static_cast<std::size_t>(m),
                                               std::vector<double>(static_cast<std::size_t>(n_)));
        // The same buffers are refilled for each frame, so the channel pointers need to be
        // collected only once.
        std::vector<const double*> channels;
        for (auto& b : block) channels.push_back(b.data());
        for (int f = 0; f < frames; ++f) {
            for (std::int32_t i = 0; i < m; ++i)
                for (std::int32_t t = 0; t < n_; ++t)
                    block[i][t] = periods.empty() ? 0.0 : periods[i][(position_ + t) % (2 * n_)];
            // Silence moves the position on as well, and later calls carry on from here. After
            // three frames of N samples the next one read is index 3N mod 2N = N, so the period
            // runs through without a jump.
            position_ += n_;
            BeamformerBlock b;
            b.channels = channels.data();
            b.length = n_;
            bf.process(b, out_.data());
        }
    }

    Beamformer bf;
    Localizer loc;

private:
    std::int32_t n_;
    std::int64_t position_ = 0;
    std::vector<double> out_;
};

// A step of 0 names no particular value: configure accepts it, and the band test below gets a
// 181-point grid from it on a line.
LocalizerSettings settingsWith(std::int32_t sources, double step = 0.0) {
    LocalizerSettings s;
    s.maxSources = sources;
    s.gridStepDegrees = step;
    return s;
}

// ---------------------------------------------------------------------------
// The array's shape and its grid.

TEST(LocalizerGrid, ShapeAndAxesFollowTheGeometry) {
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        ArrayShape shape;
        MicPosition first, normal;  // the axes that fix the grid
    };
    // The second microphone lies towards -y, yet the expected axis is +y, so its sign must not
    // follow the order of the microphones.
    std::vector<MicPosition> yLine = {{0, 0, 0}, {0, -0.02, 0}, {0, 0.05, 0}};
    // Listed from the top down and away from the origin: the axis must still point up, and only
    // differences between positions may count.
    std::vector<MicPosition> vertical = {{1, 1, 0.3}, {1, 1, 0.1}, {1, 1, 0.2}};
    std::vector<MicPosition> xzCircle;
    // Turns the circle's y into z at a constant y of 0.2, which makes y the expected normal.
    for (const MicPosition& p : circle(6, 0.05)) xzCircle.push_back({p.x, 0.2, p.y});
    const Case cases[] = {
        {"line along x", line(8, 0.04), ArrayShape::Line, {1, 0, 0}, {0, 0, 1}},
        {"line along y, out of order", yLine, ArrayShape::Line, {0, 1, 0}, {0, 0, 1}},
        {"vertical line", vertical, ArrayShape::Line, {0, 0, 1}, {0, 1, 0}},
        {"circle in the x-y plane", circle(8, 0.046), ArrayShape::Plane, {1, 0, 0}, {0, 0, 1}},
        {"circle in a plane of constant y", xzCircle, ArrayShape::Plane, {1, 0, 0}, {0, 1, 0}},
        {"two rings", volume(), ArrayShape::Volume, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayAxes axes;
        ASSERT_TRUE(findArrayAxes(c.positions.data(), static_cast<std::int32_t>(c.positions.size()),
                                  &axes));
        EXPECT_EQ(axes.shape, c.shape);
        // Opposite vectors are 180 degrees apart, so this checks the sign of the axis as well as
        // its line.
        EXPECT_LT(degreesBetween(axes.first, c.first), 1e-9);
        EXPECT_LT(degreesBetween(axes.normal, c.normal), 1e-9);
        // The second axis is checked only for being at right angles to the first; the table gives
        // no value for it.
        EXPECT_NEAR(dot(axes.first, axes.second), 0.0, 1e-12);
    }
    // Microphones at one point span no direction, so there are no axes to find and the call has to
    // report failure.
    const std::vector<MicPosition> together = {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}};
    ArrayAxes axes;
    EXPECT_FALSE(findArrayAxes(together.data(), 2, &axes));
}

// Every direction the shape can tell apart has a grid point within about
// one step, and the grid stays inside its region.
TEST(LocalizerGrid, CoversItsRegionEvenly) {
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        double stepDeg;
    };
    const Case cases[] = {
        {"line", line(4, 0.05), 1.0},
        {"hemisphere", circle(5, 0.05), 3.0},
        {"sphere", volume(), 4.0},
    };
    std::mt19937 gen(7);
    std::normal_distribution<double> g(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayAxes axes;
        ASSERT_TRUE(findArrayAxes(c.positions.data(), static_cast<std::int32_t>(c.positions.size()),
                                  &axes));
        DirectionGrid grid;
        // The step is given in radians here, unlike gridStepDegrees in the settings.
        ASSERT_EQ(grid.build(axes, c.stepDeg * kDeg), STATUS_OK);
        for (std::int32_t i = 0; i < grid.size(); ++i) {
            const MicPosition& u = grid.unit(i);
            if (axes.shape == ArrayShape::Line) {
                // A line cannot tell apart directions that are turned around it, so for a line
                // along x the half circle with y >= 0 is enough. The small margin allows for
                // rounding at the ends.
                EXPECT_GE(u.y, -1e-12);
            }
            if (axes.shape == ArrayShape::Plane) {
                // A plane cannot tell a direction from its mirror image on the other side, so the
                // grid keeps to the half with z >= 0.
                EXPECT_GE(u.z, -1e-12);
            }
            EXPECT_NEAR(norm(u), 1.0, 1e-12);
            // A point without neighbours could not be compared with its surroundings; those it has
            // must lie within two steps.
            EXPECT_GE(grid.neighbourCount(i), 1);
            for (std::int32_t j = 0; j < grid.neighbourCount(i); ++j)
                EXPECT_LT(degreesBetween(u, grid.unit(grid.neighbours(i)[j])), 2.0 * c.stepDeg);
        }
        double worst = 0.0;
        for (int trial = 0; trial < 400; ++trial) {
            // Three independent normal values, scaled to length 1, are spread evenly over the
            // sphere with no crowding at the poles.
            MicPosition u{g(gen), g(gen), g(gen)};
            // fold() brings the random direction into the region the grid covers. Without it, a
            // direction below a planar array would be measured against a grid that has no points
            // there.
            u = grid.fold({u.x / norm(u), u.y / norm(u), u.z / norm(u)});
            // No two directions are further apart than this, so the first grid point replaces it.
            double nearest = 180.0;
            for (std::int32_t i = 0; i < grid.size(); ++i)
                nearest = std::min(nearest, degreesBetween(u, grid.unit(i)));
            worst = std::max(worst, nearest);
        }
        // In a square mesh the worst place is the middle of a cell, 0.71 steps from its corners.
        // The bound of 0.8 leaves a little room: 2.4 degrees for the hemisphere, 3.2 for the
        // sphere.
        EXPECT_LT(worst, 0.8 * c.stepDeg);
    }
}

// ---------------------------------------------------------------------------
// Peaks on single sources, noise-free.

struct Arrival {
    double azimuthDeg, elevationDeg;
};

TEST(Localizer, FindsAPlaneWaveWellBelowTheGridStep) {
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        std::vector<Arrival> arrivals;
    };
    const Case cases[] = {
        {"line of 8, 4 cm", line(8, 0.04), {{37.3, 0}, {90.0, 0}, {151.7, 0}, {8.6, 0}, {0.0, 0}}},
        {"circle of 8, r 4.6 cm",
         circle(8, 0.046),
         {{0.0, 0}, {123.4, 0}, {203.6, 0}, {317.2, 0}, {64.1, 35.0}, {250.5, 62.0}}},
        {"two rings and one",
         volume(),
         {{12.0, 0.0}, {200.3, -41.7}, {77.7, 55.5}, {310.0, -12.3}}},
    };
    for (const Case& c : cases) {
        const BeamformerConfig config = arrayConfig(c.positions, 512, 16000);
        // One rig serves all arrivals of an array, so every arrival after the first must be found
        // without traces of the one before it.
        Rig rig(config, settingsWith(1));
        for (const Arrival& a : c.arrivals) {
            SCOPED_TRACE(std::string(c.name) + ", azimuth " + std::to_string(a.azimuthDeg) +
                         ", elevation " + std::to_string(a.elevationDeg));
            const MicPosition u = toward(a.azimuthDeg, a.elevationDeg);
            Scene scene(config);
            scene.addSource(u, 11);
            // Two blocks are needed: a frame spans 2N samples, so the first still holds half of
            // the previous arrival and the second holds this one alone.
            rig.run(scene.periods(), 2);
            ASSERT_EQ(rig.loc.peakCount(), 1);
            const LocalizerPeak& p = rig.loc.peaks()[0];
            // The line and the 3-D array are judged by the full angle, and so is the circle once
            // the source is above its plane.
            if (rig.loc.grid().axes().shape == ArrayShape::Plane && a.elevationDeg == 0.0) {
                // In the array's plane every lag changes with the square of
                // the elevation: the power is nearly flat in it there.
                EXPECT_LT(
                    std::fabs(std::remainder(p.direction.azimuth / kDeg - a.azimuthDeg, 360.0)),
                    0.05);
                // Elevation gets a looser bound of half a degree, ten times that of the azimuth.
                EXPECT_LT(p.direction.elevation / kDeg, 0.5);
            } else {
                EXPECT_LT(degreesBetween(p.unit, u), 0.05);
            }
            // Power is divided by pairs times bins, so perfect alignment in all bins would give 1.
            // With N = 512 at 16 kHz the band covers bins 13 to 512, and the scene leaves the last
            // one empty, so about 499 / 500 = 0.998 can be reached.
            EXPECT_GT(p.power, 0.99);
        }
    }
}

TEST(Localizer, FindsAPointSourceHalfAMetreAway) {
    std::vector<MicPosition> p = line(8, 0.04);
    BeamformerConfig config = arrayConfig(p, 512, 16000);
    config.field = FieldModel::Near;
    // Read both by the scene, to place the source, and by the localizer, to compute its lags. The
    // two must agree or the wave front would not match the one being searched for.
    config.sourceDistance = 0.5;
    Rig rig(config, settingsWith(1));
    // All on the y > 0 side of the line, which is the half its grid covers.
    for (const double az : {35.0, 70.0, 104.5, 160.0}) {
        SCOPED_TRACE(az);
        const MicPosition u = toward(az, 0.0);
        Scene scene(config);
        scene.addSource(u, 5);
        rig.run(scene.periods(), 2);
        ASSERT_EQ(rig.loc.peakCount(), 1);
        EXPECT_LT(degreesBetween(rig.loc.peaks()[0].unit, u), 0.05);
        EXPECT_GT(rig.loc.peaks()[0].power, 0.99);
    }
}

TEST(Localizer, FindsTwoSourcesFortyDegreesApart) {
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        Arrival first, second;
    };
    const Case cases[] = {
        {"line of 8, 4 cm", line(8, 0.04), {60.0, 0.0}, {100.0, 0.0}},
        {"circle of 8, r 4.6 cm", circle(8, 0.046), {200.0, 30.0}, {246.5, 30.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BeamformerConfig config = arrayConfig(c.positions, 1024, 16000);
        Rig rig(config, settingsWith(2));
        const MicPosition u1 = toward(c.first.azimuthDeg, c.first.elevationDeg);
        const MicPosition u2 = toward(c.second.azimuthDeg, c.second.elevationDeg);
        // Guards the test data. At elevation 30 the azimuths differ by 46.5 degrees, but the angle
        // between the directions is smaller: its cosine is 0.25 + 0.75 * cos(46.5 deg) = 0.766,
        // which is about 39.98 degrees.
        ASSERT_NEAR(degreesBetween(u1, u2), 40.0, 0.1);
        Scene scene(config);
        scene.addSource(u1, 21);
        scene.addSource(u2, 22);
        rig.run(scene.periods(), 2);
        ASSERT_EQ(rig.loc.peakCount(), 2);
        const LocalizerPeak* p = rig.loc.peaks();
        // The sources are equally strong, so either may come first in the list; the peaks are
        // paired with the sources by distance.
        const bool straight = degreesBetween(p[0].unit, u1) < degreesBetween(p[0].unit, u2);
        const MicPosition& near1 = straight ? p[0].unit : p[1].unit;
        const MicPosition& near2 = straight ? p[1].unit : p[0].unit;
        // Each source wins about half the bins; its peak is that much lower.
        EXPECT_LT(degreesBetween(near1, u1), 1.0);
        EXPECT_LT(degreesBetween(near2, u2), 1.0);
        EXPECT_GT(p[1].power, 0.2);
    }
}

// ---------------------------------------------------------------------------
// The map against a direct sum over pairs with each bin's own phase, on the
// same grid: the same best grid point, and every value close.

TEST(Localizer, MapMatchesADirectSumOverPairsAndBins) {
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        FieldModel field;
        double stepDeg;
    };
    const Case cases[] = {
        {"line, far field", line(8, 0.04), FieldModel::Far, 1.0},
        {"line, near field", line(8, 0.04), FieldModel::Near, 1.0},
        {"circle, far field", circle(8, 0.046), FieldModel::Far, 5.0},
        {"two rings, far field", volume(), FieldModel::Far, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeamformerConfig config = arrayConfig(c.positions, 256, 16000);
        config.field = c.field;
        config.sourceDistance = 0.6;
        Rig rig(config, settingsWith(2, c.stepDeg));
        Scene scene(config);
        scene.addSource(toward(71.3, 12.0), 31, 1.0);
        scene.addSource(toward(143.0, 33.0), 32, 0.7);
        scene.addNoise(33, 0.4);
        rig.run(scene.periods(), 2);

        const Localizer& loc = rig.loc;
        const std::int32_t m = config.numMics, n = config.frameLength;
        const double fs = config.sampleRate, binWidth = fs / (2.0 * n);
        // For N = 256 at 16 kHz a bin is 31.25 Hz wide, so 200 Hz rounds up to bin 7 and 8000 Hz
        // is bin 256. That makes 250 bins, and the localizer must report the same number because
        // it enters the scaling below.
        const std::int32_t lo = static_cast<std::int32_t>(std::ceil(200.0 / binWidth));
        const std::int32_t hi =
            std::min(n, static_cast<std::int32_t>(std::floor(8000.0 / binWidth)));
        ASSERT_EQ(loc.bins(), hi - lo + 1);
        const double r = config.sourceDistance;
        // Follows the same conventions as Scene::addSource: negative projection in the far field,
        // travel time from a point at distance r from microphone 0 in the near field. A sign slip
        // here would mirror the reference.
        auto delay = [&](std::int32_t mic, const MicPosition& u) {
            const MicPosition p = c.positions[mic];
            if (c.field == FieldModel::Far) return -dot(p, u) / SPEED_OF_SOUND;
            const MicPosition p0 = c.positions[0];
            const MicPosition s{p0.x + r * u.x, p0.y + r * u.y, p0.z + r * u.z};
            return norm(minus(s, p)) / SPEED_OF_SOUND;
        };
        // The phase-transformed bins; the bin at half the sample rate has no
        // imaginary part and the scene leaves it empty.
        std::vector<double> yr(static_cast<std::size_t>(m * (hi + 1))), yi(yr.size());
        // The loop stops below bin N, so the entries for half the sample rate keep their initial
        // zeros and add nothing, although that bin counts in loc.bins().
        for (std::int32_t i = 0; i < m; ++i)
            for (std::int32_t k = lo; k <= hi && k < n; ++k) {
                // Dividing by the magnitude leaves only the phase, so loud and quiet bins weigh
                // the same.
                const double a = scene.re(i, k), b = scene.im(i, k), mag = std::hypot(a, b);
                yr[i * (hi + 1) + k] = a / mag;
                yi[i * (hi + 1) + k] = b / mag;
            }
        const std::int32_t cells = loc.grid().size();
        std::vector<double> reference(static_cast<std::size_t>(cells));
        for (std::int32_t d = 0; d < cells; ++d) {
            const MicPosition& u = loc.grid().unit(d);
            double total = 0.0;
            for (std::int32_t a = 0; a < m; ++a)
                for (std::int32_t b = a + 1; b < m; ++b) {
                    // Only the difference of two delays matters, so an offset common to all
                    // microphones cancels.
                    const double lag = delay(a, u) - delay(b, u);
                    for (std::int32_t k = lo; k <= hi && k < n; ++k) {
                        const double w = 2.0 * PI * k * binWidth * lag;
                        // Real and imaginary part of Ya times the conjugate of Yb. Both factors
                        // have magnitude 1, so the product is a pure phase, the difference between
                        // the two microphones.
                        const double cr = yr[a * (hi + 1) + k] * yr[b * (hi + 1) + k] +
                                          yi[a * (hi + 1) + k] * yi[b * (hi + 1) + k];
                        const double ci = yi[a * (hi + 1) + k] * yr[b * (hi + 1) + k] -
                                          yr[a * (hi + 1) + k] * yi[b * (hi + 1) + k];
                        // Real part of the product after turning it back by the lag. For a single
                        // source in direction u the product has phase -w, the turn brings it to 0
                        // and the bin adds 1; a wrong direction leaves a rest phase and adds less.
                        total += cr * std::cos(w) - ci * std::sin(w);
                    }
                }
            // Divides by the number of terms, so that full alignment would give 1: eight
            // microphones make 28 pairs, and with 250 bins that is 7000.
            reference[d] = total / (m * (m - 1) / 2.0 * loc.bins());
        }
        const float* map = loc.map();
        double worst = 0.0;
        for (std::int32_t d = 0; d < cells; ++d)
            worst = std::max(worst, std::fabs(map[d] - reference[d]));
        // The best cell has to match exactly, while the values may differ by up to 2e-4.
        const auto best = std::max_element(reference.begin(), reference.end()) - reference.begin();
        EXPECT_EQ(std::max_element(map, map + cells) - map, best);
        // The first peak in the list must come from the strongest cell of the map.
        EXPECT_EQ(loc.peaks()[0].cell, best);
        EXPECT_LT(worst, 2e-4) << "largest difference over " << cells << " grid points";
        // Off the grid the power is the same sum.
        const MicPosition probe = toward(100.0, 20.0);
        double direct = 0.0;
        for (std::int32_t a = 0; a < m; ++a)
            for (std::int32_t b = a + 1; b < m; ++b)
                for (std::int32_t k = lo; k <= hi && k < n; ++k) {
                    const double w = 2.0 * PI * k * binWidth * (delay(a, probe) - delay(b, probe));
                    const double cr = yr[a * (hi + 1) + k] * yr[b * (hi + 1) + k] +
                                      yi[a * (hi + 1) + k] * yi[b * (hi + 1) + k];
                    const double ci = yi[a * (hi + 1) + k] * yr[b * (hi + 1) + k] -
                                      yr[a * (hi + 1) + k] * yi[b * (hi + 1) + k];
                    direct += cr * std::cos(w) - ci * std::sin(w);
                }
        direct /= m * (m - 1) / 2.0 * loc.bins();
        // Folding leaves the sum as it is: turning a direction around a line changes neither the
        // lags nor the distances to its microphones, so the unfolded probe can serve for the
        // direct sum.
        EXPECT_NEAR(loc.powerAt(loc.grid().fold(probe)), direct, 2e-4);
    }
}

// ---------------------------------------------------------------------------
// The beamformer with and without a localizer.

TEST(Localizer, LeavesTheBeamformerOutputUnchangedToTheBit) {
    // Blocks of whole frames (the frame step reads them in place) and blocks
    // that frames straddle (gathered into the frame buffers first).
    for (const std::int32_t blockLength : {256, 100}) {
        SCOPED_TRACE(blockLength);
        const std::vector<MicPosition> p = circle(8, 0.046);
        BeamformerConfig config = arrayConfig(p, 256, 16000);
        config.profile = AmplitudeProfile::Sinc;
        Beamformer plain, watched;
        Localizer loc;
        ASSERT_EQ(plain.configure(config), STATUS_OK);
        ASSERT_EQ(watched.configure(config), STATUS_OK);
        ASSERT_EQ(loc.configure(config, settingsWith(2)), STATUS_OK);
        ASSERT_EQ(watched.attach(&loc), STATUS_OK);
        SteeringTarget target;
        target.kind = SteeringTarget::Kind::Direction;
        target.direction = {1.1, 0.2};
        // Both get the same fixed beam, so the attached localizer is the one difference between
        // them.
        for (Beamformer* bf : {&plain, &watched}) {
            bf->setDirectionSource(DirectionSource::Fixed);
            bf->steer(target);
        }
        Scene scene(config);
        scene.addSource(toward(40.0, 10.0), 3);
        scene.addNoise(4, 0.3);
        const auto periods = scene.periods(500.0);
        std::vector<std::vector<double>> block(8, std::vector<double>(blockLength));
        std::vector<const double*> channels;
        for (auto& b : block) channels.push_back(b.data());
        std::vector<double> outPlain(blockLength), outWatched(blockLength);
        for (int step = 0; step < 12; ++step) {
            for (int i = 0; i < 8; ++i)
                for (int t = 0; t < blockLength; ++t)
                    block[i][t] = periods[i][(step * blockLength + t) % 512];
            BeamformerBlock b;
            b.channels = channels.data();
            b.length = blockLength;
            plain.process(b, outPlain.data());
            watched.process(b, outWatched.data());
            // Compares bytes, which is stricter than == on doubles: 0.0 and -0.0 would count as
            // different here.
            ASSERT_EQ(std::memcmp(outPlain.data(), outWatched.data(), sizeof(double) * blockLength),
                      0);
            // The level and activity decisions must not be disturbed either, not just the samples.
            ASSERT_EQ(plain.snrDb(), watched.snrDb());
            ASSERT_EQ(plain.active(), watched.active());
        }
        // Integer division counts completed frames: 12 blocks of 256 make 12, while 12 blocks of
        // 100 are 1200 samples and make 4, with the rest still waiting.
        EXPECT_EQ(loc.frames(), 12 * blockLength / 256);
        EXPECT_GE(loc.peakCount(), 1);
    }
}

TEST(Localizer, IsFedOnlyWhileItFitsTheBeamformer) {
    const std::vector<MicPosition> p = line(4, 0.04);
    const BeamformerConfig config = arrayConfig(p, 256, 16000);
    Beamformer bf;
    Localizer loc;
    ASSERT_EQ(bf.configure(config), STATUS_OK);
    EXPECT_EQ(bf.attach(&loc), STATUS_SIZE_ERROR);  // not configured yet
    ASSERT_EQ(loc.configure(config, settingsWith(1)), STATUS_OK);

    BeamformerConfig other = config;
    // Same array and frame length, but the lags would correspond to other bins at this rate, so
    // attach has to refuse it.
    other.sampleRate = 48000;
    Localizer elsewhere;
    ASSERT_EQ(elsewhere.configure(other, settingsWith(1)), STATUS_OK);
    EXPECT_EQ(bf.attach(&elsewhere), STATUS_SIZE_ERROR);
    ASSERT_EQ(bf.attach(&loc), STATUS_OK);
    EXPECT_EQ(bf.localizer(), &loc);

    std::vector<double> samples(256, 0.5), out(256);
    // All four channels read the same buffer, which works because the input is const.
    std::vector<const double*> channels(4, samples.data());
    BeamformerBlock b;
    b.channels = channels.data();
    b.length = 256;
    bf.process(b, out.data());
    EXPECT_EQ(loc.frames(), 1);

    // Another spacing: the same sizes, another array; not fed until both agree.
    BeamformerConfig moved = config;
    // Must stay in scope as long as the beamformer is configured from it, since the config holds
    // only a pointer.
    std::vector<MicPosition> wider = line(4, 0.05);
    moved.positions = wider.data();
    // The localizer stays attached through this but no longer fits, so the next block must leave
    // its frame count at 1.
    ASSERT_EQ(bf.configure(moved), STATUS_OK);
    bf.process(b, out.data());
    EXPECT_EQ(loc.frames(), 1);
    // Configuring it anew for the moved array is enough for feeding to resume; no second attach is
    // needed.
    ASSERT_EQ(loc.configure(bf.config(), settingsWith(1)), STATUS_OK);
    bf.process(b, out.data());
    EXPECT_EQ(loc.frames(), 1);  // configure() restarts the count

    ASSERT_EQ(bf.attach(nullptr), STATUS_OK);
    bf.process(b, out.data());
    // Detached, so the block just processed must not have reached it.
    EXPECT_EQ(loc.frames(), 1);
}

// ---------------------------------------------------------------------------
// Frames without a source, and what cannot be configured.

TEST(Localizer, SilenceAndBadSamplesGiveNoPeaks) {
    const std::vector<MicPosition> p = circle(6, 0.05);
    const BeamformerConfig config = arrayConfig(p, 256, 16000);
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain loops" : "fastest loops");
        Rig rig(config, settingsWith(3));
        // Each loop set has its own handling of bins without a usable magnitude, so silence and
        // bad samples go through both.
        rig.loc.usePlainLoops(plain);
        rig.run({}, 3);
        EXPECT_EQ(rig.loc.peakCount(), 0);
        EXPECT_EQ(rig.loc.trackCount(), 0);
        // Silent frames still count as processed; they merely yield no peaks or tracks.
        EXPECT_EQ(rig.loc.frames(), 3);

        // Not-a-number and infinite samples on some microphones: those bins
        // add nothing, the rest still point at the source.
        Scene scene(config);
        const MicPosition u = toward(300.0, 20.0);
        scene.addSource(u, 8);
        auto periods = scene.periods();
        // One NaN sample spreads to all bins of its microphone's transform. With microphones 0 and
        // 3 spoiled, 6 of the 15 pairs are left to find the source.
        for (std::size_t t = 0; t < periods[0].size(); t += 7) periods[0][t] = NAN;
        for (std::size_t t = 0; t < periods[3].size(); t += 5) periods[3][t] = INFINITY;
        rig.run(periods, 2);
        ASSERT_GE(rig.loc.peakCount(), 1);
        for (std::int32_t i = 0; i < rig.loc.peakCount(); ++i)
            EXPECT_TRUE(std::isfinite(rig.loc.peaks()[i].power));
        EXPECT_LT(degreesBetween(rig.loc.peaks()[0].unit, u), 1.0);
        // One NaN that got into the sums would spread over the map, so all cells are checked and
        // not just the peaks.
        for (std::int32_t d = 0; d < rig.loc.grid().size(); ++d)
            ASSERT_TRUE(std::isfinite(rig.loc.map()[d]));
    }
}

TEST(Localizer, DropsAFrameWithoutEverySpectrum) {
    const std::vector<MicPosition> p = line(3, 0.05);
    Localizer loc;
    ASSERT_EQ(loc.configure(arrayConfig(p, 64, 16000), settingsWith(1)), STATUS_OK);
    // A packed spectrum for N = 64 has 2N = 128 values.
    std::vector<double> spectrum(128, 1.0);
    loc.beginFrame();
    loc.addSpectrum(0, spectrum.data());
    loc.addSpectrum(1, spectrum.data());
    loc.addSpectrum(7, spectrum.data());  // no such microphone
    // Two of three microphones have reported, and the unknown index must not stand in for the
    // third, so the frame is dropped and not counted.
    loc.endFrame(true);
    EXPECT_EQ(loc.frames(), 0);
    loc.beginFrame();
    // A complete set between beginFrame and endFrame is what makes a frame count, and the dropped
    // one before it must leave nothing behind.
    for (std::int32_t i = 0; i < 3; ++i) loc.addSpectrum(i, spectrum.data());
    loc.endFrame(true);
    EXPECT_EQ(loc.frames(), 1);
    EXPECT_EQ(loc.peakCount(), 1);  // every bin in phase: broadside
    // Identical spectra mean zero lag in all pairs, which for a line along x is the direction at
    // right angles to it, azimuth PI / 2.
    EXPECT_NEAR(loc.peaks()[0].direction.azimuth, PI / 2, 1e-6);
}

TEST(Localizer, RefusesWhatItCannotLocalizeAndKeepsItsTables) {
    const std::vector<MicPosition> p = circle(6, 0.05);
    const BeamformerConfig good = arrayConfig(p, 256, 16000);
    Localizer loc;
    ASSERT_EQ(loc.configure(good, settingsWith(2)), STATUS_OK);
    // Kept to show that refused calls leave the existing grid alone.
    const std::int32_t cells = loc.grid().size();

    const std::vector<MicPosition> together = {{0.1, 0, 0}, {0.1, 0, 0}, {0.1, 0, 0}};
    struct Case {
        const char* name;
        BeamformerConfig array;
        LocalizerSettings settings;
    };
    std::vector<Case> cases;
    // Builds a case from the good configuration and changes one side of it, so that a refusal can
    // be put down to the named change.
    auto add = [&](const char* name, auto changeArray, auto changeSettings) {
        Case c{name, good, settingsWith(2)};
        changeArray(c.array);
        changeSettings(c.settings);
        cases.push_back(c);
    };
    auto same = [](auto&) {};
    add(
        "one microphone", [](BeamformerConfig& a) { a.numMics = 1; }, same);
    add(
        "microphones at one point",
        [&](BeamformerConfig& a) {
            a.numMics = 3;
            // `together` is declared outside the lambda because the stored case keeps this pointer
            // until the loop below runs.
            a.positions = together.data();
        },
        same);
    add(
        "frame length not a power of two", [](BeamformerConfig& a) { a.frameLength = 300; }, same);
    add(
        "no sample rate", [](BeamformerConfig& a) { a.sampleRate = 0; }, same);
    add(
        "near field at no distance",
        [](BeamformerConfig& a) {
            a.field = FieldModel::Near;
            a.sourceDistance = 0.0;
        },
        same);
    add("band above half the rate", same, [](LocalizerSettings& s) {
        // Even the lower edge lies above 8000 Hz, half of the 16 kHz rate, so no bin is left. A
        // band with just its upper edge too high is cut back instead, as the next test shows.
        s.minFrequency = 8100.0;
        s.maxFrequency = 9000.0;
    });
    add("band upside down", same, [](LocalizerSettings& s) {
        s.minFrequency = 3000.0;
        s.maxFrequency = 1000.0;
    });
    add("no sources", same, [](LocalizerSettings& s) { s.maxSources = 0; });
    add("five sources", same, [](LocalizerSettings& s) { s.maxSources = 5; });
    add("grid too fine", same, [](LocalizerSettings& s) { s.gridStepDegrees = 0.05; });
    add("grid step not a number", same, [](LocalizerSettings& s) { s.gridStepDegrees = NAN; });
    add("peak ratio above 1", same, [](LocalizerSettings& s) { s.minPeakRatio = 1.5; });
    // Two directions are never more than 180 degrees apart, so no pair of peaks could meet this.
    add("separation above 180", same, [](LocalizerSettings& s) { s.minSeparationDegrees = 181.0; });
    add("birth at 0 frames", same, [](LocalizerSettings& s) { s.tracker.birthFrames = 0; });
    add("no gate", same, [](LocalizerSettings& s) { s.tracker.gateDegrees = 0.0; });
    // Smoothing is the weight of the old direction, so at 1 a track would never move.
    add("smoothing 1", same, [](LocalizerSettings& s) { s.tracker.smoothing = 1.0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After each refusal the localizer must still fit the good array with its former grid and
        // settings; a configure that wrote anything before checking its input would fail here.
        EXPECT_EQ(loc.configure(c.array, c.settings), STATUS_SIZE_ERROR);
        EXPECT_TRUE(loc.fits(good));
        EXPECT_EQ(loc.grid().size(), cells);
        EXPECT_EQ(loc.settings(), settingsWith(2));
    }
}

TEST(Localizer, BandAndGroupsFollowTheConfiguration) {
    // 8 kHz top at 48 kHz; the line's 28 pairs make 7 baselines, which the
    // near field keeps apart.
    const std::vector<MicPosition> p = line(8, 0.01);
    // Bins are 48000 / 2048 = 23.4375 Hz wide. 200 Hz falls at 8.53 and rounds up to bin 9, 8000
    // Hz at 341.33 and rounds down to bin 341, which leaves 341 - 9 + 1 = 333 bins.
    BeamformerConfig config = arrayConfig(p, 1024, 48000);
    Localizer loc;
    ASSERT_EQ(loc.configure(config, settingsWith(1)), STATUS_OK);
    EXPECT_NEAR(loc.lowFrequency(), 210.9375, 1e-9);    // bin 9 of 2048
    EXPECT_NEAR(loc.highFrequency(), 7992.1875, 1e-9);  // bin 341
    EXPECT_EQ(loc.bins(), 333);
    EXPECT_EQ(loc.pairCount(), 28);
    // In the far field a lag depends on the baseline alone, so pairs of equal spacing can share a
    // group: seven pairs are 1 cm apart, six 2 cm, down to one at 7 cm.
    EXPECT_EQ(loc.groupCount(), 7);
    // Half a circle in steps of one degree, with both ends included.
    EXPECT_EQ(loc.grid().size(), 181);
    config.field = FieldModel::Near;
    ASSERT_EQ(loc.configure(config, settingsWith(1)), STATUS_OK);
    // Close to the array the lag depends on where each microphone stands and not just on the
    // spacing, so no two pairs can be merged.
    EXPECT_EQ(loc.groupCount(), 28);
    // Up to half the sample rate when the band asks for more.
    LocalizerSettings wide = settingsWith(1);
    wide.maxFrequency = 30000.0;
    ASSERT_EQ(loc.configure(config, wide), STATUS_OK);
    // The upper edge is cut back to half the sample rate instead of the whole request being
    // refused.
    EXPECT_DOUBLE_EQ(loc.highFrequency(), 24000.0);
}

// ---------------------------------------------------------------------------
// Tracking.

TrackerPeak peakAt(double azimuthDeg, double power = 0.8) {
    return {toward(azimuthDeg, 0.0), power};
}

// Birth and death count frames in a row, the gate is an angle in degrees, and the smoothing is the
// share of the old direction kept at an update.
TrackerSettings trackerSettings(std::int32_t birth, std::int32_t death, double gateDeg = 12.0,
                                double smoothing = 0.6) {
    TrackerSettings s;
    s.birthFrames = birth;
    s.deathFrames = death;
    s.gateDegrees = gateDeg;
    s.smoothing = smoothing;
    return s;
}

TEST(DirectionTracker, BirthAndDeathNeedFramesInARow) {
    DirectionTracker tracker;
    ASSERT_TRUE(tracker.configure(trackerSettings(3, 4, 10.0, 0.5)));

    const TrackerPeak here = peakAt(50.0);
    tracker.update(&here, 1, true);
    tracker.update(&here, 1, true);
    ASSERT_EQ(tracker.count(), 1);
    EXPECT_FALSE(tracker.track(0).alive);
    // An id of 0 marks a candidate that has not been born yet.
    EXPECT_EQ(tracker.track(0).id, 0);
    // A gap before the third frame: the candidate goes and starts again.
    tracker.update(nullptr, 0, true);
    // A candidate gets no grace: a single active frame without support removes it, whereas a born
    // track may miss several.
    EXPECT_EQ(tracker.count(), 0);
    for (int f = 0; f < 2; ++f) tracker.update(&here, 1, true);
    EXPECT_FALSE(tracker.track(0).alive);
    tracker.update(&here, 1, true);
    ASSERT_TRUE(tracker.track(0).alive);
    // The candidate that was dropped used up no id, so the first birth gets 1.
    EXPECT_EQ(tracker.track(0).id, 1);
    // The age includes the frames spent as a candidate.
    EXPECT_EQ(tracker.track(0).age, 3);

    // Three frames without support leave it alive; the fourth ends it.
    for (int f = 0; f < 3; ++f) tracker.update(nullptr, 0, true);
    // Three misses stay below the limit of four, so the track must still be there.
    ASSERT_EQ(tracker.count(), 1);
    EXPECT_EQ(tracker.track(0).misses, 3);
    EXPECT_LT(degreesBetween(tracker.track(0).unit, here.unit), 1e-9);  // its last direction
    tracker.update(&here, 1, true);  // support again: the count restarts
    EXPECT_EQ(tracker.track(0).misses, 0);
    // The full four misses are needed again, because the support just before set the count back to
    // 0.
    for (int f = 0; f < 4; ++f) tracker.update(nullptr, 0, true);
    EXPECT_EQ(tracker.count(), 0);

    // The next track born gets the next id.
    for (int f = 0; f < 3; ++f) tracker.update(&here, 1, true);
    // Ids are not reused: the track with id 1 is gone, yet this one gets 2.
    EXPECT_EQ(tracker.track(0).id, 2);
}

TEST(DirectionTracker, InactiveFramesChangeNothing) {
    DirectionTracker tracker;
    ASSERT_TRUE(tracker.configure(trackerSettings(2, 2)));
    const TrackerPeak a = peakAt(30.0), b = peakAt(120.0), moved = peakAt(125.0);
    const TrackerPeak both[] = {a, b};
    tracker.update(both, 2, true);
    tracker.update(both, 2, true);
    // Leaves b's track one miss away from its limit of 2, so that any change made by the inactive
    // frames would show.
    tracker.update(&a, 1, true);  // b's track misses once
    ASSERT_EQ(tracker.count(), 2);
    const Track before[] = {tracker.track(0), tracker.track(1)};
    // Inactive frames with peaks elsewhere, with nearby peaks and with none.
    const TrackerPeak far[] = {peakAt(80.0), moved};
    for (int f = 0; f < 20; ++f) {
        tracker.update(far, 2, false);
        tracker.update(nullptr, 0, false);
    }
    ASSERT_EQ(tracker.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const Track& t = tracker.track(i);
        EXPECT_EQ(t.id, before[i].id);
        EXPECT_EQ(t.age, before[i].age);
        EXPECT_EQ(t.misses, before[i].misses);
        EXPECT_EQ(t.unit, before[i].unit);
    }
    // The next active frame picks up where the last one left off.
    tracker.update(&a, 1, true);
    // This is the second miss for b's track and ends it. Had the inactive frames cleared its
    // misses, two tracks would be left.
    EXPECT_EQ(tracker.count(), 1);
}

TEST(DirectionTracker, FollowsASmoothedDirectionInsideTheGate) {
    DirectionTracker tracker;
    ASSERT_TRUE(tracker.configure(trackerSettings(1, 10, 10.0, 0.75)));
    TrackerPeak p = peakAt(40.0);
    tracker.update(&p, 1, true);
    ASSERT_TRUE(tracker.track(0).alive);
    p = peakAt(48.0);  // inside the gate: a quarter of the way there
    tracker.update(&p, 1, true);
    ASSERT_EQ(tracker.count(), 1);
    // 0.75 * 40 + 0.25 * 48 = 42. The margin leaves room for a blend of unit vectors, which is not
    // quite the same as one of angles.
    EXPECT_NEAR(tracker.track(0).direction.azimuth / kDeg, 42.0, 0.01);
    // The remaining 6 degrees shrink by 0.75 per frame, and 0.75 to the power of 60 is about 3e-8,
    // so the track has practically arrived.
    for (int f = 0; f < 60; ++f) tracker.update(&p, 1, true);
    EXPECT_NEAR(tracker.track(0).direction.azimuth / kDeg, 48.0, 1e-3);
    p = peakAt(70.0);  // outside the gate: a second track
    tracker.update(&p, 1, true);
    ASSERT_EQ(tracker.count(), 2);
    // With birthFrames at 1 the new track is born in its first frame and has its id at once.
    EXPECT_EQ(tracker.track(1).id, 2);
    // The old track is 22 degrees from the new peak, beyond its gate of 10, so this frame counts
    // as a miss for it.
    EXPECT_EQ(tracker.track(0).misses, 1);
}

TEST(DirectionTracker, BornTracksChooseBeforeCandidates) {
    DirectionTracker tracker;
    ASSERT_TRUE(tracker.configure(trackerSettings(2, 10, 10.0)));
    const TrackerPeak at108 = peakAt(108.0);
    tracker.update(&at108, 1, true);
    tracker.update(&at108, 1, true);  // born at 108
    // 116 also lies within the born track's gate, 8 degrees away, but that track takes one peak
    // and 108 is the closer; the other is left over to start a candidate.
    const TrackerPeak two[] = {at108, peakAt(116.0)};
    tracker.update(two, 2, true);  // the born track takes 108; 116 starts a candidate
    ASSERT_EQ(tracker.count(), 2);
    // 115 is 7 degrees from the born track and 1 from the candidate: the
    // born track takes it, and the candidate, unsupported, goes.
    const TrackerPeak between = peakAt(115.0);
    tracker.update(&between, 1, true);
    ASSERT_EQ(tracker.count(), 1);
    EXPECT_TRUE(tracker.track(0).alive);
    EXPECT_EQ(tracker.track(0).misses, 0);
}

// Through the beamformer: silence first (the activity floor settles), then a
// source; a track is born after birthFrames active frames, and the silence
// after the source leaves it as it was.
TEST(Localizer, TracksOnlyFramesJudgedActive) {
    const std::vector<MicPosition> p = circle(8, 0.046);
    const BeamformerConfig config = arrayConfig(p, 256, 16000);
    LocalizerSettings s = settingsWith(1);
    s.tracker.birthFrames = 3;
    s.tracker.deathFrames = 5;
    Rig rig(config, s);
    // Blocks of silence ahead of the source, so that its onset stands out clearly against the
    // settled floor.
    rig.run({}, 20);
    EXPECT_FALSE(rig.bf.active());
    EXPECT_EQ(rig.loc.trackCount(), 0);

    Scene scene(config);
    const MicPosition u = toward(145.0, 20.0);
    scene.addSource(u, 9);
    const auto periods = scene.periods(1.0);
    // Two active frames are one short of birthFrames, so there is a candidate and no born track
    // yet.
    rig.run(periods, 2);
    ASSERT_TRUE(rig.bf.active());
    ASSERT_EQ(rig.loc.trackCount(), 1);
    EXPECT_FALSE(rig.loc.tracks()[0].alive);
    rig.run(periods, 1);
    ASSERT_EQ(rig.loc.trackCount(), 1);
    // Copied by value, because the localizer goes on updating its own tracks in the runs below.
    const Track born = rig.loc.tracks()[0];
    EXPECT_TRUE(born.alive);
    EXPECT_EQ(born.id, 1);
    EXPECT_LT(degreesBetween(born.unit, u), 0.5);

    // The first frame after the source still holds its last half.
    rig.run({}, 1);
    ASSERT_EQ(rig.loc.trackCount(), 1);
    const Track last = rig.loc.tracks()[0];
    // Half a period of signal was enough for the frame to be judged active and to support the
    // track, so its age grows by one.
    EXPECT_EQ(last.age, born.age + 1);
    // Thirty frames are six times deathFrames. If silence counted as misses, the track would have
    // ended long before.
    rig.run({}, 30);
    EXPECT_FALSE(rig.loc.frameActive());
    EXPECT_EQ(rig.loc.peakCount(), 0);
    ASSERT_EQ(rig.loc.trackCount(), 1);
    EXPECT_EQ(rig.loc.tracks()[0].unit, last.unit);
    EXPECT_EQ(rig.loc.tracks()[0].age, last.age);
    EXPECT_EQ(rig.loc.tracks()[0].misses, last.misses);

    rig.bf.reset();
    // Resetting the beamformer has to reach the attached localizer as well and clear its tracks.
    EXPECT_EQ(rig.loc.trackCount(), 0);
}

// ---------------------------------------------------------------------------
// Both loop sets give the same frame to float rounding.

TEST(Localizer, PlainAndVectorLoopsAgree) {
    // Without these kernels there is no second loop set to compare, so the test is skipped rather
    // than passed.
    if (zkloc::avx2LocalizerKernels() == nullptr) GTEST_SKIP() << "no AVX2 with FMA here";
    struct Case {
        const char* name;
        std::vector<MicPosition> positions;
        double stepDeg;
    };
    const Case cases[] = {
        {"line (interpolated map)", line(8, 0.04), 1.0},
        {"circle (upsampled map)", circle(8, 0.046), 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BeamformerConfig config = arrayConfig(c.positions, 512, 16000);
        // Two complete rigs, each with its own stream position and localizer state, fed the same
        // periods in the same order.
        Rig vector(config, settingsWith(2, c.stepDeg)), plain(config, settingsWith(2, c.stepDeg));
        plain.loc.usePlainLoops(true);
        Scene scene(config);
        scene.addSource(toward(20.0, 0.0), 1);
        scene.addSource(toward(110.0, 0.0), 2, 0.8);
        scene.addNoise(3, 0.5);
        const auto periods = scene.periods();
        vector.run(periods, 2);
        plain.run(periods, 2);
        ASSERT_EQ(vector.loc.peakCount(), plain.loc.peakCount());
        for (std::int32_t i = 0; i < plain.loc.peakCount(); ++i) {
            // The chosen grid cell must be identical; only the refined direction may differ, since
            // rounding adds up differently in the two loop sets.
            EXPECT_EQ(vector.loc.peaks()[i].cell, plain.loc.peaks()[i].cell);
            EXPECT_LT(degreesBetween(vector.loc.peaks()[i].unit, plain.loc.peaks()[i].unit), 1e-3);
        }
        for (std::int32_t d = 0; d < plain.loc.grid().size(); ++d)
            ASSERT_NEAR(vector.loc.map()[d], plain.loc.map()[d], 1e-5);
    }
}

}  // namespace
