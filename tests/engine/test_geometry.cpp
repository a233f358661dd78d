// Any array geometry: the general path against the line's own, and plane
// waves and point sources through circular, planar and 3-D arrays against
// their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/beamformer.h"
#include "engine/geometry.h"
#include "test_arrays.h"

namespace {

// Checks a beamformer that is given explicit microphone positions, first against the one built
// from a spacing alone and then against closed forms for plane waves, noise and a point source.
// The tests configure a Beamformer from configFor, steer it, and then compare filter taps directly
// or stream synthetic blocks through process and measure what comes out. toneThrough does the
// measuring for the tone tests; its delays come from planeDelays in the far field and from source
// distances in the near field. A beamformer is configured before it is steered, and steered before
// the blocks that are to pass through that beam.
constexpr std::int32_t kRate = 16000;
// Also sets the bin spacing the test tones depend on: the filters have 2 * 256 = 512 taps, so bins
// lie 16000 / 512 = 31.25 Hz apart, and 1000, 2500 and 5062.5 Hz are bins 32, 80 and 162.
constexpr std::int32_t kFrame = 256;

using arrays::circle;
using arrays::cloud;
using arrays::grid;
using arrays::line;

// The returned config borrows the caller's vector through a raw pointer, so the vector must
// outlive the config and keep its storage. A null `positions` leaves the array to be described by
// the spacing.
BeamformerConfig configFor(const std::vector<MicPosition>* positions, std::int32_t m,
                           FieldModel field, AmplitudeProfile profile) {
    BeamformerConfig c;
    c.numMics = m;
    c.frameLength = kFrame;
    c.sampleRate = kRate;
    // Has to equal the spacing passed to line() in the first test, or the two configurations would
    // describe different arrays.
    c.micSpacing = 0.03;
    c.deltaDoa = 20.0;
    c.field = field;
    c.sourceDistance = 0.4;
    c.profile = profile;
    c.positions = positions != nullptr ? positions->data() : nullptr;
    return c;
}

// Largest tap difference as a fraction of the largest tap of `a`, so one tolerance fits filters of
// any scale; if `a` is all zeros the plain difference is returned. Both beamformers must be
// configured with the same microphone count and a frame of kFrame.
double relativeDifference(const Beamformer& a, const Beamformer& b) {
    double largest = 0.0, diff = 0.0;
    for (std::int32_t mic = 0; mic < a.config().numMics; ++mic)
        for (std::int32_t k = 0; k < 2 * kFrame; ++k) {
            largest = std::fmax(largest, std::fabs(a.filter(mic)[k]));
            diff = std::fmax(diff, std::fabs(a.filter(mic)[k] - b.filter(mic)[k]));
        }
    return largest > 0.0 ? diff / largest : diff;
}

TEST(Geometry, TheLinesPositionsGiveTheLinesFilters) {
    for (const FieldModel field : {FieldModel::Far, FieldModel::Near})
        for (const AmplitudeProfile profile : {AmplitudeProfile::Sinc, AmplitudeProfile::Constant})
            for (const std::int32_t m : {1, 4, 7})
                for (const double doa : {0.0, 0.3, -0.7, 1.4, -1.5}) {
                    // The loops make 2 x 2 x 3 x 5 = 60 combinations, and this trace tells which
                    // one failed.
                    SCOPED_TRACE(std::string(field == FieldModel::Near ? "near" : "far") +
                                 (profile == AmplitudeProfile::Sinc ? " sinc" : " constant") +
                                 " M " + std::to_string(m) + " doa " + std::to_string(doa));
                    const std::vector<MicPosition> positions = line(m, 0.03);
                    Beamformer linear, general;
                    ASSERT_EQ(linear.configure(configFor(nullptr, m, field, profile)), STATUS_OK);
                    ASSERT_EQ(general.configure(configFor(&positions, m, field, profile)),
                              STATUS_OK);
                    linear.steer(doa);
                    general.steer(doa);
                    EXPECT_LE(relativeDifference(linear, general), 1e-12);
                    // The same beam as a direction: azimuth pi/2 + doa.
                    SteeringTarget target;
                    target.kind = SteeringTarget::Kind::Direction;
                    target.direction = directionOfLinearDoa(doa);
                    // `linear` stays as it was steered, so the same reference filters judge both
                    // ways of naming the beam.
                    general.steer(target);
                    EXPECT_LE(relativeDifference(linear, general), 1e-12);
                }
}

// A tone at `hz` reaching microphone i with amplitude amp[i] and delay
// delay[i] seconds; returns the output's amplitude at that tone once the
// stream is steady (least squares over the last frames).
double toneThrough(Beamformer& bf, double hz, const std::vector<double>& delay,
                   const std::vector<double>& amp) {
    const std::int32_t m = bf.config().numMics;
    // The first six frames are run but not measured, which lets the start-up pass; the other six
    // give 6 * 256 = 1536 samples for the fit.
    const std::int32_t frames = 12;
    std::vector<std::vector<double>> x(static_cast<std::size_t>(m),
                                       std::vector<double>(kFrame));
    std::vector<const double*> channels;
    // The pointers stay valid for the whole stream because the rows of x are rewritten in place
    // and never resized.
    for (auto& c : x) channels.push_back(c.data());
    std::vector<double> out(kFrame);
    double cc = 0, ss = 0, yc = 0, ys = 0, cs = 0;
    for (std::int32_t f = 0; f < frames; ++f) {
        for (std::int32_t i = 0; i < m; ++i)
            for (std::int32_t t = 0; t < kFrame; ++t) {
                // Time runs from the start of the stream, not of the block, so the tone keeps its
                // phase across block borders.
                const double time = static_cast<double>(f * kFrame + t) / kRate;
                x[static_cast<std::size_t>(i)][static_cast<std::size_t>(t)] =
                    amp[static_cast<std::size_t>(i)] *
                    std::sin(2.0 * PI * hz * (time - delay[static_cast<std::size_t>(i)]));
            }
        BeamformerBlock block;
        block.channels = channels.data();
        block.length = kFrame;
        bf.process(block, out.data());
        if (f < frames - 6) continue;
        for (std::int32_t t = 0; t < kFrame; ++t) {
            const double w = 2.0 * PI * hz * static_cast<double>(f * kFrame + t) / kRate;
            const double c = std::cos(w), s = std::sin(w), y = out[static_cast<std::size_t>(t)];
            // Sums for the normal equations of y = a * cos(w) + b * sin(w). The cross term cs is
            // kept because the measured stretch need not hold whole periods of the tone.
            cc += c * c;
            ss += s * s;
            cs += c * s;
            yc += y * c;
            ys += y * s;
        }
    }
    // Cramer's rule on the 2 x 2 system. At 0 Hz all sine samples vanish and det would be 0, so
    // the tone must lie above that.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    // The magnitude drops the phase, so the delay through the beamformer does not affect the
    // result.
    return std::hypot(a, b);
}

// Arrival delays of a plane wave from direction d (seconds, relative).
std::vector<double> planeDelays(const std::vector<MicPosition>& p, const Direction& d) {
    // u points from the array towards the source, so a microphone further along u hears the wave
    // earlier: 0.046 m along it gives -0.046 / SPEED_OF_SOUND.
    const MicPosition u = unitVector(d);
    std::vector<double> delay;
    for (const MicPosition& q : p) delay.push_back(-dot(q, u) / SPEED_OF_SOUND);
    return delay;
}

// For amplitude ratios, not powers: 0.5 gives about -6.02 dB. A ratio of 0 gives minus infinity,
// which the comparisons below can still handle.
double dB(double ratio) { return 20.0 * std::log10(ratio); }

struct ArrayCase {
    const char* name;
    std::vector<MicPosition> positions;
    // Azimuth and elevation in radians.
    Direction steer;
};

std::vector<ArrayCase> arrays() {
    return {
        {"circle of 8, r 4.6 cm", circle(8, 0.046), {0.7, 0.0}},
        {"4 x 4 grid, 4.2 cm", grid(4, 4, 0.042), {2.1, 0.35}},
        {"random 3-D array of 12", cloud(12, 7), {4.0, -0.6}},
    };
}

// Bin frequencies of the N-point design: there the filters are the designed
// delays exactly, so the steered tone adds up coherently.
constexpr double kTones[] = {1000.0, 2500.0, 5062.5};

TEST(Geometry, APlaneWaveFromTheSteeredDirectionPassesAtZeroDecibels) {
    for (const ArrayCase& c : arrays()) {
        SCOPED_TRACE(c.name);
        const std::int32_t m = static_cast<std::int32_t>(c.positions.size());
        for (const AmplitudeProfile profile : {AmplitudeProfile::Constant, AmplitudeProfile::Sinc}) {
            Beamformer bf;
            ASSERT_EQ(bf.configure(configFor(&c.positions, m, FieldModel::Far, profile)),
                      STATUS_OK);
            SteeringTarget t;
            t.kind = SteeringTarget::Kind::Direction;
            t.direction = c.steer;
            bf.steer(t);
            // A plane wave has the same strength at all microphones, so only the delays tell them
            // apart.
            const std::vector<double> ones(static_cast<std::size_t>(m), 1.0);
            for (const double hz : kTones) {
                const double gain = dB(toneThrough(bf, hz, planeDelays(c.positions, c.steer), ones));
                if (profile == AmplitudeProfile::Constant) {
                    EXPECT_NEAR(gain, 0.0, 0.01) << hz << " Hz";
                } else {  // the sinc profile only ever takes away
                    EXPECT_LT(gain, 0.01) << hz << " Hz";
                }
            }
            // The reference microphone is on the steered side: the mirrored
            // direction does not add up.
            Direction away = c.steer;
            // Half a turn in azimuth with the elevation negated is the exact opposite unit vector:
            // {2.1, 0.35} becomes about {5.24, -0.35}.
            away.azimuth += PI;
            away.elevation = -away.elevation;
            if (profile == AmplitudeProfile::Constant) {
                // Of the three tones this is the highest, where a given delay error turns the
                // phase furthest.
                EXPECT_LT(dB(toneThrough(bf, 5062.5, planeDelays(c.positions, away), ones)), -1.0);
            }
        }
    }
}

// Aligned copies with equal weights 1/M keep a signal at full strength, while independent noise of
// unit power comes out with power 1/M. The expected gains are about 9.03 dB for 8 microphones,
// 12.04 dB for 16 and 10.79 dB for 12.
TEST(Geometry, IndependentNoiseGainsTenLogTenOfTheMicrophoneCount) {
    for (const ArrayCase& c : arrays()) {
        SCOPED_TRACE(c.name);
        const std::int32_t m = static_cast<std::int32_t>(c.positions.size());
        Beamformer bf;
        ASSERT_EQ(bf.configure(configFor(&c.positions, m, FieldModel::Far,
                                         AmplitudeProfile::Constant)),
                  STATUS_OK);
        SteeringTarget t;
        t.kind = SteeringTarget::Kind::Direction;
        t.direction = c.steer;
        bf.steer(t);
        std::mt19937 gen(3);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<std::vector<double>> x(static_cast<std::size_t>(m), std::vector<double>(kFrame));
        std::vector<const double*> channels;
        for (auto& ch : x) channels.push_back(ch.data());
        std::vector<double> out(kFrame);
        double inPower = 0.0, outPower = 0.0;
        const int frames = 600;
        for (int f = 0; f < frames; ++f) {
            for (auto& ch : x)
                for (double& v : ch) v = noise(gen);
            // Microphone 0 stands for the input level, since all channels draw from the same
            // distribution.
            for (double v : x[0]) inPower += v * v;
            BeamformerBlock block;
            block.channels = channels.data();
            block.length = kFrame;
            bf.process(block, out.data());
            if (f < 2) continue;  // the first output frames hold the start-up
            for (double v : out) outPower += v * v;
        }
        // Each sum is divided by its own number of frames, 600 and 598; the samples per frame
        // cancel in the ratio.
        const double gain = 10.0 * std::log10((inPower / frames) / (outPower / (frames - 2)));
        EXPECT_NEAR(gain, 10.0 * std::log10(m), 0.3);
    }
}

TEST(Geometry, APointSourceInTheNearFieldComesOutAlignedOnEveryMicrophone) {
    for (const ArrayCase& c : arrays()) {
        SCOPED_TRACE(c.name);
        const std::int32_t m = static_cast<std::int32_t>(c.positions.size());
        // About 0.447 m from the origin, which differs from the 0.4 m in configFor, so the
        // alignment has to come from the point itself.
        const MicPosition source{0.25, 0.35, 0.12};
        Beamformer bf;
        ASSERT_EQ(bf.configure(configFor(&c.positions, m, FieldModel::Near,
                                         AmplitudeProfile::Constant)),
                  STATUS_OK);
        SteeringTarget t;
        t.kind = SteeringTarget::Kind::Point;
        t.point = source;
        bf.steer(t);
        std::vector<double> delay, amp;
        for (const MicPosition& p : c.positions) {
            // Distance sets both parts of the arrival: travel time grows with rho and the
            // amplitude of a spherical wave falls as 1 / rho.
            const double rho = norm(minus(source, p));
            delay.push_back(rho / SPEED_OF_SOUND);
            amp.push_back(1.0 / rho);
        }
        // Each microphone's share is advanced and scaled to microphone 0's
        // signal, so the sum is that signal.
        for (const double hz : kTones)
            EXPECT_NEAR(dB(toneThrough(bf, hz, delay, amp) / amp[0]), 0.0, 0.01) << hz << " Hz";
        // A source point elsewhere does not add up.
        t.point = {-0.3, 0.2, -0.1};
        // The same beamformer is steered again without a new configure; the frames toneThrough
        // discards keep the earlier beam out of the measurement.
        bf.steer(t);
        EXPECT_LT(dB(toneThrough(bf, 5062.5, delay, amp) / amp[0]), -1.0);
    }
}

TEST(Geometry, TheCircularArraysPatternFollowsItsClosedForm) {
    const std::vector<MicPosition> p = circle(8, 0.046);
    Beamformer bf;
    ASSERT_EQ(bf.configure(configFor(&p, 8, FieldModel::Far, AmplitudeProfile::Constant)),
              STATUS_OK);
    const Direction look{1.1, 0.0};
    SteeringTarget t;
    t.kind = SteeringTarget::Kind::Direction;
    t.direction = look;
    bf.steer(t);
    const std::vector<double> ones(8, 1.0);
    const MicPosition u0 = unitVector(look);
    int compared = 0;
    for (const double hz : {1500.0, 4000.0})
        for (int deg = 0; deg < 360; deg += 10) {
            const Direction from{deg * PI / 180.0, 0.0};
            const MicPosition u = unitVector(from);
            // Sum of one unit phasor per microphone, turned by the path difference between the
            // arriving and the look direction. If the two were equal all phases would be 0, the
            // sum 8 and the result 0 dB.
            std::complex<double> sum = 0.0;
            for (const MicPosition& q : p)
                sum += std::polar(1.0, 2.0 * PI * hz / SPEED_OF_SOUND * dot(q, minus(u, u0)));
            const double closed = dB(std::abs(sum) / 8.0);
            // Near a null a tiny amplitude error becomes a large error in decibels, so directions
            // below -30 dB are not compared.
            if (closed < -30.0) continue;
            ++compared;
            EXPECT_NEAR(dB(toneThrough(bf, hz, planeDelays(p, from), ones)), closed, 0.05)
                << hz << " Hz from " << deg << " deg";
        }
    // Two tones at 36 directions give at most 72 comparisons; this keeps the skipping above from
    // emptying the test.
    EXPECT_GT(compared, 40);
}

TEST(Geometry, PositionsThatAreNotNumbersAreRefused) {
    std::vector<MicPosition> p = circle(4, 0.05);
    // One bad coordinate among the twelve must be enough for configure to refuse the array.
    p[2].y = std::nan("");
    Beamformer bf;
    EXPECT_EQ(bf.configure(configFor(&p, 4, FieldModel::Far, AmplitudeProfile::Sinc)),
              STATUS_SIZE_ERROR);
    EXPECT_FALSE(bf.configured());
}

}  // namespace
