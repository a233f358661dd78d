// Sizes and contents of the tables of a spec. Every trigonometric value is an
// entry of one quarter-wave sine table, read at a power-of-two stride and
// mirrored by the symmetries of sine and cosine; nothing here calls a sine or
// cosine except computeQuarterSine.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft_internal.h"

namespace zkfft {
namespace {

constexpr std::size_t roundUp64(std::size_t bytes) noexcept {
    return (bytes + 63) & ~std::size_t{63};
}

// Order from which the split tables take the fine-and-coarse form.
constexpr int TWO_LEVEL_SPLIT_ORDER = 18;
constexpr std::size_t SPLIT_FINE = 512;

struct TableSizes {
    std::size_t record = 0, bitReverse = 0, kernel = 0, block = 0, split = 0, stage = 0;
    std::size_t columnLanes = 0;  // behind the stage table
    std::size_t columnKernel[FFT_MAX_LEVELS] = {};
    std::size_t column[FFT_MAX_LEVELS] = {};
};

constexpr std::size_t kernelTableBytes(int log2L) noexcept {
    return ((std::size_t{1} << log2L) / 4 + 1) * 6 * sizeof(double);
}

// log2 of the length of the kernel table of a spec of order >= 7.
int kernelLog2Of(int order) noexcept {
    const EnginePlan plan = enginePlan(order - 1);
    return plan.blocked ? KERNEL_MAX_LOG2 : plan.rowKernelLog2;
}

TableSizes tableSizes(int order) noexcept {
    TableSizes t;
    t.record = roundUp64(sizeof(FftSpec));
    if (order < 6) return t;
    const std::size_t n = std::size_t{1} << order;
    t.split = order >= TWO_LEVEL_SPLIT_ORDER ? (SPLIT_FINE + n / 2048) * 2 * sizeof(double)
                                             : n / 4 * 2 * sizeof(double);
    if (order < 7) return t;
    const int k = order - 1;
    const std::size_t m = n / 2;
    const EnginePlan plan = enginePlan(k);
    t.bitReverse = (m / 4 + 1) * sizeof(std::int32_t);
    const int kernelLog2 = kernelLog2Of(order);
    t.kernel = kernelTableBytes(kernelLog2);
    t.stage = stageTableDoubles(kernelLog2) * sizeof(double);
    if (plan.blocked) t.block = 512 * 2 * sizeof(double);
    for (int l = 0; l < plan.levels; ++l) {
        t.columnKernel[l] = kernelTableBytes(plan.rowLog2[l]);
        t.column[l] = (std::size_t{1} << plan.log2N[l]) * 2 * sizeof(double);
    }
    if (order >= COLUMN_LANES_MIN_ORDER && order <= COLUMN_LANES_MAX_ORDER)
        t.columnLanes = t.column[0];
    return t;
}

// (cos 2 pi e / n, -sin 2 pi e / n) for 0 <= e < n from s[i] = sin(2 pi i / n),
// i = 0 .. n/4, stored at the given stride.
struct QuarterSine {
    const double* s;
    std::size_t stride;
    int log2Quarter;  // n/4 = 2^log2Quarter

    double at(std::size_t i) const noexcept { return s[i * stride]; }

    void twiddle(std::size_t e, double* out) const noexcept {
        const std::size_t quarter = std::size_t{1} << log2Quarter;
        const std::size_t r = e & (quarter - 1);
        const double sinR = at(r);
        const double cosR = at(quarter - r);
        double c = 0, sn = 0;
        switch ((e >> log2Quarter) & 3) {
            case 0:
                c = cosR;
                sn = sinR;
                break;
            case 1:
                c = -sinR;
                sn = cosR;
                break;
            case 2:
                c = -cosR;
                sn = -sinR;
                break;
            default:
                c = sinR;
                sn = -cosR;
                break;
        }
        out[0] = c;
        out[1] = -sn;
    }
};

// Entries q = 0 .. L/4 of (W_L^q, W_L^2q, W_L^3q).
void buildKernelTable(double* t, int log2L, const QuarterSine& qs, std::size_t n) noexcept {
    const std::size_t L = std::size_t{1} << log2L;
    const std::size_t d = n / L;
    for (std::size_t q = 0; q <= L / 4; ++q) {
        qs.twiddle(q * d, t + 6 * q);
        qs.twiddle(2 * q * d, t + 6 * q + 2);
        qs.twiddle(3 * q * d, t + 6 * q + 4);
    }
}

// The stage table (see stageTableDoubles) copied out of the kernel table kt
// of length 2^c.
void buildStageTable(double* st, const double* kt, int c) noexcept {
    const std::size_t L = std::size_t{1} << c;
    constexpr std::size_t LANE_Q[4] = {0, 2, 1, 3};
    for (std::size_t B = (c & 1) ? 8 : 16; 4 * B <= L; B *= 4) {
        const std::size_t stride = L / (4 * B);
        for (std::size_t q0 = 0; q0 < B; q0 += 4) {
            for (std::size_t f = 0; f < 3; ++f) {
                for (std::size_t lane = 0; lane < 4; ++lane) {
                    const double* w = kt + 6 * (q0 + LANE_Q[lane]) * stride + 2 * f;
                    st[8 * f + lane] = w[0];
                    st[8 * f + 4 + lane] = w[1];
                }
            }
            st += 24;
        }
    }
}

struct ByteReversal {
    unsigned char v[256] = {};
    constexpr ByteReversal() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            v[i] = static_cast<unsigned char>(r);
        }
    }
};
constexpr ByteReversal BYTE_REVERSAL{};

// v with its low `bits` bits reversed (bits <= 32).
constexpr std::size_t reverseBits(std::size_t v, int bits) noexcept {
    const std::uint32_t x = static_cast<std::uint32_t>(v);
    const std::uint32_t r = std::uint32_t{BYTE_REVERSAL.v[x & 255]} << 24 |
                            std::uint32_t{BYTE_REVERSAL.v[(x >> 8) & 255]} << 16 |
                            std::uint32_t{BYTE_REVERSAL.v[(x >> 16) & 255]} << 8 |
                            BYTE_REVERSAL.v[x >> 24];
    return bits == 0 ? 0 : r >> (32 - bits);
}

// Pairs (i, rev(i)) with i < rev(i) in increasing i, a 0, the fixed points
// i >= 1 in decreasing order, a closing 0; i runs over the k - 2 middle bits.
void buildBitReverseTable(std::int32_t* t, int k) noexcept {
    const int bits = k - 2;
    const std::size_t count = std::size_t{1} << bits;
    std::size_t p = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t r = reverseBits(i, bits);
        if (i < r) {
            t[p++] = static_cast<std::int32_t>(i);
            t[p++] = static_cast<std::int32_t>(r);
        }
    }
    t[p++] = 0;
    for (std::size_t i = count - 1; i >= 1; --i) {
        if (reverseBits(i, bits) == i) t[p++] = static_cast<std::int32_t>(i);
    }
    t[p++] = 0;
}

// For a level of length N = R * P: per group of four columns, per row b, the
// four W_N^(rev_T(b) * (c0 + j)).
void buildColumnTable(double* t, int log2N, int log2R, const QuarterSine& qs,
                      std::size_t n) noexcept {
    const std::size_t N = std::size_t{1} << log2N;
    const std::size_t R = std::size_t{1} << log2R;
    const std::size_t P = N / R;
    const std::size_t d = n / N;
    // Row by row, so that the sine table is read at one stride per row;
    // rev_T(b) * (c0 + j) < N needs no reduction. Each group of four is one
    // 64-byte line of the table.
    for (std::size_t b = 0; b < R; ++b) {
        const std::size_t e = reverseBits(b, log2R) * d;
        double* row = t + 8 * b;
        for (std::size_t c0 = 0; c0 < P; c0 += 4, row += 8 * R) {
            for (std::size_t j = 0; j < 4; ++j) qs.twiddle(e * (c0 + j), row + 2 * j);
        }
    }
}

// columnTwiddles[0] copied with each row's four factors (c0 + j, as
// (cos, -sin)) regrouped as real parts, then imaginary parts, j in the lane
// order 0, 2, 1, 3.
void buildColumnLaneTable(double* lanes, const double* column, std::size_t values) noexcept {
    constexpr std::size_t LANE_J[4] = {0, 2, 1, 3};
    for (std::size_t v = 0; v < values; v += 4, lanes += 8, column += 8) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = column[2 * LANE_J[lane]];
            lanes[4 + lane] = column[2 * LANE_J[lane] + 1];
        }
    }
}

void buildSplitTables(double* fwd, double* inv, int order, const QuarterSine& qs) noexcept {
    const std::size_t n = std::size_t{1} << order;
    if (order >= TWO_LEVEL_SPLIT_ORDER) {
        // Fine steps W_n^l, l < 512, then coarse steps W_n^(512 j); the
        // same factors serve both directions.
        double* t = fwd;
        for (std::size_t l = 0; l < SPLIT_FINE; ++l, t += 2) qs.twiddle(l, t);
        for (std::size_t j = 0; j < n / 2048; ++j, t += 2) qs.twiddle(SPLIT_FINE * j, t);
        std::memcpy(inv, fwd, (SPLIT_FINE + n / 2048) * 2 * sizeof(double));
        return;
    }
    const std::size_t quarter = n / 4;
    for (std::size_t k = 0; k < quarter; ++k) {
        const double c = qs.at(quarter - k);
        const double s = qs.at(k);
        fwd[2 * k] = 0.5 * c;
        fwd[2 * k + 1] = 0.5 - 0.5 * s;
        inv[2 * k] = c;
        inv[2 * k + 1] = -s;
    }
}

}  // namespace

FftSizes fftSizes(int order) noexcept {
    FftSizes sizes;
    const TableSizes t = tableSizes(order);
    // Summed in 64 bits so that a block too large for a 32-bit address space
    // is recognised instead of wrapping.
    std::uint64_t total = roundUp64(t.record) + roundUp64(t.bitReverse) + roundUp64(t.kernel) +
                          roundUp64(t.block) + 2 * std::uint64_t{roundUp64(t.split)} +
                          roundUp64(t.stage) + roundUp64(t.columnLanes);
    for (int l = 0; l < FFT_MAX_LEVELS; ++l)
        total += roundUp64(t.columnKernel[l]) + roundUp64(t.column[l]);
    sizes.fits = total <= static_cast<std::uint64_t>(SIZE_MAX / 2);
    sizes.specBytes = static_cast<std::size_t>(total);
    if (order >= 11) sizes.tempBytes = ((std::size_t{1} << order) / 4 + 1) * sizeof(double);
    if (order >= 7) {
        const EnginePlan plan = enginePlan(order - 1);
        int maxRowLog2 = 0;
        for (int l = 0; l < plan.levels; ++l)
            maxRowLog2 = plan.rowLog2[l] > maxRowLog2 ? plan.rowLog2[l] : maxRowLog2;
        // Four columns of R complex values.
        if (maxRowLog2 > 0) sizes.workBytes = static_cast<std::int32_t>(64 << maxRowLog2);
    }
    return sizes;
}

void computeQuarterSine(int order, double* s) noexcept {
    const std::size_t n = std::size_t{1} << order;
    const double step = 6.283185307179586 / static_cast<double>(n);
    const std::size_t quarter = n / 4;
    for (std::size_t i = 0; i <= quarter; ++i) {
        if (i <= n / 8) {
            const double angle = static_cast<double>(i) * step;
            s[i] = std::sin(angle);
        } else {
            const double angle = static_cast<double>(quarter - i) * step;
            s[i] = std::cos(angle);
        }
    }
}

void buildFftTables(FftSpec* spec, const double* sine, std::size_t stride) noexcept {
    const int order = spec->order;
    const TableSizes t = tableSizes(order);
    const std::size_t n = std::size_t{1} << order;
    const QuarterSine qs{sine, stride, order - 2};
    auto* base = reinterpret_cast<unsigned char*>(spec);
    std::size_t offset = roundUp64(t.record);
    auto take = [&](std::size_t bytes) noexcept {
        unsigned char* p = base + offset;
        offset += roundUp64(bytes);
        return p;
    };

    if (order >= 7) {
        const int k = order - 1;
        const EnginePlan plan = enginePlan(k);
        auto* bitReverse = reinterpret_cast<std::int32_t*>(take(t.bitReverse));
        buildBitReverseTable(bitReverse, k);
        spec->bitReverseTable = bitReverse;

        auto* kernel = reinterpret_cast<double*>(take(t.kernel));
        buildKernelTable(kernel, plan.blocked ? KERNEL_MAX_LOG2 : plan.rowKernelLog2, qs, n);
        spec->kernelTwiddles = kernel;

        if (plan.blocked) {
            auto* block = reinterpret_cast<double*>(take(t.block));
            for (std::size_t q = 0; q < 512; ++q) qs.twiddle(q * (n / 2048), block + 2 * q);
            spec->blockTwiddles = block;
        }
        for (int l = 0; l < plan.levels; ++l) {
            auto* columnKernel = reinterpret_cast<double*>(take(t.columnKernel[l]));
            buildKernelTable(columnKernel, plan.rowLog2[l], qs, n);
            spec->columnKernelTwiddles[l] = columnKernel;
            auto* column = reinterpret_cast<double*>(take(t.column[l]));
            buildColumnTable(column, plan.log2N[l], plan.rowLog2[l], qs, n);
            spec->columnTwiddles[l] = column;
        }
    }
    if (order >= 6) {
        auto* fwd = reinterpret_cast<double*>(take(t.split));
        auto* inv = reinterpret_cast<double*>(take(t.split));
        buildSplitTables(fwd, inv, order, qs);
        spec->splitForwardTable = fwd;
        spec->splitInverseTable = inv;
    }
    if (t.stage > 0) {
        auto* stage = reinterpret_cast<double*>(take(t.stage));
        buildStageTable(stage, spec->kernelTwiddles, kernelLog2Of(order));
        spec->stageTwiddles = stage;
    }
    if (t.columnLanes > 0) {
        // Right behind the stage table, whose size is a multiple of 64 bytes.
        auto* lanes = reinterpret_cast<double*>(take(t.columnLanes));
        buildColumnLaneTable(lanes, spec->columnTwiddles[0], t.columnLanes / (2 * sizeof(double)));
    }
    spec->workBytes = fftSizes(order).workBytes;
}

}  // namespace zkfft
