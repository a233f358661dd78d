// Construction leaves the steering filters designed for DOA 0 with the
// starting settings (4 microphones, N = 1024, d = 0.01 m, far field, sinc
// profile with Delta DOA 1 degree): every filter is the plain N/2 delay with
// microphone i's sinc weight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "beamformer/plugin.h"
#include "host/effect_base.h"
#include "tests/engine/test_steering_fixture.h"

namespace {

using namespace steering_test;

std::int32_t ZK_STDCALL streamCallback(ZKEffect*, std::int32_t code, HostArg a, HostArg) {
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? 2048 : 44100;
    return 0;
}

TEST(SteeringConstruction, FiltersAreDesignedForDoaZero) {
    PlugIn* p = asPlugIn(createEffect(streamCallback, 0, 0));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->numMics, 4);
    ASSERT_EQ(p->fftLength, 1024);
    ASSERT_EQ(p->currentDoa, 0.0);

    ArraySetup setup;
    setup.numMics = p->numMics;
    setup.fftLength = p->fftLength;
    setup.sampleRate = p->sampleRate;
    setup.micDistance = p->micDistance;
    setup.deltaDoa = p->deltaDoa;
    setup.fieldModel = p->fieldModel;
    setup.amplitudeProfile = p->amplitudeProfile;
    ASSERT_EQ(setup.amplitudeProfile, 1);

    const std::int32_t n = p->fftLength;
    const double fs = p->sampleRate;
    for (std::int32_t mic = 0; mic < p->numMics; ++mic) {
        SCOPED_TRACE(mic);
        const MicModel m = micModel(setup, mic, 0.0);
        const double* h = p->steeringFilters[mic];
        for (std::int32_t k = 0; k < n / 2; ++k) {
            const cplx bin = k == 0 ? cplx(h[0]) : cplx(h[4 * k - 1], h[4 * k]);  // 2N-point bin 2k
            const double rotation = (k % 2 == 0) ? 1.0 : -1.0;                  // the N/2 delay
            const double amplitude = modelAmplitude(setup, m, k * fs / n);
            ASSERT_NEAR(std::abs(bin - cplx(rotation * amplitude)), 0.0, 1e-12) << "k=" << k;
        }
        EXPECT_NEAR(h[2 * n - 1], -modelAmplitude(setup, m, fs / 2), 1e-12);
    }

    // And exactly what a design for DOA 0 on the same instance writes.
    std::vector<std::vector<double>> built;
    for (std::int32_t mic = 0; mic < p->numMics; ++mic)
        built.emplace_back(p->steeringFilters[mic], p->steeringFilters[mic] + 2 * n);
    designSteeringFilters(*p, 0.0);
    for (std::int32_t mic = 0; mic < p->numMics; ++mic)
        EXPECT_EQ(std::memcmp(built[static_cast<std::size_t>(mic)].data(), p->steeringFilters[mic],
                              sizeof(double) * 2 * static_cast<std::size_t>(n)),
                  0)
            << "mic " << mic;
    p->ops->Destroy(p, 1);
}

}  // namespace
