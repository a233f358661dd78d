// The steering filter design runs from Process whenever the DOA changes, so
// it must not acquire memory, for any frame length. Checked twice: the
// engine called directly, the design on buffers a configuration built and a
// configured beamformer's steer() (everything they need is allocated before
// the counting window opens), and the shipped module through its "Update
// Beamforming" button, which does nothing but redesign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/beamformer.h"
#include "harness/zkhost.h"
#include "tests/alloc/interposer.h"
#include "tests/engine/test_steering_fixture.h"

namespace {

using namespace steering_test;

std::vector<std::int32_t> everyFrameLength() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 16; n <= 8192; n *= 2) lengths.push_back(n);
    return lengths;
}

TEST(DesignAllocation, DirectCallsAcquireNothingForEveryFrameLength) {
    for (std::int32_t n : everyFrameLength()) {
        for (std::int32_t field : {0, 1}) {
            for (std::int32_t profile : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "N " << n << " field " << field << " profile " << profile);
                ArraySetup setup;
                setup.numMics = 8;
                setup.fftLength = n;
                setup.fieldModel = field;
                setup.amplitudeProfile = profile;
                setup.deltaDoa = 20.0;
                setup.sourceDistance = 0.4;
                Bench bench(setup);
                Beamformer beamformer;
                ASSERT_EQ(beamformer.configure(setup.config()), STATUS_OK);
                const std::size_t length = 2 * static_cast<std::size_t>(n);
                for (double doa : {0.0, 0.7, -0.7}) {
                    // Poison the filters, so that the check below shows the
                    // design really ran inside the window.
                    for (std::int32_t mic = 0; mic < setup.numMics; ++mic)
                        std::fill(bench.filter(mic).begin(), bench.filter(mic).end(),
                                  std::numeric_limits<double>::quiet_NaN());
                    alloc::Window window;
                    bench.design(doa);
                    beamformer.steer(doa);
                    const std::uint64_t allocations = window.allocations();
                    const std::uint64_t frees = window.frees();
                    EXPECT_EQ(allocations, 0u) << "doa " << doa;
                    EXPECT_EQ(frees, 0u) << "doa " << doa;
                    for (std::int32_t mic = 0; mic < setup.numMics; ++mic)
                        for (double v : bench.filter(mic)) ASSERT_TRUE(std::isfinite(v)) << "mic " << mic;
                    // Bin 0 of microphone 0: its gain, 1 in either model.
                    EXPECT_NEAR(bench.grid(0, 0).real(), 1.0, 1e-12);
                    // The beamformer designed for this direction inside the
                    // window too: its filters are the bench's, to the bit.
                    for (std::int32_t mic = 0; mic < setup.numMics; ++mic)
                        EXPECT_EQ(std::memcmp(beamformer.filter(mic), bench.filter(mic).data(),
                                              sizeof(double) * length),
                                  0)
                            << "mic " << mic;
                }
            }
        }
    }
}

TEST(DesignAllocation, RedesignThroughTheModuleAcquiresNothing) {
    for (std::int32_t n : everyFrameLength()) {
        for (std::int32_t field : {0, 1}) {
            for (std::int32_t profile : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "N " << n << " field " << field << " profile " << profile);
                zkhost::HostConfig config;
                config.blockSize = 8192;
                zkhost::Instance inst(zkhost::defaultModule(), config);
                ASSERT_TRUE(inst.created());
                inst.setInt32(CtrlFftLength, n);
                ASSERT_EQ(inst.getInt32(CtrlFftLength).value, n);
                inst.setInt32(CtrlField, field);
                inst.setInt32(CtrlFrequencyAmplitude, profile);
                inst.setByte(CtrlUserDoaSwitch, 1);
                inst.setDouble(CtrlUserDoa, -37.0);
                inst.setInt32(CtrlNumMic, 6);

                alloc::Window window;
                inst.setInt32(CtrlUpdate, 0);
                inst.setDouble(CtrlDeltaDoa, 12.5);  // stores, announces, redesigns
                EXPECT_EQ(window.allocations(), 0u);
                EXPECT_EQ(window.frees(), 0u);
            }
        }
    }
}

}  // namespace
