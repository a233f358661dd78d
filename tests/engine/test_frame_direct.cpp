// The block and frame path against a direct evaluation of the filter-and-sum
// output,
//     y(t) = (1/M) sum_i sum_{l<N} s_i[l] x_i(t - N - l),
// where s_i is the 2N-sample filter sequence in force at the frame step that
// produced y(t): the stored filter spectrum of an independent instance,
// designed for the DOA that frame should have used, transformed back.
//
// Each case drives a stream through the beamformer with a fresh DOA table in
// every block (every row a new direction, the other sources' columns and a
// guard row past the table holding directions that must never be used),
// and checks every output sample of every frame, or an even spread of them
// where M x N is large.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/test_frame_fixture.h"

namespace {

using frametest::Block;
using frametest::Engine;
using frametest::noiseSample;
using frametest::Settings;

constexpr std::uint64_t SIGNAL_SEED = 0x5EED0001;
constexpr std::uint64_t DOA_SEED = 0xD0A00002;
constexpr double GUARD_DEGREES = 77.0;  // past the table: must never steer
const double kUnwritten = std::numeric_limits<double>::quiet_NaN();

struct DirectCase {
    const char* name;
    std::int32_t numMics;
    std::int32_t fftLength;
    std::int32_t blockSize;
    std::int32_t frames;         // frames whose output is checked
    std::int32_t currentSource;  // DOA table column followed
    std::int32_t amplitudeProfile;
    std::int32_t fieldModel;
    double micDistance;
    bool bothLayouts;                    // also run the serial layout and require the same bits
    std::int32_t changeAfterBlock = -1;  // a block-length change after this block
    std::int32_t newBlockSize = 0;
};

void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name;
}

// Degrees in the DOA table of block b, row r, column c.
double tableDegrees(std::int32_t block, std::int32_t row, std::int32_t column) {
    return 70.0 * noiseSample(DOA_SEED, column, static_cast<std::int64_t>(block) * 4096 + row);
}

struct StreamRun {
    std::vector<double> output;           // the output stream
    std::vector<double> frameDoaDegrees;  // the direction each frame step should use
    bool sawRowPastTable = false;
};

StreamRun runStream(const DirectCase& c, bool serial) {
    Settings set;
    set.numMics = c.numMics;
    set.fftLength = c.fftLength;
    set.blockSize = c.blockSize;
    set.amplitudeProfile = c.amplitudeProfile;
    set.fieldModel = c.fieldModel;
    set.micDistance = c.micDistance;
    set.serial = serial;
    Engine e(set);
    e.source = c.currentSource;

    const std::int64_t n = c.fftLength;
    const std::int64_t total = (static_cast<std::int64_t>(c.frames) + 1) * n;

    StreamRun run;
    run.output.reserve(static_cast<std::size_t>(total + c.blockSize + c.newBlockSize));

    // The framing as the caller sees it: which DOA row each frame step reads.
    std::int32_t modelIndex = 0;
    std::int64_t framesDone = 0;
    double doaDegrees = 0.0;

    std::int64_t pos = 0;
    for (std::int32_t block = 0; pos < total; ++block) {
        // From here on the blocks are of the new length, and their tables
        // of its row count; the framing goes on.
        if (block == c.changeAfterBlock + 1 && c.changeAfterBlock >= 0) e.blockSize = c.newBlockSize;
        const std::int32_t b = e.blockSize;
        const std::int32_t rows = e.rows();
        Block blk = e.block();
        for (std::int32_t i = 0; i < c.numMics; ++i) {
            double* x = blk.mic(i);
            for (std::int32_t k = 0; k < b; ++k) x[k] = noiseSample(SIGNAL_SEED, i, pos + k);
        }
        std::vector<double> table(4 * static_cast<std::size_t>(rows + 1), GUARD_DEGREES);
        for (std::int32_t r = 0; r < rows; ++r)
            for (std::int32_t col = 0; col < 4; ++col)
                table[4 * static_cast<std::size_t>(r) + static_cast<std::size_t>(col)] =
                    tableDegrees(block, r, col);
        blk.setDoa(table);
        // A marker that no output sample of this stream takes: every one of
        // the block's output samples must be written.
        std::fill(blk.output().begin(), blk.output().end(), kUnwritten);

        e.process(blk);
        EXPECT_EQ(std::count_if(blk.output().begin(), blk.output().end(),
                                [](double y) { return std::isnan(y); }),
                  0)
            << "block " << block;
        run.output.insert(run.output.end(), blk.output().begin(), blk.output().end());

        // Frames completed in this block, in order.
        const std::int64_t completed = (pos + b) / n - framesDone;
        for (std::int64_t f = 0; f < completed; ++f) {
            if (modelIndex < rows)
                doaDegrees = table[4 * static_cast<std::size_t>(modelIndex) +
                                   static_cast<std::size_t>(c.currentSource - 1)];
            else
                run.sawRowPastTable = true;
            run.frameDoaDegrees.push_back(doaDegrees);
            if (++modelIndex >= rows) modelIndex = 0;
        }
        framesDone += completed;
        pos += b;
        EXPECT_EQ(e.bf.frameFill(), static_cast<std::int32_t>(pos % n));
        EXPECT_EQ(e.bf.frameIndex(), modelIndex);
    }
    return run;
}

class DirectEvaluation : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectEvaluation, OutputIsTheFilterAndSumOfTheTapsInForce) {
    const DirectCase& c = GetParam();
    const StreamRun run = runStream(c, false);
    if (c.changeAfterBlock >= 0) {
        EXPECT_TRUE(run.sawRowPastTable)
            << "the block-length change should leave frameIndex past the table";
    }

    // The reference filters, designed for each frame's direction.
    Settings set;
    set.numMics = c.numMics;
    set.fftLength = c.fftLength;
    set.blockSize = c.blockSize;
    set.amplitudeProfile = c.amplitudeProfile;
    set.fieldModel = c.fieldModel;
    set.micDistance = c.micDistance;
    Engine twin(set);

    const std::int64_t n = c.fftLength;
    const std::int64_t m = c.numMics;
    const std::size_t len = 2 * static_cast<std::size_t>(n);
    std::vector<double> taps;
    std::vector<double> window(static_cast<std::size_t>(m) * len);

    // Every sample where that stays cheap, else an even spread per frame.
    const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(n);
    const std::int64_t perFrame = work <= 3.0e7 ? n : std::min<std::int64_t>(n, 48);

    // The first frame's output time has no frame before it: zero.
    for (std::int64_t t = 0; t < n; ++t)
        ASSERT_EQ(run.output[static_cast<std::size_t>(t)], 0.0) << t;

    double maxDeviation = 0.0;
    double sumSquares = 0.0;
    std::int64_t checked = 0;
    const std::size_t frames =
        std::min(run.frameDoaDegrees.size(), static_cast<std::size_t>(c.frames));
    for (std::size_t j = 0; j < frames; ++j) {
        twin.bf.steer(radiansFromDegrees(run.frameDoaDegrees[j]));
        twin.filterTaps(taps);
        // The taps are zero from N on: that is what makes the second half of
        // the circular convolution the linear one.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t l = n; l < 2 * n; ++l)
                ASSERT_NEAR(taps[static_cast<std::size_t>(i) * len + static_cast<std::size_t>(l)],
                            0.0, 1e-13);

        // x_i at times jN - N .. jN + N - 1, the only ones this frame sees.
        const std::int64_t first = static_cast<std::int64_t>(j) * n - n;
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t k = 0; k < 2 * n; ++k)
                window[static_cast<std::size_t>(i) * len + static_cast<std::size_t>(k)] =
                    first + k < 0 ? 0.0 : noiseSample(SIGNAL_SEED, i, first + k);

        for (std::int64_t q = 0; q < perFrame; ++q) {
            const std::int64_t offset = perFrame == n ? q : (q * (n - 1)) / (perFrame - 1);
            const std::int64_t t = (static_cast<std::int64_t>(j) + 1) * n + offset;  // output time
            long double y = 0.0L;
            for (std::int64_t i = 0; i < m; ++i) {
                const double* s = taps.data() + static_cast<std::size_t>(i) * len;
                const double* x = window.data() + static_cast<std::size_t>(i) * len;
                // x_i(t - N - l) sits at window index t - N - l - first.
                const std::int64_t base = t - n - first;
                for (std::int64_t l = 0; l < n; ++l)
                    y += static_cast<long double>(s[l]) * x[base - l];
            }
            const double expected = static_cast<double>(y / static_cast<long double>(m));
            const double got = run.output[static_cast<std::size_t>(t)];
            const double deviation = std::fabs(got - expected);
            maxDeviation = std::max(maxDeviation, deviation);
            sumSquares += expected * expected;
            ++checked;
            ASSERT_LE(deviation, 1e-14) << "frame " << j << " offset " << offset << " expected "
                                        << expected << " got " << got;
        }
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(checked));
    // A silent or constant result would match only a broken reference.
    EXPECT_GT(rms, 1e-3);
    std::printf("[ figure   ] %s: %lld samples, output rms %.3g, max deviation %.3g\n", c.name,
                static_cast<long long>(checked), rms, maxDeviation);

    if (c.bothLayouts) {
        const StreamRun serial = runStream(c, true);
        ASSERT_EQ(serial.output.size(), run.output.size());
        EXPECT_EQ(std::memcmp(serial.output.data(), run.output.data(),
                              run.output.size() * sizeof(double)),
                  0)
            << "the serial and the parallel layout differ";
    }
}

// name, M, N, block, frames, source, profile, field, d, both layouts
const DirectCase kCases[] = {
    {"M1_N16_block16", 1, 16, 16, 12, 1, 1, 0, 0.05, true},
    {"M4_N16_block64_source3", 4, 16, 64, 16, 3, 1, 0, 0.05, true},
    {"M4_N16_block37_straddling", 4, 16, 37, 20, 2, 0, 0, 0.05, true},
    {"M4_N16_block5_shorter_than_frame", 4, 16, 5, 10, 1, 1, 0, 0.05, true},
    {"M4_N16_nearfield_block24", 4, 16, 24, 12, 4, 1, 1, 0.05, true},
    {"M4_N16_block47_then_20", 4, 16, 47, 12, 1, 0, 0, 0.05, true, 1, 20},
    {"M64_N16_block40", 64, 16, 40, 12, 1, 0, 0, 0.02, true},
    {"M500_N16_block48", 500, 16, 48, 8, 2, 1, 0, 0.01, true},
    {"M500_N256_block512", 500, 256, 512, 4, 2, 1, 0, 0.01, false},
    {"M1_N1024_block1024", 1, 1024, 1024, 4, 1, 1, 0, 0.05, true},
    {"M4_N1024_block2500", 4, 1024, 2500, 6, 1, 0, 0, 0.05, true},
    {"M64_N1024_block1024", 64, 1024, 1024, 4, 2, 1, 0, 0.02, false},
    {"M500_N1024_block700", 500, 1024, 700, 3, 1, 1, 0, 0.01, false},
    {"M300_N1024_block2048", 300, 1024, 2048, 4, 3, 0, 0, 0.01, false},
    {"M1_N8192_block8192", 1, 8192, 8192, 3, 1, 1, 0, 0.05, true},
    {"M4_N8192_block12289", 4, 8192, 12289, 3, 1, 0, 0, 0.05, true},
    {"M64_N8192_block16384", 64, 8192, 16384, 2, 1, 1, 0, 0.02, false},
    {"M500_N8192_block8192", 500, 8192, 8192, 2, 1, 0, 0, 0.01, false},
};

INSTANTIATE_TEST_SUITE_P(Frames, DirectEvaluation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DirectCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
