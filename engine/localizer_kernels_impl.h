// The loops of the localizer's frame step, written once for every
// instruction set. A unit includes this inside its anonymous namespace after
// defining `Vec`, a GCC vector of LANES floats; engine/localizer_kernels.cpp
// builds it for the baseline (four floats), engine/localizer_kernels_avx2.cpp
// for AVX2 with fused multiply-adds (eight). Rows of bins are multiples of
// LOCALIZER_LANES floats, so of LANES.

inline Vec loadVec(const float* p) noexcept {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeVec(float* p, Vec v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline Vec splat(float x) noexcept {
    Vec v;
    for (int i = 0; i < LANES; ++i) v[i] = x;
    return v;
}
inline float total(Vec v) noexcept {
    float s = 0.0f;
    for (int i = 0; i < LANES; ++i) s += v[i];
    return s;
}

// Largest power that counts; beyond it (and for NaN) a bin is not a number
// the transform can have made from finite samples.
constexpr double LARGEST_POWER = 1e300;
// A bin this far below the strongest of its band (200 dB) holds only
// rounding.
constexpr double WEAKEST_POWER = 1e-20;

// Where the band's bins are in a packed spectrum: those below N as (re, im)
// pairs from `pairs`, the bin at N (when the band reaches it) real.
struct BandBins {
    const double* pairs;
    std::int32_t count;  // bins below N
    bool hasLast;
    double last;
};

inline BandBins bandBins(const double* packed, std::int32_t n, std::int32_t lowBin,
                         std::int32_t bins) noexcept {
    const std::int32_t count = bins < n - lowBin ? bins : n - lowBin;
    const bool hasLast = count < bins;
    return {packed + 2 * lowBin - 1, count, hasLast, hasLast ? packed[2 * n - 1] : 0.0};
}

// Bins from .. to - 1 divided by their magnitudes; those at or below the
// floor power, or not finite, give 0.
inline void normalisePairs(const double* z, std::int32_t from, std::int32_t to, double floor,
                           float* re, float* im) noexcept {
    for (std::int32_t i = from; i < to; ++i) {
        const double x = z[2 * i], y = z[2 * i + 1];
        const double p = x * x + y * y;
        const bool counts = p > floor && p <= LARGEST_POWER;
        const double scale = 1.0 / std::sqrt(counts ? p : 1.0);
        re[i] = counts ? static_cast<float>(x * scale) : 0.0f;
        im[i] = counts ? static_cast<float>(y * scale) : 0.0f;
    }
}

// The band's strongest power from that of its bins below N; then the bin at
// N (real: its sign), and the floor below which bins do not count.
inline double withLastBin(const BandBins& band, double strongest) noexcept {
    const double p = band.last * band.last;
    return p <= LARGEST_POWER && p > strongest ? p : strongest;
}
inline void normaliseLast(const BandBins& band, double floor, float* re, float* im) noexcept {
    if (!band.hasLast) return;
    const double p = band.last * band.last;
    const bool counts = p > floor && p <= LARGEST_POWER;
    re[band.count] = counts ? (band.last > 0.0 ? 1.0f : -1.0f) : 0.0f;
    im[band.count] = 0.0f;
}

void phaseTransformImpl(const double* packed, std::int32_t n, std::int32_t lowBin,
                        std::int32_t bins, float* re, float* im) noexcept {
    const BandBins band = bandBins(packed, n, lowBin, bins);
    const double* z = band.pairs;
    // Non-negative doubles order as their bit patterns do, so the largest
    // power is an integer maximum (which vectorises); NaN and the infinities
    // lie above the limit and drop out.
    std::int64_t limit;
    std::memcpy(&limit, &LARGEST_POWER, sizeof limit);
    std::int64_t strongest = 0;
    for (std::int32_t i = 0; i < band.count; ++i) {
        const double p = z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1];
        std::int64_t bits;
        std::memcpy(&bits, &p, sizeof bits);
        bits = bits <= limit ? bits : 0;
        strongest = bits > strongest ? bits : strongest;
    }
    double top;
    std::memcpy(&top, &strongest, sizeof top);
    const double floor = withLastBin(band, top) * WEAKEST_POWER;
    normalisePairs(z, 0, band.count, floor, re, im);
    normaliseLast(band, floor, re, im);
}

// Four vectors of bins at a time keep eight sums in flight, so that the
// additions of one pair do not wait on those of the last.
void crossSpectrumImpl(const float* spectra, std::size_t micStride, const std::int32_t* pairs,
                       std::int32_t pairCount, std::int32_t bins, float* cross) noexcept {
    constexpr std::int32_t BLOCK = 4;
    std::int32_t k = 0;
    for (; k + BLOCK * LANES <= bins; k += BLOCK * LANES) {
        Vec re[BLOCK], im[BLOCK];
        for (int v = 0; v < BLOCK; ++v) re[v] = im[v] = splat(0.0f);
        for (std::int32_t p = 0; p < pairCount; ++p) {
            const float* a = spectra + micStride * static_cast<std::size_t>(pairs[2 * p]) + k;
            const float* b = spectra + micStride * static_cast<std::size_t>(pairs[2 * p + 1]) + k;
            for (int v = 0; v < BLOCK; ++v) {
                const Vec ar = loadVec(a + v * LANES), ai = loadVec(a + bins + v * LANES);
                const Vec br = loadVec(b + v * LANES), bi = loadVec(b + bins + v * LANES);
                re[v] += ar * br + ai * bi;
                im[v] += ai * br - ar * bi;
            }
        }
        for (int v = 0; v < BLOCK; ++v) {
            storeVec(cross + k + v * LANES, re[v]);
            storeVec(cross + bins + k + v * LANES, im[v]);
        }
    }
    for (; k < bins; k += LANES) {
        Vec re = splat(0.0f), im = splat(0.0f);
        for (std::int32_t p = 0; p < pairCount; ++p) {
            const float* a = spectra + micStride * static_cast<std::size_t>(pairs[2 * p]) + k;
            const float* b = spectra + micStride * static_cast<std::size_t>(pairs[2 * p + 1]) + k;
            const Vec ar = loadVec(a), ai = loadVec(a + bins);
            const Vec br = loadVec(b), bi = loadVec(b + bins);
            re += ar * br + ai * bi;
            im += ai * br - ar * bi;
        }
        storeVec(cross + k, re);
        storeVec(cross + bins + k, im);
    }
}

// Lag steps first .. last of one group, four at a time sharing the loads
// of the cross spectrum.
void lagSumsImpl(const float* cross, const float* table, std::int32_t bins, std::int32_t first,
                 std::int32_t last, float* center) noexcept {
    const float* re = cross;
    const float* im = cross + bins;
    const std::size_t row = 2 * static_cast<std::size_t>(bins);
    std::int32_t q = first;
    for (; q + 3 <= last; q += 4) {
        const float* t0 = table + row * static_cast<std::size_t>(q);
        const float* t1 = t0 + row;
        const float* t2 = t1 + row;
        const float* t3 = t2 + row;
        Vec a0 = splat(0.0f), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (std::int32_t k = 0; k < bins; k += LANES) {
            const Vec r = loadVec(re + k), i = loadVec(im + k);
            a0 += r * loadVec(t0 + k);
            b0 += i * loadVec(t0 + bins + k);
            a1 += r * loadVec(t1 + k);
            b1 += i * loadVec(t1 + bins + k);
            a2 += r * loadVec(t2 + k);
            b2 += i * loadVec(t2 + bins + k);
            a3 += r * loadVec(t3 + k);
            b3 += i * loadVec(t3 + bins + k);
        }
        const float a[4] = {total(a0), total(a1), total(a2), total(a3)};
        const float b[4] = {total(b0), total(b1), total(b2), total(b3)};
        for (int j = 0; j < 4; ++j) {
            center[q + j] = a[j] - b[j];
            center[-(q + j)] = a[j] + b[j];
        }
    }
    for (; q <= last; ++q) {
        const float* t = table + row * static_cast<std::size_t>(q);
        Vec a = splat(0.0f), b = a;
        for (std::int32_t k = 0; k < bins; k += LANES) {
            a += loadVec(re + k) * loadVec(t + k);
            b += loadVec(im + k) * loadVec(t + bins + k);
        }
        center[q] = total(a) - total(b);
        center[-q] = total(a) + total(b);
    }
}

// Lag steps 0 .. last of two groups, two at a time: each load of the
// table serves both groups.
void lagSumsPairImpl(const float* crossA, const float* crossB, const float* table,
                     std::int32_t bins, std::int32_t last, float* centerA,
                     float* centerB) noexcept {
    const std::size_t row = 2 * static_cast<std::size_t>(bins);
    std::int32_t q = 0;
    for (; q + 1 <= last; q += 2) {
        const float* t0 = table + row * static_cast<std::size_t>(q);
        const float* t1 = t0 + row;
        Vec a0 = splat(0.0f), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        for (std::int32_t k = 0; k < bins; k += LANES) {
            const Vec ra = loadVec(crossA + k), ia = loadVec(crossA + bins + k);
            const Vec rb = loadVec(crossB + k), ib = loadVec(crossB + bins + k);
            const Vec c0k = loadVec(t0 + k), s0k = loadVec(t0 + bins + k);
            const Vec c1k = loadVec(t1 + k), s1k = loadVec(t1 + bins + k);
            a0 += ra * c0k;
            b0 += ia * s0k;
            a1 += ra * c1k;
            b1 += ia * s1k;
            c0 += rb * c0k;
            d0 += ib * s0k;
            c1 += rb * c1k;
            d1 += ib * s1k;
        }
        const float a[2] = {total(a0), total(a1)}, b[2] = {total(b0), total(b1)};
        const float c[2] = {total(c0), total(c1)}, d[2] = {total(d0), total(d1)};
        for (int j = 0; j < 2; ++j) {
            centerA[q + j] = a[j] - b[j];
            centerA[-(q + j)] = a[j] + b[j];
            centerB[q + j] = c[j] - d[j];
            centerB[-(q + j)] = c[j] + d[j];
        }
    }
    if (q <= last) {
        lagSumsImpl(crossA, table, bins, q, last, centerA);
        lagSumsImpl(crossB, table, bins, q, last, centerB);
    }
}

// Row p (0 .. LOCALIZER_UPSAMPLING) of rows holds the values at lags
// -start + i + p / LOCALIZER_UPSAMPLING, i < count; out gets them by phase
// as (value, slope to the next value) pairs.
void upsampleImpl(const float* center, const float* taps, std::int32_t start, std::int32_t count,
                  std::size_t stride, float* rows, float* out) noexcept {
    constexpr std::int32_t rowStep = LOCALIZER_PHASES / LOCALIZER_UPSAMPLING;
    for (std::int32_t p = 0; p <= LOCALIZER_UPSAMPLING; ++p) {
        const float* w = taps + static_cast<std::size_t>(p * rowStep) * LOCALIZER_TAPS;
        const float* r = center - start - 3;
        float* o = rows + stride * static_cast<std::size_t>(p);
        std::int32_t i = 0;
        for (; i + LANES <= count; i += LANES) {
            Vec v = splat(0.0f);
            for (std::int32_t t = 0; t < LOCALIZER_TAPS; ++t) v += splat(w[t]) * loadVec(r + i + t);
            storeVec(o + i, v);
        }
        for (; i < count; ++i) {
            float v = 0.0f;
            for (std::int32_t t = 0; t < LOCALIZER_TAPS; ++t) v += w[t] * r[i + t];
            o[i] = v;
        }
    }
    for (std::int32_t p = 0; p < LOCALIZER_UPSAMPLING; ++p) {
        const float* here = rows + stride * static_cast<std::size_t>(p);
        const float* next = here + stride;
        float* o = out + 2 * stride * static_cast<std::size_t>(p);
        for (std::int32_t i = 0; i < count; ++i) {
            o[2 * i] = here[i];
            o[2 * i + 1] = next[i] - here[i];
        }
    }
}

void accumulateLinearImpl(const float* fine, std::size_t stride, const float* a, const float* b,
                          float offset, std::int32_t count, float* map) noexcept {
    constexpr float scale = static_cast<float>(LOCALIZER_UPSAMPLING);
    constexpr std::int32_t mask = LOCALIZER_UPSAMPLING - 1;
    constexpr int shift = __builtin_ctz(LOCALIZER_UPSAMPLING);
    for (std::int32_t d = 0; d < count; ++d) {
        const float y = (a[d] - b[d]) * scale + offset;
        const std::int32_t j = static_cast<std::int32_t>(y);
        const float f = y - static_cast<float>(j);
        const float* v = fine + 2 * (stride * static_cast<std::size_t>(j & mask) + (j >> shift));
        map[d] += v[0] + f * v[1];
    }
}

// Where the taps for a lag of x steps are: the first lag sample they
// multiply, the tap row of the fraction below it and the share of the next.
struct TapPlace {
    const float* samples;
    const float* row;
    float mix;
};

inline TapPlace tapPlace(const float* center, const float* taps, float x) noexcept {
    const float below = std::floor(x);
    const float scaled = (x - below) * static_cast<float>(LOCALIZER_PHASES);
    std::int32_t row = static_cast<std::int32_t>(scaled);
    if (row >= LOCALIZER_PHASES) row = LOCALIZER_PHASES - 1;
    return {center + static_cast<std::int32_t>(below) - 3,
            taps + static_cast<std::size_t>(row) * LOCALIZER_TAPS,
            scaled - static_cast<float>(row)};
}

void accumulateInterpolatedImpl(const float* center, const float* taps, const float* a,
                                const float* b, std::int32_t count, float* map) noexcept {
    for (std::int32_t d = 0; d < count; ++d) {
        const TapPlace at = tapPlace(center, taps, a[d] - b[d]);
        const float* lo = at.row;
        float v = 0.0f;
        for (std::int32_t t = 0; t < LOCALIZER_TAPS; ++t)
            v += (lo[t] + at.mix * (lo[t + LOCALIZER_TAPS] - lo[t])) * at.samples[t];
        map[d] += v;
    }
}

constexpr LocalizerKernels kernelTable() noexcept {
    return {phaseTransformImpl,        crossSpectrumImpl, lagSumsImpl,
            lagSumsPairImpl,           upsampleImpl,      accumulateLinearImpl,
            accumulateInterpolatedImpl};
}
