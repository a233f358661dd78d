/*
 * Computes room impulse responses from mirrored sources and searches for the wall absorption that
 * yields a wanted decay time. forEachImage combines the per-axis lists of axisImages into whole
 * images and hands them to a callback: ImageSourceModel::add turns them into band-limited samples,
 * while imageDecayTime only sums their energies in 1 ms bins. Both routes end in
 * schroederDecayTime, the response after high-pass filtering and squaring. fitAbsorption iterates
 * on the cheap energies first, then refines on the full response. The tap tables are filled in the
 * constructor and only read afterwards, so the threads of add() share them without locks.
 */
#include "room.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/constants.h"
#include "errors.h"
#include "synth.h"

namespace beamform {

namespace {

constexpr int kPhases = 1024;  // fractional positions of the tap table
// Offsets run from -kInterpolatorHalf to kInterpolatorHalf + 1 before the fraction is taken off,
// so kInterpolatorHalf samples on either side of the arrival are covered for every fraction from 0
// to 1.
constexpr int kTaps = 2 * kInterpolatorHalf + 2;
// For a delay of 0, add() starts writing at index kLead - kInterpolatorHalf; a smaller lead would
// make that unsigned index wrap around.
static_assert(ImageSourceModel::kLead == kInterpolatorHalf);

// 24 ln 10 / c: the constant of Sabine's and Eyring's formulas.
constexpr double kSabine = 24.0 * 2.302585092994046 / SPEED_OF_SOUND;

// Image positions along one axis: (1 - 2q) s + 2 n L for q in {0, 1} and
// every n, an image that took |n - q| reflections at the wall at 0 and |n|
// at the wall at L.
struct AxisImage {
    double position;
    int order;
    double gain;  // the product of its reflection factors on this axis
};

// Lists the images on one axis that lie within `reach` of `centre` and take at most maxOrder
// reflections there. With length 5 and source 1, n = 1 and q = 1 give position 9 after one
// reflection at the far wall; n = 1 and q = 0 give 11 after one at each wall.
std::vector<AxisImage> axisImages(double length, double source, double centre, double reach,
                                  double lowFactor, double highFactor, int maxOrder) {
    std::vector<AxisImage> list;
    // The range of n is one wider at each end than the bounds need; the distance test in the loop
    // decides exactly.
    const auto nLo = static_cast<long>(std::floor((centre - reach - source) / (2.0 * length))) - 1;
    const auto nHi = static_cast<long>(std::ceil((centre + reach + source) / (2.0 * length))) + 1;
    for (long n = nLo; n <= nHi; ++n)
        for (long q = 0; q <= 1; ++q) {
            const double p = (q ? -source : source) + 2.0 * static_cast<double>(n) * length;
            if (std::abs(p - centre) > reach) continue;
            const long low = std::labs(n - q), high = std::labs(n);
            if (low + high > maxOrder) continue;
            const double gain = std::pow(lowFactor, static_cast<double>(low)) *
                                std::pow(highFactor, static_cast<double>(high));
            // A fully absorbing wall has factor 0, and pow(0, 0) is 1, so only images that never
            // touch that wall stay in the list.
            if (gain > 0.0) list.push_back({p, static_cast<int>(low + high), gain});
        }
    // forEachImage breaks out of its loops at the first image too far away, which is right only
    // with the nearest images first.
    std::sort(list.begin(), list.end(), [centre](const AxisImage& a, const AxisImage& b) {
        return std::abs(a.position - centre) < std::abs(b.position - centre);
    });
    return list;
}

// Calls f(image, order, gain) for every image source of `set` that lies
// within `reach` of `centre`; the free field has the source alone.
template <class F>
void forEachImage(const std::optional<Shoebox>& room, const MicPosition& source,
                  const MicPosition& centre, double reach, const ImageSet& set, F&& f) {
    if (!room) {
        if (set.minOrder <= 0 && set.maxOrder >= 0 && norm(minus(source, centre)) <= reach)
            f(source, 0, 1.0);
        return;
    }
    std::array<double, 6> factor{};
    for (int w = 0; w < 6; ++w) factor[w] = std::sqrt(1.0 - room->absorption[w]);
    const double s[3] = {source.x, source.y, source.z};
    const double c[3] = {centre.x, centre.y, centre.z};
    std::vector<AxisImage> axis[3];
    for (int a = 0; a < 3; ++a)
        axis[a] = axisImages(room->size[a], s[a], c[a], reach, factor[2 * a], factor[2 * a + 1],
                             set.maxOrder);
    const double reach2 = reach * reach;
    for (const AxisImage& ix : axis[0]) {
        const double dx2 = (ix.position - c[0]) * (ix.position - c[0]);
        if (dx2 > reach2) break;
        for (const AxisImage& iy : axis[1]) {
            const double dxy2 = dx2 + (iy.position - c[1]) * (iy.position - c[1]);
            if (dxy2 > reach2) break;
            const int orderXy = ix.order + iy.order;
            // Too high an order skips one image instead of ending the loop, because the lists are
            // sorted by distance and not by order. minOrder has to wait for the innermost loop, as
            // the third axis may still raise the order.
            if (orderXy > set.maxOrder) continue;
            for (const AxisImage& iz : axis[2]) {
                const double d2 = dxy2 + (iz.position - c[2]) * (iz.position - c[2]);
                if (d2 > reach2) break;
                const int order = orderXy + iz.order;
                if (order > set.maxOrder || order < set.minOrder) continue;
                f(MicPosition{ix.position, iy.position, iz.position}, order,
                  ix.gain * iy.gain * iz.gain);
            }
        }
    }
}

}  // namespace

double Shoebox::surface() const {
    return 2.0 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2]);
}

double Shoebox::meanAbsorption() const {
    // Walls at x = 0 and Lx are Ly x Lz, and so on.
    const double area[3] = {size[1] * size[2], size[0] * size[2], size[0] * size[1]};
    double sum = 0.0;
    for (int w = 0; w < 6; ++w) sum += area[w / 2] * absorption[w];
    return sum / surface();
}

double sabineRt60(const Shoebox& room) {
    return kSabine * room.volume() / (room.surface() * room.meanAbsorption());
}

double eyringRt60(const Shoebox& room) {
    // Uses -ln(1 - a) where Sabine's formula uses a, so walls that absorb everything give a time
    // of 0 instead of a positive one.
    return kSabine * room.volume() / (-room.surface() * std::log1p(-room.meanAbsorption()));
}

double sabineAbsorption(const std::array<double, 3>& size, double rt60) {
    const Shoebox box{size, {}};
    return kSabine * box.volume() / (box.surface() * rt60);
}

// Sabine's result is taken as x = -ln(1 - a) and solved for a. A short rt60 may give x = 1.5,
// impossible as an absorption, which becomes 1 - exp(-1.5) = 0.777 here.
double eyringAbsorption(const std::array<double, 3>& size, double rt60) {
    return -std::expm1(-sabineAbsorption(size, rt60));
}

ImageSourceModel::ImageSourceModel(std::optional<Shoebox> room, int sampleRate)
    : room_(std::move(room)), sampleRate_(sampleRate) {
    taps_.resize(static_cast<std::size_t>((kPhases + 1) * kTaps));
    for (int p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        for (int j = 0; j < kTaps; ++j)
            taps_[static_cast<std::size_t>(p * kTaps + j)] =
                interpolatorTap(static_cast<double>(j - kInterpolatorHalf) - frac);
    }
    steps_.assign(taps_.size(), 0.0);
    // The extra row for position 1 gives row kPhases - 1 a neighbour to subtract from. The last
    // row has none and keeps steps of 0; add() does not select it.
    for (std::size_t i = 0; i + kTaps < taps_.size(); ++i) steps_[i] = taps_[i + kTaps] - taps_[i];
}

std::size_t ImageSourceModel::responseLength(double maxDelay) const {
    // An arrival 100.4 samples late is written up to index 100 + kTaps = 230, exclusive, and the
    // length is 64 + 101 + 130 + 1 = 296, so add() can write without a bounds check.
    return static_cast<std::size_t>(kLead + std::ceil(maxDelay * sampleRate_) + kTaps + 1);
}

double imageCount(const std::optional<Shoebox>& room, double maxDelay, int maxOrder) {
    if (!room) return 1.0;
    // One image per room volume; those of orders up to N number about
    // 4/3 N^3 (the points of an octahedron of the integer lattice).
    const double r = SPEED_OF_SOUND * maxDelay, n = maxOrder + 1.0;
    // The sphere limits the count by delay, the octahedron by order. In a 60 m3 room a path of 30
    // m gives about 1885 images, but maxOrder 3 lowers that to 85. The 1.0 added above makes the
    // sum floating point, so INT_MAX does not overflow.
    return std::min(4.0 / 3.0 * PI * r * r * r / room->volume(), 4.0 / 3.0 * n * n * n);
}

std::size_t ImageSourceModel::add(const MicPosition& source, const std::vector<MicPosition>& mics,
                                  const ImageSet& set, std::vector<std::vector<double>>& responses,
                                  std::size_t* lastSample) const {
    const std::size_t length = responseLength(set.maxDelay);
    responses.resize(mics.size());
    // Earlier contents are kept, so several calls accumulate in the same responses. All resizing
    // must be finished before the threads start, since they write through raw pointers into these
    // vectors.
    for (auto& r : responses)
        if (r.size() < length) r.resize(length, 0.0);
    MicPosition centre{};
    for (const MicPosition& m : mics) centre = {centre.x + m.x, centre.y + m.y, centre.z + m.z};
    // With no microphones this avoids a division by 0; the call then writes nothing and returns 0.
    const double count = static_cast<double>(std::max<std::size_t>(mics.size(), 1));
    centre = {centre.x / count, centre.y / count, centre.z / count};
    // An image within maxPath of some microphone lies within maxPath + radius of the centre, so
    // one search around the centre misses none. The exact limit is applied per microphone in the
    // callback.
    double radius = 0.0;
    for (const MicPosition& m : mics) radius = std::max(radius, norm(minus(m, centre)));
    const double maxPath = SPEED_OF_SOUND * set.maxDelay;
    const double fs = sampleRate_;

    // Microphones split over a few threads, each running through the images
    // for its own: every response is the sum in one fixed order.
    const std::size_t work =
        static_cast<std::size_t>(imageCount(room_, set.maxDelay, set.maxOrder)) * mics.size();
    // hardware_concurrency() may return 0, hence the floor of 1. No more threads than microphones
    // are started, so each has at least one response to fill.
    const std::size_t threads =
        work < 200000 ? 1
                      : std::min<std::size_t>(
                            {mics.size(), 4, std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::size_t> used(threads, 0), last(threads, 0);
    auto run = [&](std::size_t t) {
        // Counted locally: neighbouring slots of shared vectors would bounce
        // between the threads' caches on every image.
        std::size_t count = 0, end = 0;
        forEachImage(room_, source, centre, maxPath + radius, set,
                     [&](const MicPosition& image, int, double gain) {
                         bool any = false;
                         // Each response belongs to one thread, so the sums need no lock: with 6
                         // microphones and 4 threads, thread 0 takes 0 and 4, thread 1 takes 1 and
                         // 5.
                         for (std::size_t m = t; m < mics.size(); m += threads) {
                             // A source on a microphone is refused by the scene; the
                             // floor only keeps a stray one finite.
                             const double r = std::max(norm(minus(image, mics[m])), 1e-6);
                             if (r > maxPath) continue;
                             // For an arrival 100.3 samples late pos is 164.3: u = 307.2 selects
                             // row 307, the remaining 0.2 weights the step to row 308, and writing
                             // starts at 164 - 64 = 100, which puts the peak back at 164.3.
                             const double pos = kLead + fs * r / SPEED_OF_SOUND;
                             const double whole = std::floor(pos);
                             const double u = (pos - whole) * kPhases;
                             const int p = std::min(static_cast<int>(u), kPhases - 1);
                             const double g = gain / (4.0 * PI * r), gw = g * (u - p);
                             const double* tap = taps_.data() + p * kTaps;
                             const double* step = steps_.data() + p * kTaps;
                             const auto first = static_cast<std::size_t>(whole) - kInterpolatorHalf;
                             double* y = responses[m].data() + first;
                             for (int j = 0; j < kTaps; ++j) y[j] += g * tap[j] + gw * step[j];
                             end = std::max(end, first + kTaps);
                             any = true;
                         }
                         if (any) ++count;
                     });
        used[t] = count;
        last[t] = end;
    };
    if (threads == 1) {
        run(0);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(run, t);
        for (std::thread& th : pool) th.join();
    }
    if (lastSample) *lastSample = *std::max_element(last.begin(), last.end());
    // The threads run through the same images, so adding their counts would count one image
    // several times; the largest single count is returned.
    return *std::max_element(used.begin(), used.end());
}

void removeLowFrequencies(std::vector<double>& x, int sampleRate) {
    // Bilinear transform of the analogue prototype, prewarped at the cut-off.
    const double k = std::tan(PI * kHighPassHz / sampleRate), q = std::sqrt(2.0);
    const double norm = 1.0 / (1.0 + q * k + k * k);
    // The numerator coefficients add up to 0, so a constant input is removed completely once the
    // filter has settled.
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - q * k + k * k) * norm;
    // Each pass ends by reversing the signal: the second one therefore runs backward in time,
    // cancelling the phase shift of the first, and its own reversal restores the order. The filter
    // state starts from 0 in both.
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            // The input has to be saved before v is overwritten with the output.
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
        std::reverse(x.begin(), x.end());
    }
}

double schroederDecayTime(const std::vector<double>& energy, double secondsPerValue, double fromDb,
                          double toDb) {
    std::vector<double> tail(energy.size() + 1, 0.0);
    // tail[i] is the energy from value i to the end. Summing backward needs one pass and adds the
    // small late values first, which loses less precision.
    for (std::size_t i = energy.size(); i-- > 0;) tail[i] = tail[i + 1] + energy[i];
    const double total = tail[0];
    // Written as a negation so that a NaN total is caught along with silence.
    if (!(total > 0.0)) return NAN;
    const double from = total * std::pow(10.0, fromDb / 10.0);
    const double to = total * std::pow(10.0, toDb / 10.0);
    std::size_t i0 = 0;
    while (i0 < energy.size() && tail[i0] > from) ++i0;
    std::size_t i1 = i0;
    while (i1 < energy.size() && tail[i1] > to) ++i1;
    // The line needs at least three points, and the integral must reach the lower level before the
    // data ends.
    if (i1 >= energy.size() || i1 < i0 + 2) return NAN;
    // Least squares of the level (dB) over time.
    double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
    const double n = static_cast<double>(i1 - i0 + 1);
    for (std::size_t i = i0; i <= i1; ++i) {
        const double t = static_cast<double>(i) * secondsPerValue;
        const double level = 10.0 * std::log10(tail[i] / total);
        st += t;
        sl += level;
        stt += t * t;
        stl += t * level;
    }
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    // A slope of -40 dB per second gives 1.5 s. A flat, rising or NaN slope fails the comparison
    // and gives NaN.
    return slope < 0.0 ? -60.0 / slope : NAN;
}

namespace {

// T20 of the image-source energies at one point, in 1 ms bins.
double imageDecayTime(const Shoebox& box, const MicPosition& source, const MicPosition& receiver,
                      const ImageSet& set) {
    constexpr double bin = 1e-3;
    std::vector<double> energy(static_cast<std::size_t>(set.maxDelay / bin) + 1, 0.0);
    const double maxPath = SPEED_OF_SOUND * set.maxDelay;
    forEachImage(box, source, receiver, maxPath, set,
                 [&](const MicPosition& image, int, double gain) {
                     const double r = std::max(norm(minus(image, receiver)), 1e-6);
                     // An arrival after 12.3 ms falls into bin 12. Squares are added per arrival,
                     // so arrivals in the same bin do not interfere as they do in the sampled
                     // response.
                     const auto k = static_cast<std::size_t>(r / SPEED_OF_SOUND / bin);
                     const double a = gain / (4.0 * PI * r);
                     if (k < energy.size()) energy[k] += a * a;
                 });
    return schroederDecayTime(energy, bin);
}

std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

}  // namespace

double responseDecayTime(const Shoebox& room, const MicPosition& source,
                         const MicPosition& receiver, const ImageSet& set, int sampleRate) {
    const ImageSourceModel model(room, sampleRate);
    std::vector<std::vector<double>> response;
    model.add(source, {receiver}, set, response);
    removeLowFrequencies(response[0], sampleRate);
    for (double& v : response[0]) v *= v;
    // The kLead samples at the front need no correction: they shift the time axis, which leaves
    // the slope of the fitted line unchanged.
    return schroederDecayTime(response[0], 1.0 / sampleRate);
}

AbsorptionFit fitAbsorption(const std::array<double, 3>& size, double rt60,
                            const MicPosition& source, const MicPosition& receiver, int maxOrder,
                            double maxDelay, int sampleRate) {
    // Kept below 1 so that -ln(1 - a) stays finite; the largest x is about 6.9.
    constexpr double kMost = 0.999;
    const ImageSet set{0, maxOrder, maxDelay};
    auto boxWith = [&](double x) {
        Shoebox box{size, {}};
        box.absorption.fill(-std::expm1(-x));
        return box;
    };
    // x = -ln(1 - a), to which Eyring's time is inversely proportional: the
    // image-source decay follows it closely enough for a multiplicative step,
    // kept inside the bracket found so far. First on the energies of the
    // arrivals, which take little time to add up.
    const double xMost = -std::log1p(-kMost);
    // Decay time falls as x grows: lo moves up to values that decayed too slowly, hi down to
    // values that decayed too fast.
    double lo = 0.0, hi = xMost;
    double x = std::min(-std::log1p(-std::min(eyringAbsorption(size, rt60), kMost)), xMost);
    double bestX = x, bestError = INFINITY, bestTime = NAN;
    AbsorptionFit fit;
    for (; fit.iterations < 40; ++fit.iterations) {
        const double t = imageDecayTime(boxWith(x), source, receiver, set);
        if (!std::isfinite(t)) {
            // Too little decay within the responses: more absorption.
            if (x >= xMost)
                throw UserError("rt60 " + secondsText(rt60) + ": the image sources up to " +
                                secondsText(maxDelay) +
                                " do not decay by 25 dB; allow a longer length or a higher order");
            lo = x;
            // Doubling is limited to half way towards hi, which keeps x inside the bracket: with
            // hi at 6.9, x = 1 goes to 2, but x = 4 goes to 5.45.
            x = std::min(2.0 * x, 0.5 * (x + hi));
            continue;
        }
        const double error = std::abs(t / rt60 - 1.0);
        // The best try is remembered because a later step may land further away, and the loop can
        // end without meeting the tolerance.
        if (error < bestError) bestError = error, bestX = x, bestTime = t;
        if (error < 0.002) break;
        if (t > rt60) {
            if (x >= xMost) break;
            lo = x;
        } else {
            hi = x;
        }
        // With x = 0.2, a measured 0.6 s and a wanted 0.5 s, the next x is 0.24. A step that
        // leaves the bracket is replaced by its midpoint.
        double next = x * t / rt60;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        x = next;
    }
    // The loop aims for 0.2 %, but a best try within 2 % is good enough to go on with. Otherwise
    // the decay at the highest absorption tells which of the two messages applies.
    if (bestError > 0.02) {
        const double most = imageDecayTime(boxWith(xMost), source, receiver, set);
        if (most > rt60)
            throw UserError("rt60 " + secondsText(rt60) +
                            " is shorter than this room gives even "
                            "with walls that absorb 99.9 % (" +
                            secondsText(most) + ")");
        throw UserError("rt60 " + secondsText(rt60) +
                        ": no absorption gives that decay here "
                        "(closest " +
                        secondsText(bestTime) + ")");
    }
    // Then on the simulated response itself, as the simulation filters it:
    // its decay differs from that of the energies by a few per cent, more
    // in some rooms.
    x = bestX;
    // These values from the energies stand if the first measurement on the response gives no
    // finite time.
    fit.absorption = -std::expm1(-x);
    fit.decayTime = bestTime;
    for (int step = 0; step < 3; ++step) {
        const double t = responseDecayTime(boxWith(x), source, receiver, set, sampleRate);
        ++fit.iterations;
        if (!std::isfinite(t)) break;
        // Absorption and time are stored together before x moves on, so the returned pair belongs
        // to one measurement. After three steps the last pair is returned even if it is still more
        // than 2 % off.
        fit.absorption = -std::expm1(-x);
        fit.decayTime = t;
        if (std::abs(t / rt60 - 1.0) < 0.02) break;
        x = std::min(x * t / rt60, xMost);
    }
    return fit;
}

}  // namespace beamform
