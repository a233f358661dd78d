// Accuracy of the real transforms at every order and scaling: RMS relative
// error against a high-precision reference, held against FFTW's own error on
// the same input (where FFTW is available) and against the O(eps log n) bound.
//
// FftAccuracy runs orders 0..20 on every instruction set the processor
// offers; FftAccuracyLong the longer orders on the one a spec chooses, as its
// own ctest entry (dsp_tests_long).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "tests/dsp/test_fft_oracle.h"

namespace {

using namespace fftref;

// Highest order of the long run: every order on 64 bits; on a 32-bit address
// space, the longest whose spec, data and long-double reference fit together;
// under AddressSanitizer, which triples the time, the orders whose lengths
// still reach every structure the longer ones are made of (two decomposition
// levels, the largest row count, the two-level split tables).
#if defined(_WIN32) && !defined(_WIN64)
constexpr int LONG_MAX_ORDER = 24;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int LONG_MAX_ORDER = 25;
#else
constexpr int LONG_MAX_ORDER = FFT_MAX_ORDER;
#endif
constexpr int SHORT_MAX_ORDER = 20;
// The long run keeps its time to a couple of minutes: the structured inputs
// up to this order, and every scaling up to the next one; above, the random
// inputs at the beamformer's scaling.
constexpr int STRUCTURED_MAX_ORDER = 22;
constexpr int ALL_SCALINGS_MAX_ORDER = 25;

constexpr double EPS = 2.220446049250313e-16;
// Errors below this are rounding noise on inputs that both transforms compute
// almost exactly (an FFTW error of 0 must not demand 0 of ours).
constexpr double FLOOR = EPS / 16;

constexpr std::int32_t ALL_SCALINGS[] = {FFT_SCALE_FORWARD, FFT_SCALE_INVERSE, FFT_SCALE_SQRT_BOTH,
                                         FFT_SCALE_NONE};

enum class Input {
    ForwardRandom,
    ForwardImpulse,
    ForwardOnes,
    InverseRandom,
    InverseBin,
    InverseFlat
};

constexpr Input ALL_INPUTS[] = {Input::ForwardRandom, Input::ForwardImpulse, Input::ForwardOnes,
                                Input::InverseRandom, Input::InverseBin,     Input::InverseFlat};
constexpr Input STRUCTURED_INPUTS[] = {Input::ForwardImpulse, Input::ForwardOnes, Input::InverseBin,
                                       Input::InverseFlat};

const char* inputName(Input in) {
    switch (in) {
        case Input::ForwardRandom:
            return "fwd random";
        case Input::ForwardImpulse:
            return "fwd impulse";
        case Input::ForwardOnes:
            return "fwd ones";
        case Input::InverseRandom:
            return "inv random";
        case Input::InverseBin:
            return "inv one bin";
        default:
            return "inv flat";
    }
}

bool isForward(Input in) {
    return in == Input::ForwardRandom || in == Input::ForwardImpulse || in == Input::ForwardOnes;
}

// An input of n values (samples for a forward, a packed spectrum for an
// inverse transform) and its exact transform: the half spectrum (n + 2
// values) or the n samples.
struct Case {
    Input input;
    Doubles data;
    LongDoubles ref;
};

Case makeCase(Input in, int order) {
    const std::size_t n = std::size_t{1} << order;
    Case c{in, {}, {}};
    switch (in) {
        case Input::ForwardRandom:
            c.data = randomReals(n, 1000 + static_cast<std::uint64_t>(order));
            c.ref = refForward(c.data.data(), n);
            break;
        case Input::ForwardImpulse: {
            // An impulse at an odd position visits every twiddle factor:
            // X[k] = e^(-2 pi i p k / n).
            const std::size_t p = n > 2 ? n / 3 | 1 : n - 1;
            const Turns turns(n);
            c.data.assign(n, 0.0);
            c.data[p] = 1.0;
            c.ref.assign(n + 2, 0);
            for (std::size_t k = 0; k <= n / 2; ++k) {
                auto [cs, sn] = turns(p * k);
                c.ref[2 * k] = cs;
                c.ref[2 * k + 1] = -sn;
            }
            break;
        }
        case Input::ForwardOnes:
            c.data.assign(n, 1.0);
            c.ref.assign(n + 2, 0);
            c.ref[0] = static_cast<LD>(n);
            break;
        case Input::InverseRandom:
            c.data = randomReals(n, 2000 + static_cast<std::uint64_t>(order));
            c.ref = refInverse(c.data.data(), n);
            break;
        case Input::InverseBin: {
            // Re X[f] = 1: x[j] = 2 cos(2 pi f j / n) (cos alone at f = 0, n/2).
            const std::size_t f = n >= 8 ? n / 8 + 1 : n / 2;
            const Turns turns(n);
            c.data.assign(n, 0.0);
            c.data[f == 0 ? 0 : (2 * f == n ? n - 1 : 2 * f - 1)] = 1.0;
            c.ref.resize(n);
            const LD weight = (f == 0 || 2 * f == n) ? 1 : 2;
            for (std::size_t j = 0; j < n; ++j) c.ref[j] = weight * turns(f * j).first;
            break;
        }
        case Input::InverseFlat:
            // X[k] = 1 for every k: x = n at j = 0, zero elsewhere.
            c.data.assign(n, 0.0);
            c.data[0] = 1.0;
            for (std::size_t k = 1; k < n / 2; ++k) c.data[2 * k - 1] = 1.0;
            if (n > 1) c.data[n - 1] = 1.0;
            c.ref.assign(n, 0);
            c.ref[0] = static_cast<LD>(n);
            break;
    }
    return c;
}

double errorAgainst(const Case& c, const double* result, LD scale) {
    const std::size_t n = c.data.size();
    return isForward(c.input) ? rmsRelSpectrum(result, c.ref, n, scale)
                              : rmsRel(result, c.ref, n, scale);
}

// The scale factor a spec applies in the direction of an input.
double scaleOf(Input in, const FftSpec* spec) {
    const bool scaled = isForward(in) ? spec->scaleForward == 1 : spec->scaleInverse == 1;
    return scaled ? spec->scaleFactor : 1.0;
}

// Ours on one spec: the forward transform out of place, the inverse in place
// (the calls the beamformer makes).
void runOurs(Input in, const Doubles& data, const FftSpec* spec, Doubles& out) {
    if (isForward(in)) {
        ASSERT_EQ(FftForwardToPacked(data.data(), out.data(), spec, nullptr), STATUS_OK);
    } else {
        std::copy(data.begin(), data.end(), out.begin());
        ASSERT_EQ(FftInverseFromPackedInPlace(out.data(), spec, nullptr), STATUS_OK);
    }
}

// FFTW's unscaled result on an input (empty without FFTW).
Doubles fftwResult(Input in, const Doubles& data) {
#if ZK_HAVE_FFTW
    const std::size_t n = data.size();
    return isForward(in) ? fftwForward(data.data(), n) : fftwInverse(data.data(), n);
#else
    (void)in;
    (void)data;
    return {};
#endif
}

// The error of FFTW's result when scaled the way a caller of FFTW scales it
// (times the factor, rounded), or -1 without FFTW. measure(result, scale)
// measures a result against the reference times scale; a power of two
// scales result and reference exactly alike.
template <class Measure>
double fftwScaledError(const Doubles& fftw, double scale, const Measure& measure) {
    if (fftw.empty()) return -1;
    int exponent = 0;
    if (std::frexp(scale, &exponent) == 0.5) return measure(fftw.data(), 1.0L);
    Doubles scaled(fftw);
    for (double& v : scaled) v *= scale;
    return measure(scaled.data(), scale);
}

// One measurement: ours against the bounds, and a line for the log.
struct Tally {
    double worst = 0, worstFftw = 0, worstRatio = 0;

    void check(double err, double fftwErr, int order, const char* what, std::int32_t scaling,
               std::int32_t isa) {
        SCOPED_TRACE(testing::Message() << "order " << order << ", " << what << ", scaling "
                                        << scaling << ", isa " << isa);
        EXPECT_LE(err, EPS * std::max(1, order));
        if (fftwErr >= 0) {
            EXPECT_LE(err, 2 * fftwErr + FLOOR) << "FFTW's error " << fftwErr;
            if (fftwErr > 0) worstRatio = std::max(worstRatio, err / fftwErr);
        }
        worst = std::max(worst, err);
        worstFftw = std::max(worstFftw, fftwErr);
    }
    void print(int order, const char* what) const {
#if ZK_HAVE_FFTW
        std::printf("  order %2d %-12s ours %.3e  fftw %.3e  worst ratio %.2f\n", order, what,
                    worst, worstFftw, worstRatio);
#else
        std::printf("  order %2d %-12s ours %.3e  (bound %.3e)\n", order, what, worst,
                    EPS * std::max(1, order));
#endif
    }
};

std::vector<zkfft::FftIsa> availableIsas() {
    std::vector<zkfft::FftIsa> isas{zkfft::FFT_ISA_BASELINE};
    if (zkfft::isaAvailable(zkfft::FFT_ISA_AVX2_FMA)) isas.push_back(zkfft::FFT_ISA_AVX2_FMA);
    return isas;
}

FftSpec* createSpec(int order, std::int32_t scaling) {
    FftSpec* spec = nullptr;
    EXPECT_EQ(FftSpecCreate(&spec, order, scaling, 0), STATUS_OK) << "order " << order;
    std::int32_t size = -1;
    EXPECT_EQ(FftWorkBufferSize(spec, &size), STATUS_OK);
    EXPECT_EQ(size, EXPECTED_WORK_SIZE[order]) << "order " << order;
    return spec;
}

// Short orders: every input, every scaling, every instruction set.
void checkShortOrder(int order) {
    const std::size_t n = std::size_t{1} << order;
    for (const Input in : ALL_INPUTS) {
        const Case c = makeCase(in, order);
        const Doubles fftw = fftwResult(in, c.data);
        Doubles out(n);
        Tally tally;
        for (const std::int32_t scaling : ALL_SCALINGS) {
            FftSpec* spec = createSpec(order, scaling);
            ASSERT_NE(spec, nullptr);
            const double scale = scaleOf(in, spec);
            const double fftwErr = fftwScaledError(
                fftw, scale, [&](const double* r, LD s) { return errorAgainst(c, r, s); });
            for (const zkfft::FftIsa isa : availableIsas()) {
                ASSERT_TRUE(zkfft::setSpecIsa(spec, isa));
                runOurs(in, c.data, spec, out);
                tally.check(errorAgainst(c, out.data(), scale), fftwErr, order, inputName(in),
                            scaling, isa);
            }
            FftSpecFree(spec);
        }
        tally.print(order, inputName(in));
    }
}

// Long orders, with one long-double transform per order: the forward
// reference R of random samples x. The inverse takes R rounded to double as
// its input X; its exact inverse is n x plus the inverse of the residue
// X - R, which is some 16 orders of magnitude below the result and so needs
// no more than double precision (FFTW's, or the long-double FFT without it).
// One spec per scaling serves every input; the structured inputs run at the
// beamformer's scaling.
void checkLongOrder(int order) {
    const std::size_t n = std::size_t{1} << order;
    const Doubles x = randomReals(n, 3000 + static_cast<std::uint64_t>(order));
    const Spectrum R = refForward(x.data(), n);
    Doubles X;
    {
        std::vector<double> half(n + 2);
        for (std::size_t i = 0; i < n + 2; ++i) half[i] = static_cast<double>(R[i]);
        X = packedFromHalf(half.data(), n);
    }
    Doubles correction(n);
    {
        // The residue X - R, element by element in the packed layout.
        Doubles residue(n);
        residue[0] = static_cast<double>(X[0] - R[0]);
        for (std::size_t k = 1; k < n / 2; ++k) {
            residue[2 * k - 1] = static_cast<double>(X[2 * k - 1] - R[2 * k]);
            residue[2 * k] = static_cast<double>(X[2 * k] - R[2 * k + 1]);
        }
        residue[n - 1] = static_cast<double>(X[n - 1] - R[n]);
#if ZK_HAVE_FFTW
        correction = fftwInverse(residue.data(), n);
#else
        const LongDoubles c = refInverse(residue.data(), n);
        for (std::size_t j = 0; j < n; ++j) correction[j] = static_cast<double>(c[j]);
#endif
    }
    const LD nLd = static_cast<LD>(n);
    auto inverseRef = [&](std::size_t j) { return nLd * x[j] + correction[j]; };
    auto forwardError = [&](const double* r, LD scale) { return rmsRelSpectrum(r, R, n, scale); };
    auto inverseError = [&](const double* r, LD scale) {
        return rmsRelOf(r, n, inverseRef, scale);
    };

    std::vector<std::int32_t> scalings{FFT_SCALE_INVERSE};
    if (order <= ALL_SCALINGS_MAX_ORDER)
        scalings.assign(std::begin(ALL_SCALINGS), std::end(ALL_SCALINGS));

    // FFTW's errors for the scale factors a spec can apply: 1, 1/n, 1/sqrt n
    // (its results are large, so they are measured up front and released).
    // A power of two gives the unscaled error again, and 1/sqrt n is used only
    // where every scaling runs.
    const double scales[3] = {1.0, std::ldexp(1.0, -order),
                              1.0 / std::sqrt(static_cast<double>(n))};
    const bool oddSqrt = order % 2 == 1 && order <= ALL_SCALINGS_MAX_ORDER;
    double fftwForwardErr[3], fftwInverseErr[3];
    {
        const Doubles f = fftwResult(Input::ForwardRandom, x);
        fftwForwardErr[0] = fftwForwardErr[1] = fftwForwardErr[2] =
            fftwScaledError(f, 1.0, forwardError);
        if (oddSqrt) fftwForwardErr[2] = fftwScaledError(f, scales[2], forwardError);
    }
    {
        const Doubles f = fftwResult(Input::InverseRandom, X);
        fftwInverseErr[0] = fftwInverseErr[1] = fftwInverseErr[2] =
            fftwScaledError(f, 1.0, inverseError);
        if (oddSqrt) fftwInverseErr[2] = fftwScaledError(f, scales[2], inverseError);
    }
    auto fftwErrFor = [&](const double* errs, double scale) {
        for (int i = 0; i < 3; ++i) {
            if (scales[i] == scale) return errs[i];
        }
        ADD_FAILURE() << "unexpected scale factor " << scale;
        return -1.0;
    };

    std::vector<Case> structured;
    std::vector<Doubles> fftwStructured;
    if (order <= STRUCTURED_MAX_ORDER) {
        for (const Input in : STRUCTURED_INPUTS) {
            structured.push_back(makeCase(in, order));
            fftwStructured.push_back(fftwResult(in, structured.back().data));
        }
    }

    Doubles out(n);
    Tally forwardTally, inverseTally;
    std::vector<Tally> structuredTally(structured.size());
    for (const std::int32_t scaling : scalings) {
        FftSpec* spec = createSpec(order, scaling);
        ASSERT_NE(spec, nullptr);
        const std::int32_t isa = spec->engineIsa;
        const double sf = scaleOf(Input::ForwardRandom, spec);
        const double si = scaleOf(Input::InverseRandom, spec);

        runOurs(Input::ForwardRandom, x, spec, out);
        forwardTally.check(forwardError(out.data(), sf), fftwErrFor(fftwForwardErr, sf), order,
                           "fwd random", scaling, isa);
        runOurs(Input::InverseRandom, X, spec, out);
        inverseTally.check(inverseError(out.data(), si), fftwErrFor(fftwInverseErr, si), order,
                           "inv random", scaling, isa);

        if (scaling == FFT_SCALE_INVERSE) {
            for (std::size_t i = 0; i < structured.size(); ++i) {
                const Case& c = structured[i];
                const double scale = scaleOf(c.input, spec);
                runOurs(c.input, c.data, spec, out);
                structuredTally[i].check(
                    errorAgainst(c, out.data(), scale),
                    fftwScaledError(fftwStructured[i], scale,
                                    [&](const double* r, LD s) { return errorAgainst(c, r, s); }),
                    order, inputName(c.input), scaling, isa);
            }
        }
        FftSpecFree(spec);
    }
    forwardTally.print(order, "fwd random");
    inverseTally.print(order, "inv random");
    for (std::size_t i = 0; i < structured.size(); ++i)
        structuredTally[i].print(order, inputName(structured[i].input));
}

TEST(FftAccuracy, EveryShortOrderAndScaling) {
    for (int order = 0; order <= SHORT_MAX_ORDER; ++order) checkShortOrder(order);
}

TEST(FftAccuracyLong, EveryLongOrderAndScaling) {
    for (int order = SHORT_MAX_ORDER + 1; order <= LONG_MAX_ORDER; ++order) checkLongOrder(order);
}

}  // namespace
