// A localizer allocates only while it is configured: its frames, attached to
// a beamformer, acquire and release nothing, and a configuration that runs
// out of memory at any of its allocations leaves the previous one working
// and nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/beamformer.h"
#include "engine/localizer.h"
#include "tests/alloc/interposer.h"
#include "tests/engine/test_arrays.h"
#include "tests/engine/test_frame_fixture.h"

namespace {

using arrays::circle;

// The result holds a bare pointer into p, so p must outlive it; a temporary vector would leave
// positions dangling.
BeamformerConfig arrayOf(const std::vector<MicPosition>& p, std::int32_t n) {
    BeamformerConfig c;
    c.numMics = static_cast<std::int32_t>(p.size());
    c.frameLength = n;
    c.sampleRate = 16000;
    c.positions = p.data();
    return c;
}

// Frames through the beamformer, whole and straddling blocks, with peaks,
// tracks and resets: a circle (upsampled map) and a line (interpolated map).
TEST(LocalizerAllocation, FramesAcquireNothing) {
    const std::vector<MicPosition> ring = circle(6, 0.05);
    std::vector<MicPosition> straight;
    for (int i = 0; i < 5; ++i) straight.push_back({0.03 * i, 0.0, 0.0});
    const std::vector<MicPosition>& line = straight;
    for (const std::vector<MicPosition>* p : {&ring, &line}) {
        const BeamformerConfig config = arrayOf(*p, 256);
        Beamformer bf;
        Localizer loc;
        ASSERT_EQ(bf.configure(config), STATUS_OK);
        LocalizerSettings settings;
        settings.maxSources = 4;
        settings.minPeakRatio = 0.0;
        settings.tracker.birthFrames = 1;
        ASSERT_EQ(loc.configure(config, settings), STATUS_OK);
        // Both objects are configured from the same config before they are attached, all ahead of
        // the window, because configuring does allocate.
        ASSERT_EQ(bf.attach(&loc), STATUS_OK);
        const std::int32_t m = config.numMics;
        std::vector<std::vector<double>> samples(m, std::vector<double>(700));
        std::vector<const double*> channels;
        for (std::int32_t i = 0; i < m; ++i) {
            for (std::int32_t t = 0; t < 700; ++t)
                samples[i][t] = 300.0 * frametest::noiseSample(4, i, t);
            channels.push_back(samples[i].data());
        }
        std::vector<double> out(700);
        // Both blocks read the same channel buffers: whole takes the first 256 samples, part all
        // 700, which is two frames and 188 samples over.
        BeamformerBlock whole, part;
        whole.channels = part.channels = channels.data();
        whole.length = 256;
        part.length = 700;

        alloc::Window window;
        // Blocks 2, 5, 8 and 11 are the long ones. After block 2, 188 samples wait for the next
        // frame; after block 5 it is 120 (2 * 188 - 256), so the reset at block 7 drops a partly
        // gathered frame.
        for (int b = 0; b < 12; ++b) {
            bf.process(b % 3 == 2 ? part : whole, out.data());
            if (b == 7) bf.reset();
        }
        EXPECT_EQ(window.allocations(), 0u);
        EXPECT_EQ(window.frees(), 0u);
        // Zero counts would also come from a localizer that was not running; these two checks rule
        // that out.
        EXPECT_GT(loc.frames(), 0);
        EXPECT_GT(loc.peakCount(), 0);
    }
}

TEST(LocalizerAllocation, AFailedConfigurationKeepsThePreviousOne) {
    const std::vector<MicPosition> first = circle(5, 0.04);
    const std::vector<MicPosition> second = circle(8, 0.046);
    const BeamformerConfig before = arrayOf(first, 128);
    const BeamformerConfig after = arrayOf(second, 256);
    Localizer loc;
    ASSERT_EQ(loc.configure(before, LocalizerSettings{}), STATUS_OK);
    const std::int32_t cells = loc.grid().size();
    // Twice the 128-sample frame length of before, the configuration that must still be in force
    // when this is used.
    std::vector<double> spectrum(256, 1.0);

    // The same loc goes through each round, so a failure must leave it fit for the next attempt.
    // If configuring took 12 allocations, rounds 1 to 12 would fail and round 13 would replace the
    // configuration and end the loop.
    for (std::uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        Status status = STATUS_OK;
        // Only blocks allocated during the attempt are tracked, so those loc already holds do not
        // count as left behind.
        const bool refused =
            alloc::refusedAttempt(k, [&] { status = loc.configure(after, LocalizerSettings{}); });
        if (!refused) {
            EXPECT_EQ(status, STATUS_OK);
            EXPECT_TRUE(loc.fits(after));
            break;
        }
        // The number of allocations is not measured beforehand, so this bound ends a loop that
        // keeps being refused.
        ASSERT_LT(k, 200u);
        EXPECT_EQ(status, STATUS_NO_MEMORY);
        EXPECT_TRUE(loc.fits(before));
        EXPECT_EQ(loc.grid().size(), cells);
        // And it still localizes.
        loc.beginFrame();
        // Each microphone gets the same spectrum, for which one peak is expected.
        for (std::int32_t i = 0; i < before.numMics; ++i) loc.addSpectrum(i, spectrum.data());
        loc.endFrame(true);
        EXPECT_EQ(loc.peakCount(), 1);
    }
}

}  // namespace
