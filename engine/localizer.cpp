#include "engine/localizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/constants.h"
#include "engine/localizer_kernels.h"
#include "engine/steering_geometry.h"

namespace {

// The lag step against the band's top: R is sampled 2.5 times faster than
// its highest frequency needs, which an 8-tap windowed sinc interpolates to
// a few parts in 10^4 (the window's shape below).
constexpr double SAMPLES_PER_TOP_PERIOD = 5.0;
constexpr double KAISER_BETA = 7.5;
// Upsampled copies hold 32 values per lag step (LOCALIZER_UPSAMPLING),
// between which linear interpolation is good to a few parts in 10^5 at the
// band's top.
constexpr std::int32_t UPSAMPLING = LOCALIZER_UPSAMPLING;
// Lag samples beyond the largest lag: the taps reach 4 past it, one more
// for rounding in the delays.
constexpr std::int32_t REACH_MARGIN = LOCALIZER_TAPS / 2 + 1;

std::size_t sizeOf(std::int64_t count) noexcept {
    return static_cast<std::size_t>(count);
}

std::int32_t roundUp(std::int32_t value, std::int32_t multiple) noexcept {
    return (value + multiple - 1) / multiple * multiple;
}

// The modified Bessel function of order 0, by its power series.
double besselI0(double x) noexcept {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

bool finitePosition(const MicPosition& p) noexcept {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool settingsInRange(const LocalizerSettings& s) noexcept {
    const bool step =
        s.gridStepDegrees == 0.0 || (s.gridStepDegrees >= 0.1 && s.gridStepDegrees <= 45.0);
    return s.maxSources >= 1 && s.maxSources <= MAX_LOCALIZER_SOURCES && step &&
           std::isfinite(s.minFrequency) && std::isfinite(s.maxFrequency) && s.minFrequency > 0.0 &&
           s.maxFrequency > s.minFrequency && s.minSeparationDegrees >= 0.0 &&
           s.minSeparationDegrees <= 180.0 && s.minPeakRatio >= 0.0 && s.minPeakRatio <= 1.0;
}

bool arrayInRange(const BeamformerConfig& c) noexcept {
    if (c.numMics < 2 || c.numMics > MAX_MICS || !isValidFrameLength(c.frameLength) ||
        c.sampleRate <= 0)
        return false;
    if (c.positions == nullptr && !(std::isfinite(c.micSpacing) && c.micSpacing != 0.0))
        return false;
    if (c.field == FieldModel::Near && !(std::isfinite(c.sourceDistance) && c.sourceDistance > 0.0))
        return false;
    for (std::int32_t m = 0; c.positions != nullptr && m < c.numMics; ++m)
        if (!finitePosition(c.positions[m])) return false;
    return true;
}

MicPosition along(const MicPosition& a, double s) noexcept {
    return {a.x * s, a.y * s, a.z * s};
}
MicPosition sum(const MicPosition& a, const MicPosition& b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
MicPosition unitOf(const MicPosition& a) noexcept {
    const double length = norm(a);
    return length > 0.0 ? along(a, 1.0 / length) : a;
}
MicPosition cross(const MicPosition& a, const MicPosition& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A pair of microphones with its baseline as integers (in units far below
// any meaningful spacing), so that equal baselines compare equal.
struct PairKey {
    std::int64_t x, y, z;
    std::int32_t a, b;
    bool operator<(const PairKey& o) const noexcept {
        if (x != o.x) return x < o.x;
        if (y != o.y) return y < o.y;
        if (z != o.z) return z < o.z;
        return a != o.a ? a < o.a : b < o.b;
    }
    bool sameBaseline(const PairKey& o) const noexcept { return x == o.x && y == o.y && z == o.z; }
};

}  // namespace

double Localizer::lowFrequency() const noexcept {
    if (!configured()) return 0.0;
    return t_.lowBin * static_cast<double>(t_.array.sampleRate) / (2.0 * t_.array.frameLength);
}

double Localizer::highFrequency() const noexcept {
    if (!configured()) return 0.0;
    return (t_.lowBin + t_.bins - 1) * static_cast<double>(t_.array.sampleRate) /
           (2.0 * t_.array.frameLength);
}

bool Localizer::fits(const BeamformerConfig& c) const noexcept {
    if (!configured()) return false;
    const BeamformerConfig& a = t_.array;
    if (c.numMics != a.numMics || c.frameLength != a.frameLength || c.sampleRate != a.sampleRate ||
        c.field != a.field)
        return false;
    if (c.field == FieldModel::Near && c.sourceDistance != a.sourceDistance) return false;
    for (std::int32_t m = 0; m < c.numMics; ++m)
        if (!(positionOf(c, m) == t_.mics[sizeOf(m)])) return false;
    return true;
}

Status Localizer::configure(const BeamformerConfig& array,
                            const LocalizerSettings& settings) noexcept {
    if (!arrayInRange(array) || !settingsInRange(settings)) return STATUS_SIZE_ERROR;
    DirectionTracker tracker;
    if (!tracker.configure(settings.tracker)) return STATUS_SIZE_ERROR;
    Tables fresh;
    const Status built = build(array, settings, fresh);
    if (built != STATUS_OK) return built;

    t_ = std::move(fresh);
    tracker_ = tracker;
    const zkloc::LocalizerKernels* fast = zkloc::avx2LocalizerKernels();
    kernels_ = fast != nullptr ? fast : &zkloc::baselineLocalizerKernels;
    reset();
    return STATUS_OK;
}

void Localizer::usePlainLoops(bool plain) noexcept {
    const zkloc::LocalizerKernels* fast = zkloc::avx2LocalizerKernels();
    kernels_ = plain || fast == nullptr ? &zkloc::baselineLocalizerKernels : fast;
}

void Localizer::release() noexcept {
    t_ = Tables{};
    reset();
}

void Localizer::reset() noexcept {
    tracker_.reset();
    fed_ = 0;
    frames_ = 0;
    active_ = false;
    computed_ = false;
    peakCount_ = 0;
    if (t_.map.data() != nullptr) std::memset(t_.map.data(), 0, sizeof(float) * t_.map.size());
}

Status Localizer::build(const BeamformerConfig& array, const LocalizerSettings& settings,
                        Tables& t) noexcept {
    const std::int32_t m = array.numMics;
    const std::int32_t n = array.frameLength;
    t.settings = settings;
    t.array = array;
    if (!t.mics.allocate(sizeOf(m))) return STATUS_NO_MEMORY;
    for (std::int32_t i = 0; i < m; ++i) t.mics[sizeOf(i)] = positionOf(array, i);
    t.array.positions = array.positions != nullptr ? t.mics.data() : nullptr;

    ArrayAxes axes;
    if (!findArrayAxes(t.mics.data(), m, &axes)) return STATUS_SIZE_ERROR;
    const double stepDegrees = settings.gridStepDegrees != 0.0  ? settings.gridStepDegrees
                               : axes.shape == ArrayShape::Line ? 1.0
                                                                : 2.0;
    const Status grid = t.grid.build(axes, radiansFromTypedDegrees(stepDegrees));
    if (grid != STATUS_OK) return grid;

    // The band, in bins of the 2N-point transform.
    const double fs = static_cast<double>(array.sampleRate);
    const double binWidth = fs / (2.0 * n);
    const double top = std::fmin(settings.maxFrequency, fs / 2.0);
    const std::int32_t lowBin = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::ceil(settings.minFrequency / binWidth - 1e-9)));
    const double highLimit = std::floor(top / binWidth + 1e-9);
    const std::int32_t highBin = static_cast<std::int32_t>(std::fmin(highLimit, n));
    if (highBin < lowBin) return STATUS_SIZE_ERROR;
    t.numMics = m;
    t.lowBin = lowBin;
    t.bins = highBin - lowBin + 1;
    t.paddedBins = roundUp(t.bins, LOCALIZER_LANES);
    t.lagStep = 1.0 / (SAMPLES_PER_TOP_PERIOD * highBin * binWidth);
    const double lagMetres = SPEED_OF_SOUND * t.lagStep;  // path difference of one lag step

    // Positions about their centroid, so that far-field delays stay small
    // numbers whatever the origin.
    MicPosition centroid{};
    for (std::int32_t i = 0; i < m; ++i) centroid = sum(centroid, t.mics[sizeOf(i)]);
    centroid = along(centroid, 1.0 / m);
    double extent = 0.0;
    for (std::int32_t i = 0; i < m; ++i)
        extent = std::fmax(extent, norm(minus(t.mics[sizeOf(i)], centroid)));

    // Pairs, each baseline pointing to the positive side of x (then y, then
    // z), so that a pair and its reverse share a group; in the far field
    // pairs of one baseline form one group, in the near field each pair is
    // its own.
    const bool near = array.field == FieldModel::Near;
    const std::int64_t allPairs = static_cast<std::int64_t>(m) * (m - 1) / 2;
    AlignedArray<PairKey> keys;
    if (!keys.allocate(sizeOf(allPairs))) return STATUS_NO_MEMORY;
    const double quantum = 1e-9 * extent;
    std::int32_t pairCount = 0;
    for (std::int32_t a = 0; a < m; ++a)
        for (std::int32_t b = a + 1; b < m; ++b) {
            const MicPosition d = minus(t.mics[sizeOf(a)], t.mics[sizeOf(b)]);
            PairKey k{std::llround(d.x / quantum), std::llround(d.y / quantum),
                      std::llround(d.z / quantum), a, b};
            if (k.x == 0 && k.y == 0 && k.z == 0) continue;  // one point: no direction in it
            const bool positive = k.x > 0 || (k.x == 0 && (k.y > 0 || (k.y == 0 && k.z > 0)));
            if (!positive) k = {-k.x, -k.y, -k.z, b, a};
            if (near) k = {pairCount, 0, 0, k.a, k.b};  // every pair alone
            keys[sizeOf(pairCount++)] = k;
        }
    if (pairCount == 0) return STATUS_SIZE_ERROR;
    std::sort(keys.data(), keys.data() + pairCount);

    std::int32_t groupCount = 0;
    for (std::int32_t p = 0; p < pairCount; ++p)
        if (p == 0 || !keys[sizeOf(p)].sameBaseline(keys[sizeOf(p - 1)])) ++groupCount;
    if (!t.pairs.allocate(2 * sizeOf(pairCount)) || !t.groups.allocate(sizeOf(groupCount)))
        return STATUS_NO_MEMORY;
    std::int32_t maxReach = 0;
    std::size_t sumsSize = 0, fineSize = 0, maxFineStride = 0;
    std::int64_t fineCost = 0;
    for (std::int32_t p = 0, g = -1; p < pairCount; ++p) {
        const PairKey& k = keys[sizeOf(p)];
        t.pairs[2 * sizeOf(p)] = k.a;
        t.pairs[2 * sizeOf(p) + 1] = k.b;
        if (p > 0 && k.sameBaseline(keys[sizeOf(p - 1)])) {
            t.groups[sizeOf(g)].pairs += 1;
            continue;
        }
        Group& group = t.groups[sizeOf(++g)];
        group.firstPair = p;
        group.pairs = 1;
        group.a = k.a;
        group.b = k.b;
        const MicPosition baseline = minus(t.mics[sizeOf(k.a)], t.mics[sizeOf(k.b)]);
        group.baseline = along(baseline, 1.0 / lagMetres);
        const double largest = norm(baseline) / lagMetres;  // |lag| never exceeds it
        const std::int32_t whole = static_cast<std::int32_t>(std::ceil(largest));
        group.reach = whole + REACH_MARGIN;
        group.fineStart = whole + 1;
        group.sums = sumsSize + sizeOf(group.reach);
        sumsSize += 2 * sizeOf(group.reach) + 1;
        group.fine = fineSize;
        group.fineStride = sizeOf(roundUp(2 * group.fineStart + 1, LOCALIZER_LANES));
        const std::size_t fineCount = 2 * group.fineStride * UPSAMPLING;
        maxFineStride = std::max(maxFineStride, group.fineStride);
        fineSize += fineCount;
        fineCost += static_cast<std::int64_t>(fineCount) * LOCALIZER_TAPS / LOCALIZER_LANES;
        maxReach = std::max(maxReach, group.reach);
    }
    std::sort(t.groups.data(), t.groups.data() + groupCount,
              [](const Group& x, const Group& y) { return x.reach > y.reach; });
    t.pairCount = pairCount;
    t.groupCount = groupCount;
    t.normalisation = 1.0 / (static_cast<double>(pairCount) * t.bins);

    // The map reads upsampled copies when making them (a vector per eight
    // values and tap) and reading them (a few operations per direction and
    // group) costs less than interpolating every direction from the lag
    // samples (two per tap).
    const std::int64_t lookups = static_cast<std::int64_t>(t.grid.size()) * groupCount;
    t.upsampled = fineCost + 4 * lookups < 2 * LOCALIZER_TAPS * lookups;

    const std::size_t rowFloats = 2 * sizeOf(t.paddedBins);
    t.paddedCells = roundUp(t.grid.size(), LOCALIZER_LANES);
    if (!t.spectra.allocate(rowFloats * sizeOf(m)) || !t.cross.allocate(2 * rowFloats) ||
        !t.lagTable.allocate(rowFloats * sizeOf(maxReach + 1)) ||
        !t.taps.allocate(sizeOf(LOCALIZER_PHASES + 1) * LOCALIZER_TAPS) ||
        !t.sums.allocate(sumsSize) || !t.fine.allocate(t.upsampled ? fineSize : 0) ||
        !t.fineRows.allocate(t.upsampled ? maxFineStride * (UPSAMPLING + 1) : 0) ||
        !t.delays.allocate(sizeOf(t.paddedCells) * sizeOf(m)) ||
        !t.map.allocate(sizeOf(t.paddedCells)) || !t.candidates.allocate(sizeOf(t.grid.size())))
        return STATUS_NO_MEMORY;

    // cos and sin of w_k q h for every bin of the band and lag step.
    for (std::int32_t q = 0; q <= maxReach; ++q) {
        float* cosRow = t.lagTable.data() + rowFloats * sizeOf(q);
        float* sinRow = cosRow + t.paddedBins;
        for (std::int32_t i = 0; i < t.bins; ++i) {
            const double phase = 2.0 * PI * (lowBin + i) * binWidth * q * t.lagStep;
            cosRow[i] = static_cast<float>(std::cos(phase));
            sinRow[i] = static_cast<float>(std::sin(phase));
        }
    }

    // Kaiser-windowed sinc taps at offsets -3 .. 4 from the sample below,
    // for fractions 0, 1/P, ..., 1 of a step.
    const double windowScale = 1.0 / besselI0(KAISER_BETA);
    for (std::int32_t row = 0; row <= LOCALIZER_PHASES; ++row) {
        const double fraction = static_cast<double>(row) / LOCALIZER_PHASES;
        for (std::int32_t tap = 0; tap < LOCALIZER_TAPS; ++tap) {
            const double x = (tap - 3) - fraction;
            const double r = x / (LOCALIZER_TAPS / 2);
            const double window =
                std::fabs(r) >= 1.0 ? 0.0
                                    : besselI0(KAISER_BETA * std::sqrt(1.0 - r * r)) * windowScale;
            const double sinc = x == 0.0 ? 1.0 : std::sin(PI * x) / (PI * x);
            t.taps[sizeOf(row) * LOCALIZER_TAPS + sizeOf(tap)] = static_cast<float>(sinc * window);
        }
    }

    // Each microphone's delay from each grid direction, in lag steps: far
    // field -(p - centroid) . u, near field the distance from the source
    // less sourceDistance (both only ever used as differences).
    const MicPosition p0 = t.mics[0];
    const double r = array.sourceDistance;
    for (std::int32_t i = 0; i < m; ++i) {
        const MicPosition p = t.mics[sizeOf(i)];
        float* row = t.delays.data() + sizeOf(t.paddedCells) * sizeOf(i);
        for (std::int32_t d = 0; d < t.grid.size(); ++d) {
            const MicPosition& u = t.grid.unit(d);
            const double metres =
                near ? norm(minus(sum(p0, along(u, r)), p)) - r : -dot(minus(p, centroid), u);
            row[d] = static_cast<float>(metres / lagMetres);
        }
    }
    return STATUS_OK;
}

void Localizer::beginFrame() noexcept {
    fed_ = 0;
}

void Localizer::addSpectrum(std::int32_t mic, const double* packed) noexcept {
    if (!configured() || mic < 0 || mic >= t_.numMics || packed == nullptr) return;
    // The phase transform gives every bin the same weight, so a bin that
    // holds only rounding (a band the signal leaves empty) must not count:
    // the kernel leaves out bins 200 dB below the strongest.
    float* re = t_.spectra.data() + 2 * sizeOf(t_.paddedBins) * sizeOf(mic);
    kernels_->phaseTransform(packed, t_.array.frameLength, t_.lowBin, t_.bins, re,
                             re + t_.paddedBins);
    ++fed_;
}

void Localizer::endFrame(bool active) noexcept {
    if (!configured()) return;
    if (fed_ != t_.numMics) {
        fed_ = 0;
        peakCount_ = 0;
        return;
    }
    fed_ = 0;
    computeMap();
    computed_ = true;
    findPeaks();
    TrackerPeak found[MAX_LOCALIZER_SOURCES];
    for (std::int32_t i = 0; i < peakCount_; ++i) found[i] = {peaks_[i].unit, peaks_[i].power};
    tracker_.update(found, peakCount_, active);
    frames_ += 1;
    active_ = active;
}

void Localizer::computeMap() noexcept {
    const zkloc::LocalizerKernels& k = *kernels_;
    const std::size_t micStride = 2 * sizeOf(t_.paddedBins);
    // Groups two at a time (they are in order of decreasing reach): the
    // lag steps both need share each load of the table.
    float* const crossA = t_.cross.data();
    float* const crossB = crossA + micStride;
    auto crossOf = [&](const Group& group, float* cross) {
        k.crossSpectrum(t_.spectra.data(), micStride, t_.pairs.data() + 2 * sizeOf(group.firstPair),
                        group.pairs, t_.paddedBins, cross);
    };
    auto upsample = [&](const Group& group) {
        if (t_.upsampled)
            k.upsample(t_.sums.data() + group.sums, t_.taps.data(), group.fineStart,
                       2 * group.fineStart + 1, group.fineStride, t_.fineRows.data(),
                       t_.fine.data() + group.fine);
    };
    std::int32_t g = 0;
    for (; g + 1 < t_.groupCount; g += 2) {
        const Group& a = t_.groups[sizeOf(g)];
        const Group& b = t_.groups[sizeOf(g + 1)];
        crossOf(a, crossA);
        crossOf(b, crossB);
        float* centerA = t_.sums.data() + a.sums;
        k.lagSumsPair(crossA, crossB, t_.lagTable.data(), t_.paddedBins, b.reach, centerA,
                      t_.sums.data() + b.sums);
        if (a.reach > b.reach)
            k.lagSums(crossA, t_.lagTable.data(), t_.paddedBins, b.reach + 1, a.reach, centerA);
        upsample(a);
        upsample(b);
    }
    if (g < t_.groupCount) {
        const Group& a = t_.groups[sizeOf(g)];
        crossOf(a, crossA);
        k.lagSums(crossA, t_.lagTable.data(), t_.paddedBins, 0, a.reach, t_.sums.data() + a.sums);
        upsample(a);
    }

    // Group after group over the whole grid: each group's lag samples or
    // upsampled copy stays in cache while every direction reads it.
    const std::int32_t cells = t_.grid.size();
    float* map = t_.map.data();
    std::memset(map, 0, sizeof(float) * sizeOf(t_.paddedCells));
    const std::size_t stride = sizeOf(t_.paddedCells);
    for (std::int32_t g = 0; g < t_.groupCount; ++g) {
        const Group& group = t_.groups[sizeOf(g)];
        const float* a = t_.delays.data() + stride * sizeOf(group.a);
        const float* b = t_.delays.data() + stride * sizeOf(group.b);
        if (t_.upsampled)
            k.accumulateLinear(t_.fine.data() + group.fine, group.fineStride, a, b,
                               static_cast<float>(group.fineStart * UPSAMPLING), cells, map);
        else
            k.accumulateInterpolated(t_.sums.data() + group.sums, t_.taps.data(), a, b, cells, map);
    }
    const float scale = static_cast<float>(t_.normalisation);
    for (std::int32_t d = 0; d < cells; ++d) map[d] *= scale;
}

double Localizer::lagOf(const Group& g, const MicPosition& u) const noexcept {
    double x;
    if (t_.array.field == FieldModel::Near) {
        const MicPosition source = sum(t_.mics[0], along(u, t_.array.sourceDistance));
        const double lagMetres = SPEED_OF_SOUND * t_.lagStep;
        x = (norm(minus(source, t_.mics[sizeOf(g.a)])) -
             norm(minus(source, t_.mics[sizeOf(g.b)]))) /
            lagMetres;
    } else {
        x = -dot(g.baseline, u);
    }
    // Never past the samples the taps may read, whatever u is.
    const double limit = g.reach - REACH_MARGIN + 1;
    return x < -limit ? -limit : x > limit ? limit : x;
}

double Localizer::powerAt(const MicPosition& unit) const noexcept {
    if (!computed_) return 0.0;
    if (!finitePosition(unit)) return 0.0;
    const MicPosition u = unitOf(unit);
    double total = 0.0;
    for (std::int32_t g = 0; g < t_.groupCount; ++g) {
        const Group& group = t_.groups[sizeOf(g)];
        total +=
            zkloc::interpolateLag(t_.sums.data() + group.sums, t_.taps.data(), lagOf(group, u));
    }
    return total * t_.normalisation;
}

void Localizer::findPeaks() noexcept {
    peakCount_ = 0;
    const DirectionGrid& grid = t_.grid;
    const float* map = t_.map.data();
    std::int32_t* candidates = t_.candidates.data();
    std::int32_t found = 0;
    // Local maxima above zero; of equal neighbours the lower index counts.
    for (std::int32_t d = 0; d < grid.size(); ++d) {
        const float v = map[d];
        if (!(v > 0.0f)) continue;
        const std::int32_t* next = grid.neighbours(d);
        bool peak = true;
        for (std::int32_t j = 0; j < grid.neighbourCount(d) && peak; ++j) {
            const float w = map[next[j]];
            peak = w < v || (w == v && next[j] > d);
        }
        if (peak) candidates[found++] = d;
    }

    const double separation = radiansFromTypedDegrees(t_.settings.minSeparationDegrees);
    float first = 0.0f;
    while (peakCount_ < t_.settings.maxSources) {
        std::int32_t best = -1;
        for (std::int32_t i = 0; i < found; ++i)
            if (candidates[i] >= 0 && (best < 0 || map[candidates[i]] > map[candidates[best]]))
                best = i;
        if (best < 0) break;
        const std::int32_t cell = candidates[best];
        candidates[best] = -1;
        if (peakCount_ > 0 && map[cell] < t_.settings.minPeakRatio * first) break;
        bool apart = true;
        for (std::int32_t i = 0; i < peakCount_ && apart; ++i)
            apart = angleBetween(grid.unit(cell), grid.unit(peaks_[i].cell)) >= separation;
        if (!apart) continue;
        if (peakCount_ == 0) first = map[cell];
        peaks_[peakCount_++] = refine(cell);
    }
}

// Newton steps on quadratic fits to the interpolated power around the peak
// (on a line along the angle from its axis, elsewhere in the tangent plane):
// each fit uses a stencil as wide as the last step (from half a grid step
// down to 1/64), a step that lowers the power is not taken and halves the
// trust radius, and a fit that is no maximum moves uphill by the stencil's
// spacing. A plane's power is weakest in elevation near the plane (every
// lag there changes with the square of the elevation), so a peak found a
// few rings off it needs steps of several grid steps.
LocalizerPeak Localizer::refine(std::int32_t cell) const noexcept {
    constexpr int MAX_FITS = 6;
    const DirectionGrid& grid = t_.grid;
    const ArrayAxes& axes = grid.axes();
    const double step = grid.step();
    const double finest = step / 64.0;
    double spacing = step / 2.0;
    double trust = 4.0 * step;
    MicPosition u = grid.unit(cell);
    double best = powerAt(u);

    if (axes.shape == ArrayShape::Line) {
        double angle = cell * step;
        auto at = [&](double phi) {
            return sum(along(axes.first, std::cos(phi)), along(axes.second, std::sin(phi)));
        };
        for (int fit = 0; fit < MAX_FITS; ++fit) {
            const double below = powerAt(at(angle - spacing));
            const double above = powerAt(at(angle + spacing));
            const double curvature = below - 2.0 * best + above;
            double move = curvature < 0.0 ? spacing * (below - above) / (2.0 * curvature)
                                          : (above > below ? spacing : -spacing);
            if (std::fabs(move) > trust) move = move > 0.0 ? trust : -trust;
            const double tried = powerAt(at(angle + move));
            if (tried >= best) {
                angle += move;
                best = tried;
            } else {
                trust = std::fabs(move) / 2.0;
            }
            if (std::fabs(move) < finest && spacing <= finest) break;
            spacing = std::clamp(std::fabs(move), finest, step / 2.0);
        }
        u = at(std::clamp(angle, 0.0, PI));
    } else {
        for (int fit = 0; fit < MAX_FITS; ++fit) {
            const MicPosition reference =
                std::fabs(dot(u, axes.normal)) < 0.9 ? axes.normal : axes.first;
            const MicPosition t1 = unitOf(cross(reference, u));
            const MicPosition t2 = cross(u, t1);
            auto at = [&](double x, double y) {
                return unitOf(sum(u, sum(along(t1, x), along(t2, y))));
            };
            // Six points fix a quadratic: the centre, both neighbours along
            // each axis and one corner.
            const double east = powerAt(at(spacing, 0.0)), west = powerAt(at(-spacing, 0.0));
            const double north = powerAt(at(0.0, spacing)), south = powerAt(at(0.0, -spacing));
            const double corner = powerAt(at(spacing, spacing));
            const double h2 = spacing * spacing;
            const double gx = (east - west) / (2.0 * spacing);
            const double gy = (north - south) / (2.0 * spacing);
            const double hxx = (east - 2.0 * best + west) / h2;
            const double hyy = (north - 2.0 * best + south) / h2;
            // The corner less what the other terms give there.
            const double hxy = (corner - best - spacing * (gx + gy) - 0.5 * h2 * (hxx + hyy)) / h2;
            const double det = hxx * hyy - hxy * hxy;
            double dx = 0.0, dy = 0.0;
            if (hxx < 0.0 && det > 0.0) {
                dx = -(hyy * gx - hxy * gy) / det;
                dy = -(hxx * gy - hxy * gx) / det;
            } else {
                const double g = std::sqrt(gx * gx + gy * gy);
                if (g > 0.0) {
                    dx = spacing * gx / g;
                    dy = spacing * gy / g;
                }
            }
            double length = std::sqrt(dx * dx + dy * dy);
            if (length > trust) {
                dx *= trust / length;
                dy *= trust / length;
                length = trust;
            }
            const MicPosition moved = at(dx, dy);
            const double tried = powerAt(moved);
            if (tried >= best) {
                u = moved;
                best = tried;
            } else {
                trust = length / 2.0;
            }
            if (length < finest && spacing <= finest) break;
            spacing = std::clamp(length, finest, step / 2.0);
        }
        u = grid.fold(u);
    }

    LocalizerPeak peak;
    if (!finitePosition(u)) u = grid.unit(cell);
    peak.unit = u;
    peak.direction = directionOfUnit(u);
    peak.power = powerAt(u);
    peak.cell = cell;
    return peak;
}
