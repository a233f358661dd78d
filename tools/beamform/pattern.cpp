/*
 * Measures how a beamformer responds to sound from each of a set of directions, and draws the
 * result. A direction becomes per-microphone delays and gains (arrivalFrom); measureResponses
 * sends accordingly shifted pulses through a backend Session and turns the output into dB at the
 * wanted frequencies. measurePattern and measureElevationMap both rest on that one routine and
 * differ in the directions they pass and in how they arrange the rows. The beam width functions
 * and plotPattern work only from the finished structures, so a measurement has to come first.
 * Microphone 0 is the reference for delay, gain and distance throughout.
 */
#include "pattern.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>

#include "array_geometry.h"
#include "commands.h"
#include "engine/constants.h"
#include "output_file.h"
#include "plot.h"
#include "spectrum.h"
#include "synth.h"

namespace beamform {

// Explicit positions win over the spacing. Without them the microphones lie along +x with
// microphone 0 at the origin: 4 at 0.05 m give x = 0, 0.05, 0.10, 0.15. Callers here take front()
// of the result, so there must be at least one microphone.
std::vector<MicPosition> positionsOf(const ArraySettings& settings) {
    if (!settings.positions.empty()) return settings.positions;
    std::vector<MicPosition> p;
    for (int i = 0; i < settings.numMics; ++i) p.push_back({i * settings.spacing, 0.0, 0.0});
    return p;
}

// An array given by spacing alone, or explicit positions that do not form a plane or a volume,
// gives false.
bool mapsElevation(const ArraySettings& settings) {
    if (settings.positions.empty()) return false;
    const ArrayGeometry::Shape shape = shapeOf(settings.positions);
    return shape == ArrayGeometry::Shape::Plane || shape == ArrayGeometry::Shape::Volume;
}

namespace {

// The unit vector an aim points along from microphone 0, as the engine
// takes it (engine/steering_geometry.h).
MicPosition unitTowards(const Aim& aim, const MicPosition& p0) {
    const SteeringTarget t = aim.target();
    switch (t.kind) {
        case SteeringTarget::Kind::LinearDoa:
            return unitVector(directionOfLinearDoa(t.doa));
        case SteeringTarget::Kind::Direction:
            return unitVector(t.direction);
        case SteeringTarget::Kind::Point:
            break;
    }
    // Only a point depends on where microphone 0 is; the two kinds above return before this.
    const MicPosition v = minus(t.point, p0);
    const double r = norm(v);
    // A point on microphone 0 has no direction, so +y is used, which is azimuth 90, the broadside
    // of a line along x. Written as a negated comparison, the test also catches a NaN distance.
    if (!(r > 0.0)) return {0.0, 1.0, 0.0};
    return {v.x / r, v.y / r, v.z / r};
}

// Brings an angle into one turn from 0. fmod keeps the sign of its argument, hence the added turn:
// -30 becomes 330, while 360 becomes 0.
double wrapDegrees(double deg) {
    deg = std::fmod(deg, 360.0);
    return deg < 0.0 ? deg + 360.0 : deg;
}

}  // namespace

// Gives any kind of aim as azimuth and elevation. A line's angle counts from broadside, so 90 is
// added: -90 becomes azimuth 0 (+x), 0 becomes 90 and 90 becomes 180, all at elevation 0. A
// direction is returned as given, without wrapping; a point is seen from microphone 0.
AimDirection directionOf(const Aim& aim, const ArraySettings& settings) {
    switch (aim.kind) {
        case Aim::Kind::LinearDoa:
            return {wrapDegrees(90.0 + aim.doaDeg), 0.0};
        case Aim::Kind::Direction:
            return {aim.azimuthDeg, aim.elevationDeg};
        case Aim::Kind::Point:
            break;
    }
    const MicPosition u = unitTowards(aim, positionsOf(settings).front());
    const double az = degreesForDisplay(std::atan2(u.y, u.x));
    // Rounding can leave u.z a hair beyond 1 for a point straight above, and asin would then
    // return NaN; the clamp prevents that.
    const double el = degreesForDisplay(std::asin(std::clamp(u.z, -1.0, 1.0)));
    return {wrapDegrees(az), el};
}

// A point aim carries its own distance, measured from microphone 0; the other kinds have none and
// take the one in the settings.
double focusDistance(const Aim& aim, const ArraySettings& settings) {
    if (aim.kind != Aim::Kind::Point) return settings.sourceDistance;
    return norm(minus(aim.point, positionsOf(settings).front()));
}

// A line aim is swept over its own angle from -90 to 90; other aims are swept round the azimuth at
// the steering elevation, so the cut passes through the beam. stepDeg must be positive, or the
// sweep never ends.
std::vector<Aim> patternDirections(const ArraySettings& settings, const Aim& steer,
                                   double stepDeg) {
    std::vector<Aim> out;
    if (steer.kind == Aim::Kind::LinearDoa) {
        // The angle is built by repeated addition, so rounding may carry the last one just past
        // 90; the small margin keeps that end point in.
        for (double a = -90.0; a <= 90.0 + 1e-9; a += stepDeg) out.push_back(Aim::linear(a));
        return out;
    }
    const double el = directionOf(steer, settings).elevationDeg;
    for (const double az : mapAzimuths(stepDeg)) out.push_back(Aim::direction(az, el));
    return out;
}

namespace {

constexpr double kClosest = 1e-3;  // m: a source on a microphone is heard as 1 mm off

}  // namespace

// Delays are taken relative to microphone 0 and may have either sign, so this is a bound on their
// size. measureResponses leaves this much room both before and after the reference pulse.
double arrivalSpanSeconds(const ArraySettings& s) {
    // The line's own for the line of a spacing, else the farthest microphone
    // from microphone 0 (which bounds both plane waves and point sources).
    if (s.positions.empty()) return std::abs((s.numMics - 1) * s.spacing / SPEED_OF_SOUND);
    double far = 0.0;
    for (const MicPosition& p : s.positions) far = std::max(far, norm(minus(p, s.positions[0])));
    return far / SPEED_OF_SOUND;
}

// Gives each microphone's delay and gain relative to microphone 0 for a wave from `from`.
// Far-field directions are plane waves with all gains 1. A point is treated as a point source in
// either field model, and in the near field so is a direction. `steer` matters only in that last
// case, where it supplies the distance.
Arrival arrivalFrom(const ArraySettings& s, const Aim& steer, const Aim& from) {
    const std::vector<MicPosition> positions = positionsOf(s);
    const std::size_t m = positions.size();
    const MicPosition& p0 = positions.front();
    const bool near = s.field == FieldModel::Near;
    Arrival a{std::vector<double>(m, 0.0), std::vector<double>(m, 1.0)};
    // A line defined by its spacing uses the delay formula of the angle itself, with no need for a
    // unit vector.
    if (!near && from.kind == Aim::Kind::LinearDoa && s.positions.empty()) {
        for (std::size_t i = 0; i < m; ++i)
            a.delaySeconds[i] = planeWaveDelay(static_cast<int>(i), s.spacing, from.doaDeg);
        return a;
    }
    if (!near && from.kind != Aim::Kind::Point) {
        const MicPosition u = unitTowards(from, p0);
        for (std::size_t i = 0; i < m; ++i)
            a.delaySeconds[i] = planeWaveDelay(minus(positions[i], p0), u);
        return a;
    }
    // A point source: at the steering target's distance in the direction of
    // `from`, or its own point.
    MicPosition source = from.point;
    if (from.kind != Aim::Kind::Point) {
        const MicPosition u = unitTowards(from, p0);
        // The distance comes from the steering aim, not from `from`, so that all test sources lie
        // on one sphere around microphone 0 and the pattern compares directions at equal range.
        const double r = focusDistance(steer, s);
        source = {p0.x + r * u.x, p0.y + r * u.y, p0.z + r * u.z};
    }
    // Both distances are held to at least kClosest, since the gain divides by one of them. A
    // source on microphone i and 0.5 m from microphone 0 gets gain 0.5 / 0.001 = 500 instead of
    // infinity.
    const double rho0 = std::max(norm(minus(source, p0)), kClosest);
    for (std::size_t i = 0; i < m; ++i) {
        const double rho = std::max(norm(minus(source, positions[i])), kClosest);
        // Subtracting the travel time to microphone 0 leaves only the differences, which keeps the
        // delays within the span that measureResponses allows for.
        a.delaySeconds[i] = pointSourceDelay(positions[i], source) - rho0 / SPEED_OF_SOUND;
        // Amplitude falls as one over distance: with the source 1 m from microphone 0 and 2 m from
        // this one, the gain is 0.5.
        a.gain[i] = rho0 / rho;
    }
    return a;
}

namespace {

// The response in dB at `freqsHz` for test waves from each direction.
std::vector<std::vector<double>> measureResponses(const Backend& backend,
                                                  const ArraySettings& settings, const Aim& steer,
                                                  const std::vector<Aim>& directions,
                                                  const std::vector<double>& freqsHz,
                                                  const std::function<void(std::size_t)>& tick) {
    const int n = settings.frameLength;
    const int m = settings.numMics;
    const double fs = settings.sampleRate;
    // One session serves all directions. It is steered once, here, so the reset before each
    // direction has to leave the steering in place.
    const std::unique_ptr<Session> sessionPtr = Session::open(backend, settings);
    Session& session = *sessionPtr;
    session.steer(steer);

    // Largest travel time across the array, in samples, and the pulse's
    // interpolator reach: the pulse sits late enough that every delayed copy
    // is causal, and the input is long enough for the response to leave the
    // N-tap filters completely.
    const double span = arrivalSpanSeconds(settings) * fs;
    constexpr int reach = 64;
    // With a span of 10.2 samples, t0 is 11 + 64 + 1 = 76. The earliest copy is then centred at
    // 65.8 and its interpolator starts at 1.8, still inside the buffer. The shift is common to all
    // microphones and so changes the phase of the response, not its magnitude.
    const double t0 = std::ceil(span) + reach + 1;
    const std::size_t needed =
        static_cast<std::size_t>(t0 + span + reach) + 2 * static_cast<std::size_t>(n) + 1;
    // Rounded up, because the session takes whole frames. Continuing the example with 256-sample
    // frames: needed is 150 + 512 + 1 = 663, which makes 3 frames and a len of 768.
    const std::size_t frames =
        (needed + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
    const std::size_t len = frames * static_cast<std::size_t>(n);
    // The floor of 1024 keeps the bins no further apart than fs / 1024 when the frames are short.
    const std::size_t fftLen = std::max<std::size_t>(nextPowerOfTwo(len), 1024);

    // The bins each frequency reads, and for a few frequencies (a map's) the
    // kernels e^(-2 pi i k t / fftLen) that give those bins on their own,
    // without the whole transform: the same values, to rounding.
    std::vector<std::pair<std::size_t, double>> bins;  // lower bin, fraction towards the next
    for (const double hz : freqsHz) {
        const double pos = hz / fs * static_cast<double>(fftLen);
        // The lower bin stops one short of the Nyquist bin so that k + 1 is still valid. At 16000
        // Hz and 1024 points, 8000 Hz falls on position 512 and becomes bin 511 with fraction 1,
        // which reads bin 512 alone.
        const std::size_t k = std::min(static_cast<std::size_t>(pos), fftLen / 2 - 1);
        bins.emplace_back(k, pos - static_cast<double>(k));
    }
    constexpr std::size_t kFewFrequencies = 8;
    const bool fewBins = freqsHz.size() <= kFewFrequencies;
    std::map<std::size_t, std::vector<std::complex<double>>> kernels;
    if (fewBins)
        for (const auto& [k, frac] : bins)
            for (const std::size_t bin : {k, k + 1}) {
                std::vector<std::complex<double>>& w = kernels[bin];
                // Neighbouring frequencies can share a bin; its kernel is built once.
                if (!w.empty()) continue;
                // The product bin * t is reduced modulo fftLen first, which leaves the angle
                // unchanged by whole turns but keeps it small, so that sine and cosine do not lose
                // precision.
                for (std::size_t t = 0; t < len; ++t)
                    w.push_back(
                        std::polar(1.0, -2.0 * PI * static_cast<double>((bin * t) % fftLen) /
                                            static_cast<double>(fftLen)));
            }

    std::vector<std::vector<double>> out;
    std::vector<std::complex<double>> response(fftLen);
    std::vector<std::vector<double>> mics(static_cast<std::size_t>(m));
    for (std::size_t ai = 0; ai < directions.size(); ++ai) {
        const Arrival arrival = arrivalFrom(settings, steer, directions[ai]);
        for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
            // The delay is rarely a whole number of samples, so the pulse is placed at a
            // fractional position rather than rounded to the nearest sample.
            mics[i] = fractionalImpulse(len, t0 + arrival.delaySeconds[i] * fs);
            if (arrival.gain[i] != 1.0)
                for (double& v : mics[i]) v *= arrival.gain[i];
        }
        session.reset();
        // The full transform works in place, so after a direction this buffer holds a spectrum.
        // The frames below rewrite only the first len entries; the padding behind them must be
        // cleared here.
        std::fill(response.begin(), response.end(), 0.0);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int i = 0; i < m; ++i) {
                const double* src =
                    mics[static_cast<std::size_t>(i)].data() + f * static_cast<std::size_t>(n);
                std::copy(src, src + n, session.mic(i));
            }
            const double* y = session.process();
            for (int k = 0; k < n; ++k)
                response[f * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)] = y[k];
        }
        if (!fewBins) fftInPlace(response);
        // The output is real and zero from `len` on.
        auto bin = [&](std::size_t k) {
            // After the full transform the bins are already in `response`. Otherwise `response`
            // still holds time samples, and the bin is their sum against the prepared kernel.
            if (!fewBins) return response[k];
            const std::vector<std::complex<double>>& w = kernels.at(k);
            std::complex<double> sum = 0.0;
            for (std::size_t t = 0; t < len; ++t) sum += response[t].real() * w[t];
            return sum;
        };
        std::vector<double> row(freqsHz.size());
        for (std::size_t r = 0; r < freqsHz.size(); ++r) {
            // Linear interpolation of the magnitude between FFT bins.
            const auto [k, frac] = bins[r];
            const double mag = (1 - frac) * std::abs(bin(k)) + frac * std::abs(bin(k + 1));
            // The floor turns a complete null into -240 dB rather than minus infinity.
            row[r] = 20.0 * std::log10(std::max(mag, 1e-12));
        }
        out.push_back(std::move(row));
        // Reports the number of directions finished, counting from 1; an empty callback is
        // allowed.
        if (tick) tick(ai + 1);
    }
    return out;
}

// Values k step from `from` up to `to` (within a millionth of a step).
std::vector<double> gridFrom(double from, double to, double step) {
    std::vector<double> v;
    // The margin keeps an end point that division puts just below a whole count. A step that does
    // not divide the range stops short of `to`: 0 to 360 by 7 ends at 357. The min below stops
    // rounding from overshooting `to`.
    const auto count = static_cast<std::size_t>(std::floor((to - from) / step + 1e-6));
    for (std::size_t k = 0; k <= count; ++k) v.push_back(std::min(to, from + k * step));
    return v;
}

}  // namespace

// db is indexed by direction first, then frequency, and anglesDeg runs parallel to the directions.
// With a line aim the steering angle is the angle from broadside, otherwise it is the azimuth.
// Callers should pass directions of the same kind as `steer`, as patternDirections does, or the
// two would be on different scales.
BeamPattern measurePattern(const Backend& backend, const ArraySettings& settings, const Aim& steer,
                           const std::vector<Aim>& directions, int freqRows,
                           const std::function<void(std::size_t)>& tick) {
    const double fs = settings.sampleRate;
    BeamPattern p;
    p.directions = directions;
    p.steer = steer;
    p.broadside = steer.kind == Aim::Kind::LinearDoa;
    p.pointSources = settings.field == FieldModel::Near;
    p.sourceDistance = focusDistance(steer, settings);
    const AimDirection sd = directionOf(steer, settings);
    p.steerDeg = p.broadside ? steer.doaDeg : sd.azimuthDeg;
    p.steerElevationDeg = p.broadside ? 0.0 : sd.elevationDeg;
    for (const Aim& a : directions)
        p.anglesDeg.push_back(a.kind == Aim::Kind::LinearDoa ? a.doaDeg
                                                             : directionOf(a, settings).azimuthDeg);
    // Evenly spaced from 0 to half the sample rate, both included: 5 rows at 16000 Hz are 0, 2000,
    // 4000, 6000 and 8000. The max avoids dividing by zero for a single row, which is then 0 Hz.
    for (int r = 0; r < freqRows; ++r) p.freqsHz.push_back(fs / 2 * r / std::max(1, freqRows - 1));
    p.db = measureResponses(backend, settings, steer, directions, p.freqsHz, tick);
    return p;
}

// When the step divides 360, both 0 and 360 are present although they are the same direction;
// roundCount allows for the repeat.
std::vector<double> mapAzimuths(double stepDeg) {
    return gridFrom(0.0, 360.0, stepDeg);
}

std::vector<double> mapElevations(double stepDeg) {
    return gridFrom(-90.0, 90.0, stepDeg);
}

// The number of directions measureElevationMap measures, and so the last value its tick reports: a
// 5 degree step gives 73 * 37 = 2701.
std::size_t mapDirectionCount(double stepDeg) {
    return mapAzimuths(stepDeg).size() * mapElevations(stepDeg).size();
}

ElevationMap measureElevationMap(const Backend& backend, const ArraySettings& settings,
                                 const Aim& steer, double stepDeg,
                                 const std::vector<double>& freqsHz,
                                 const std::function<void(std::size_t)>& tick) {
    ElevationMap map;
    map.azimuthsDeg = mapAzimuths(stepDeg);
    map.elevationsDeg = mapElevations(stepDeg);
    map.freqsHz = freqsHz;
    const AimDirection sd = directionOf(steer, settings);
    map.steerAzimuthDeg = sd.azimuthDeg;
    map.steerElevationDeg = sd.elevationDeg;
    std::vector<Aim> directions;
    // Elevation is the outer loop, which fixes the place of a direction in the rows at e * na + a.
    // The unpacking below relies on this order.
    for (const double el : map.elevationsDeg)
        for (const double az : map.azimuthsDeg) directions.push_back(Aim::direction(az, el));
    const std::vector<std::vector<double>> rows =
        measureResponses(backend, settings, steer, directions, freqsHz, tick);
    const std::size_t na = map.azimuthsDeg.size(), ne = map.elevationsDeg.size();
    map.db.assign(freqsHz.size(), std::vector<std::vector<double>>(ne, std::vector<double>(na)));
    // Turns rows of direction by frequency into one elevation by azimuth grid for each frequency.
    // With 73 azimuths, elevation 2 and azimuth 3 come from row 149.
    for (std::size_t e = 0; e < ne; ++e)
        for (std::size_t a = 0; a < na; ++a)
            for (std::size_t f = 0; f < freqsHz.size(); ++f) map.db[f][e][a] = rows[e * na + a][f];
    return map;
}

std::vector<double> defaultLineFrequencies(int sampleRate) {
    std::vector<double> out;
    for (double hz : {500.0, 1000.0, 2000.0, 4000.0, 6000.0}) {
        // Stops at 95 % of half the sample rate; the list ascends, so nothing later could fit. At
        // 8000 Hz the limit is 3800 and 500, 1000 and 2000 remain.
        if (hz > sampleRate / 2.0 * 0.95) break;
        out.push_back(hz);
    }
    return out;
}

std::vector<double> defaultMapFrequencies(int sampleRate) {
    std::vector<double> out;
    for (double hz : {1000.0, 2000.0, 4000.0})
        if (hz < 0.45 * sampleRate) out.push_back(hz);
    // At low rates none of the fixed frequencies fits, so two fractions of the rate stand in: 2000
    // Hz has a limit of 900 and gets 250 and 500. The result is thus never empty for that reason.
    if (out.empty()) out = {sampleRate / 8.0, sampleRate / 4.0};
    return out;
}

namespace {

std::size_t nearestRow(const BeamPattern& p, double hz) {
    std::size_t best = 0;
    // The strict comparison gives a tie to the lower row.
    for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
        if (std::abs(p.freqsHz[r] - hz) < std::abs(p.freqsHz[best] - hz)) best = r;
    return best;
}

}  // namespace

// One value per direction, taken from the nearest measured frequency without interpolating between
// rows.
std::vector<double> patternAt(const BeamPattern& p, double hz) {
    const std::size_t r = nearestRow(p, hz);
    std::vector<double> out;
    for (const auto& row : p.db) out.push_back(row[r]);
    return out;
}

namespace {

// The number of distinct azimuths when the directions go once round the
// circle (the last may repeat the first, 360 for 0); 0 otherwise.
std::size_t roundCount(const BeamPattern& p) {
    const std::vector<double>& a = p.anglesDeg;
    if (p.broadside || a.size() < 3) return 0;
    const double span = a.back() - a.front(), step = a[1] - a[0];
    // The directions close the circle if one more step would reach 360. From 0 to 355 by 5 they
    // do, giving 72; from 0 to 360 there are 73 entries, and the repeated last one is dropped,
    // again giving 72.
    if (span + step < 360.0 - 1e-6) return 0;
    return std::abs(span - 360.0) < 1e-6 ? a.size() - 1 : a.size();
}

// Works with step numbers that may run below 0 or past count, so that a lobe across the 0/360 seam
// is walked like any other. at() maps a step to its index and angle() to a continuous angle.
double beamWidthRound(const BeamPattern& p, const std::vector<double>& g, std::size_t count) {
    const long u = static_cast<long>(count);
    // The remainder of a negative number is negative in C++, hence the second one: with u = 72,
    // step -1 becomes index 71.
    auto at = [&](long j) { return static_cast<std::size_t>(((j % u) + u) % u); };
    // The angle of step j, unwrapped: j beyond the last is one turn on.
    auto angle = [&](long j) {
        // Whole turns, rounded down for negative steps too. With 5 degree steps, step -1 is index
        // 71 less one turn: 355 - 360 = -5.
        const long turns = j >= 0 ? j / u : -((-j + u - 1) / u);
        return p.anglesDeg[at(j)] + 360.0 * static_cast<double>(turns);
    };
    auto apart = [](double a, double b) {
        const double d = std::fmod(std::abs(a - b), 360.0);
        return std::min(d, 360.0 - d);
    };
    long c = 0;
    for (long i = 0; i < u; ++i)
        if (apart(p.anglesDeg[at(i)], p.steerDeg) < apart(p.anglesDeg[at(c)], p.steerDeg)) c = i;
    // The 3 dB are counted from the response in the direction nearest the steering angle, which
    // need not be the peak.
    const double ref = g[at(c)] - 3.0;
    long lo = c, hi = c;
    // Both walks stop at the first step below the reference. Once they cover the whole circle
    // there is no crossing to find, and 0 stands for no width.
    while (g[at(hi + 1)] >= ref)
        if (++hi - lo >= u) return 0;  // the lobe goes all round
    while (g[at(lo - 1)] >= ref)
        if (hi - --lo >= u) return 0;
    auto cross = [&](long in, long out) {
        // `in` is at or above the reference and `out` below it, so the divisor is positive. With
        // -2 dB at 10 degrees, -6 dB at 15 and a reference of -3, f is 0.25 and the crossing is at
        // 11.25.
        const double f = (g[at(in)] - ref) / (g[at(in)] - g[at(out)]);
        return angle(in) + f * (angle(out) - angle(in));
    };
    return cross(hi, hi + 1) - cross(lo, lo - 1);
}

}  // namespace

// Returns 0 when no width can be given: no data, a lobe that goes all round, or one that reaches
// an end of a partial sweep. beamWidthText puts words in place of that 0.
double beamWidth3dB(const BeamPattern& p, double hz) {
    const std::vector<double> g = patternAt(p, hz);
    if (g.empty()) return 0;
    if (const std::size_t round = roundCount(p)) return beamWidthRound(p, g, round);
    std::size_t c = 0;
    for (std::size_t i = 0; i < p.anglesDeg.size(); ++i)
        if (std::abs(p.anglesDeg[i] - p.steerDeg) < std::abs(p.anglesDeg[c] - p.steerDeg)) c = i;
    const double ref = g[c] - 3.0;
    std::size_t lo = c, hi = c;
    while (lo > 0 && g[lo - 1] >= ref) --lo;
    while (hi + 1 < g.size() && g[hi + 1] >= ref) ++hi;
    if (lo == 0 || hi + 1 == g.size()) return 0;  // the lobe runs off the measured range
    // Interpolate the crossings.
    auto cross = [&](std::size_t in, std::size_t out) {
        const double f = (g[in] - ref) / (g[in] - g[out]);
        return p.anglesDeg[in] + f * (p.anglesDeg[out] - p.anglesDeg[in]);
    };
    return cross(hi, hi + 1) - cross(lo, lo - 1);
}

std::string beamWidthText(const BeamPattern& p, double hz) {
    const double w = beamWidth3dB(p, hz);
    if (w <= 0) return "wider than the range";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f deg", w);
    return buf;
}

void plotPattern(const std::string& path, const BeamPattern& p, const PatternPlotNotes& notes,
                 const ElevationMap* map) {
    const PlotType type = plotTypeFor(path, "");
    // The output exists only once the plot type is settled, and is committed only after drawing;
    // an exception in between leaves the target as it was if it goes through a temporary.
    OutputFile out(path);
    plotPattern(out, type, p, notes, map);
    out.commit();
}

namespace {

std::string hzText(double hz) {
    char label[32];
    std::snprintf(label, sizeof label, "%.0f Hz", hz);
    return label;
}

// What the x axis shows: "direction of the incoming plane wave [deg]" on
// the line as before, else the azimuth, of plane waves or point sources.
std::string directionLabel(const BeamPattern& p) {
    std::string wave = p.pointSources ? "the point source at " + lengthText(p.sourceDistance)
                                      : "the incoming plane wave";
    return (p.broadside ? "direction of " : "azimuth of ") + wave + " [deg]";
}

// Panels of the maps: one across, or two a row.
struct MapLayout {
    int columns = 0, rows = 0;
    double width = 0, height = 0;
    // Height the maps add to the figure, with a gap of 10 per row; 0 without maps.
    double total() const { return rows * (height + 10); }
};

MapLayout mapLayout(const ElevationMap* map) {
    MapLayout l;
    if (!map || map->freqsHz.empty()) return l;
    const int n = static_cast<int>(map->freqsHz.size());
    l.columns = n == 1 ? 1 : 2;
    // Rounded up: 3 frequencies make 2 columns and 2 rows of 490 by 310, 640 in total. A single
    // one gets the full width.
    l.rows = (n + l.columns - 1) / l.columns;
    l.width = 980.0 / l.columns;
    l.height = l.columns == 1 ? 440 : 310;
    return l;
}

}  // namespace

void plotPattern(OutputFile& out, PlotType type, const BeamPattern& p,
                 const PatternPlotNotes& notes, const ElevationMap* map) {
    const MapLayout layout = mapLayout(map);
    Figure fig(1000, 860 + static_cast<int>(layout.total()));
    fig.heading(notes.title, notes.subtitle);

    char elevation[64] = "";
    if (!p.broadside && p.steerElevationDeg != 0.0)
        std::snprintf(elevation, sizeof elevation, " at elevation %+.1f deg", p.steerElevationDeg);
    HeatPanel heat;
    heat.title = std::string(p.broadside ? "Response over direction and frequency"
                                         : "Response over azimuth and frequency") +
                 elevation;
    heat.xLabel = directionLabel(p);
    heat.yLabel = "frequency [Hz]";
    heat.unit = "dB";
    // front() and back() here and below need at least one direction and one frequency in the
    // pattern.
    heat.xMin = p.anglesDeg.front();
    heat.xMax = p.anglesDeg.back();
    if (!p.broadside) heat.xTickStep = 45;
    heat.yMin = 0;
    heat.yMax = p.freqsHz.back();
    heat.cols = static_cast<int>(p.anglesDeg.size());
    heat.rows = static_cast<int>(p.freqsHz.size());
    heat.vMin = -40;
    heat.vMax = 0;
    // The panel takes its values one frequency row after another, while db is stored by direction,
    // hence the swapped indices.
    for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
        for (std::size_t c = 0; c < p.anglesDeg.size(); ++c) heat.values.push_back(p.db[c][r]);
    const Rgb white{1, 1, 1};
    for (const auto& [deg, label] : notes.directions) heat.markers.push_back({deg, label, white});
    fig.heat(heat, {10, 56, 980, 430});

    LinePanel lines;
    lines.title = std::string("Response at selected frequencies") + elevation;
    lines.xLabel = heat.xLabel;
    lines.xMin = heat.xMin;
    lines.xMax = heat.xMax;
    lines.xTickStep = heat.xTickStep;
    lines.yLabel = "response [dB]";
    lines.yMin = -40;
    lines.yMax = 3;
    const Rgb colours[] = {{0.12, 0.47, 0.71},
                           {1.0, 0.50, 0.05},
                           {0.17, 0.63, 0.17},
                           {0.84, 0.15, 0.16},
                           {0.58, 0.40, 0.74}};
    std::vector<double> freqs = notes.lineFreqsHz;
    // Without a choice by the caller the usual frequencies are cut at 95 % of the highest measured
    // one, as the pattern does not carry the sample rate.
    if (freqs.empty())
        for (double hz : {500.0, 1000.0, 2000.0, 4000.0, 6000.0}) {
            if (hz > p.freqsHz.back() * 0.95) break;
            freqs.push_back(hz);
        }
    std::size_t ci = 0;
    for (double hz : freqs) {
        Series s;
        s.x = p.anglesDeg;
        s.y = patternAt(p, hz);
        // The colours repeat from the sixth line on.
        s.colour = colours[ci++ % std::size(colours)];
        s.label = hzText(hz);
        lines.series.push_back(std::move(s));
    }
    const Rgb grey{0.35, 0.35, 0.35};
    for (const auto& [deg, label] : notes.directions) lines.markers.push_back({deg, label, grey});
    fig.line(lines, {10, 500, 980 - 62, 350});

    // A positive row count also means `map` is not null, as mapLayout returns an empty layout
    // otherwise.
    if (layout.rows > 0) {
        const std::string wave =
            p.pointSources ? "point sources at " + lengthText(p.sourceDistance) : "plane waves";
        for (std::size_t f = 0; f < map->freqsHz.size(); ++f) {
            HeatPanel m;
            m.title = "Response at " + hzText(map->freqsHz[f]) + " over azimuth and elevation";
            m.xLabel = "azimuth of the " + wave + " [deg]";
            m.yLabel = "elevation [deg]";
            m.unit = "dB";
            m.xMin = map->azimuthsDeg.front();
            m.xMax = map->azimuthsDeg.back();
            m.yMin = map->elevationsDeg.front();
            m.yMax = map->elevationsDeg.back();
            m.xTickStep = layout.columns == 1 ? 45 : 90;
            m.yTickStep = 30;
            m.cols = static_cast<int>(map->azimuthsDeg.size());
            m.rows = static_cast<int>(map->elevationsDeg.size());
            m.vMin = -40;
            m.vMax = 0;
            // Rows go in from the lowest elevation up, in step with yMin and yMax.
            for (const auto& row : map->db[f])
                m.values.insert(m.values.end(), row.begin(), row.end());
            for (const PatternPlotNotes::Point& pt : notes.points)
                m.points.push_back({pt.azimuthDeg, pt.elevationDeg, pt.label, white});
            const int col = static_cast<int>(f) % layout.columns;
            const int row = static_cast<int>(f) / layout.columns;
            // A last panel alone in its row stands in the middle.
            const bool alone = f + 1 == map->freqsHz.size() && col == 0 && layout.columns > 1;
            // The third of three maps is alone in row 1: x is 10 + (980 - 490) / 2 = 255 and y is
            // 860 + 320 = 1180.
            const double x = alone ? 10 + (980 - layout.width) / 2 : 10 + col * layout.width;
            fig.heat(m, {x, 860 + row * (layout.height + 10), layout.width, layout.height});
        }
    }
    fig.write(out, type);
}

}  // namespace beamform
