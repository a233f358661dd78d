// Construction leaves the steering filters designed for DOA 0 with the
// starting settings (4 microphones, N = 1024, d = 0.01 m, far field, sinc
// profile with Delta DOA 1 degree): every filter is the plain N/2 delay with
// microphone i's sinc weight.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "beamformer/plugin.h"
#include "host/effect_base.h"

namespace {

using cplx = std::complex<double>;

std::int32_t ZK_STDCALL streamCallback(ZKEffect*, std::int32_t code, HostArg a, HostArg) {
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? 2048 : 44100;
    return 0;
}

// What microphone `mic` should get at DOA 0 in the far field, from the
// geometry alone, written apart from the design code: a broadside wave
// reaches every microphone at once, so no microphone is advanced and only
// the sinc weight is left. Microphone 0 is the reference; microphone i's
// weight has its first zero where i * d * f * sin(delta) / c = 1.
double broadsideAmplitude(const BeamformerConfig& c, std::int32_t mic, double f) {
    constexpr double soundSpeed = 343.7;
    constexpr double pi = 3.14159265358979323846;
    const double x = pi * std::fabs(static_cast<double>(mic)) * c.micSpacing * f *
                     std::sin(c.deltaDoa / 180.0 * pi) / soundSpeed;
    return x == 0.0 ? 1.0 : std::sin(x) / x;
}

TEST(SteeringConstruction, FiltersAreDesignedForDoaZero) {
    PlugIn* p = asPlugIn(createEffect(streamCallback, 0, 0));
    ASSERT_NE(p, nullptr);
    const BeamformerConfig& config = p->engine.config();
    ASSERT_EQ(config.numMics, 4);
    ASSERT_EQ(config.frameLength, 1024);
    ASSERT_EQ(p->engine.direction(), 0.0);
    ASSERT_EQ(config.field, FieldModel::Far);
    ASSERT_EQ(config.profile, AmplitudeProfile::Sinc);

    const std::int32_t n = config.frameLength;
    const double fs = config.sampleRate;
    for (std::int32_t mic = 0; mic < config.numMics; ++mic) {
        SCOPED_TRACE(mic);
        const double* h = p->engine.filter(mic);
        for (std::int32_t k = 0; k < n / 2; ++k) {
            const cplx bin = k == 0 ? cplx(h[0]) : cplx(h[4 * k - 1], h[4 * k]);  // 2N-point bin 2k
            const double rotation = (k % 2 == 0) ? 1.0 : -1.0;                  // the N/2 delay
            const double amplitude = broadsideAmplitude(config, mic, k * fs / n);
            ASSERT_NEAR(std::abs(bin - cplx(rotation * amplitude)), 0.0, 1e-12) << "k=" << k;
        }
        EXPECT_NEAR(h[2 * n - 1], -broadsideAmplitude(config, mic, fs / 2), 1e-12);
    }

    // And exactly what a design for DOA 0 on the same instance writes.
    std::vector<std::vector<double>> built;
    for (std::int32_t mic = 0; mic < config.numMics; ++mic)
        built.emplace_back(p->engine.filter(mic), p->engine.filter(mic) + 2 * n);
    p->engine.steer(0.0);
    for (std::int32_t mic = 0; mic < config.numMics; ++mic)
        EXPECT_EQ(std::memcmp(built[static_cast<std::size_t>(mic)].data(), p->engine.filter(mic),
                              sizeof(double) * 2 * static_cast<std::size_t>(n)),
                  0)
            << "mic " << mic;
    p->ops->Destroy(p, 1);
}

}  // namespace
