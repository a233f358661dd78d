// Construction seen from inside the instance: every field's starting value
// and the derived values for both sample formats, the buffers it owns, and
// what Destroy leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#if defined(__linux__)
#include <malloc.h>
#endif

#include "beamformer/plugin.h"
#include "dsp/fft.h"
#include "host/effect_base.h"

namespace {

struct StreamHost {
    std::int32_t blockSize = 1024;
    std::int32_t sampleRate = 16000;
    std::int32_t sampleFormat = 1;
    std::vector<std::int32_t> codes;
};

std::int32_t ZK_STDCALL streamCallback(ZKEffect* effect, std::int32_t code, HostArg a, HostArg) {
    auto* host = reinterpret_cast<StreamHost*>(effect->hostContext);
    host->codes.push_back(code);
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? host->blockSize : host->sampleRate;
    if (code == HOST_GET_SAMPLE_FORMAT) return host->sampleFormat;
    return 0;
}

PlugIn* build(StreamHost& host) {
    return asPlugIn(createEffect(streamCallback, reinterpret_cast<std::uintptr_t>(&host), 0));
}

void destroyAndFree(PlugIn* p) {
    if (p != nullptr) p->ops->Destroy(p, 1);
}

// Checks one buffer of `length` doubles: present, zero when asked, and
// writable over its whole length (the sanitizer build catches a short block;
// on Linux the allocator also reports the block's size).
void expectBuffer(double* p, std::int32_t length, bool zero, const char* what) {
    ASSERT_NE(p, nullptr) << what;
    if (zero) {
        for (std::int32_t i = 0; i < length; ++i) ASSERT_EQ(p[i], 0.0) << what << "[" << i << "]";
    }
#if defined(__linux__)
    EXPECT_GE(malloc_usable_size(p), sizeof(double) * static_cast<std::size_t>(length)) << what;
#endif
    const double keep0 = p[0];
    const double keepLast = p[length - 1];
    p[0] = 1.0;
    p[length - 1] = 1.0;
    p[0] = keep0;
    p[length - 1] = keepLast;
}

struct FormatCase {
    std::int32_t sampleFormat;
    double fullScale;
    double powerRatioFloor;
    double snrFloorDb;  // to 1e-4
    double energyFloor;
    double energyFloorMin;
};

// 2 selects the high-resolution scaling; every other answer the standard one.
constexpr FormatCase formatCases[] = {
    {2, 67108860.0, 4.656613428188971e-10, -93.3193, 9223370937343180800.0,
     9223370937343180800.0 / 64},
    {1, 1024.0, 3.0517578125e-05, -45.1545, 2147483648.0, 33554432.0},
    {0, 1024.0, 3.0517578125e-05, -45.1545, 2147483648.0, 33554432.0},
    {3, 1024.0, 3.0517578125e-05, -45.1545, 2147483648.0, 33554432.0},
    {-2, 1024.0, 3.0517578125e-05, -45.1545, 2147483648.0, 33554432.0},
};

TEST(InstanceConstruction, DerivedValuesFollowTheSampleFormat) {
    for (const FormatCase& fc : formatCases) {
        SCOPED_TRACE(fc.sampleFormat);
        StreamHost host;
        host.sampleFormat = fc.sampleFormat;
        PlugIn* p = build(host);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fullScale, fc.fullScale);
        EXPECT_EQ(p->powerRatioFloor, fc.powerRatioFloor);
        EXPECT_EQ(p->snrFloorDb, 10.0 * std::log10(fc.powerRatioFloor));
        EXPECT_NEAR(p->snrFloorDb, fc.snrFloorDb, 1e-4);
        EXPECT_EQ(p->energyFloor, fc.energyFloor);
        EXPECT_EQ(p->energyFloorMin, fc.energyFloorMin);
        destroyAndFree(p);
    }
}

TEST(InstanceConstruction, StreamAnswersGiveBlockSizeRateFramesAndSpacingLimit) {
    const struct {
        std::int32_t blockSize;
        std::int32_t sampleRate;
        std::int32_t framesPerBlock;
    } cases[] = {
        {1500, 16000, 1}, {1023, 48000, 0}, {0, 8000, 0},     {1, 44100, 0},
        {1024, 22050, 1}, {2048, 1, 2},     {8191, 96000, 7}, {65536, 16000, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize);
        StreamHost host;
        host.blockSize = c.blockSize;
        host.sampleRate = c.sampleRate;
        PlugIn* p = build(host);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->blockSize, c.blockSize);
        EXPECT_EQ(p->sampleRate, c.sampleRate);
        EXPECT_EQ(p->framesPerBlock, c.framesPerBlock);
        EXPECT_EQ(p->spacingLimit, 687.4 / static_cast<double>(c.sampleRate));
        const std::vector<std::int32_t> expected = {HOST_GET_STREAM_INFO, HOST_GET_STREAM_INFO,
                                                    HOST_GET_SAMPLE_FORMAT};
        EXPECT_EQ(host.codes, expected);
        destroyAndFree(p);
    }
}

TEST(InstanceConstruction, EveryOtherFieldStartsAtItsDefault) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->numMics, 4);
    EXPECT_EQ(p->fftLength, 1024);
    EXPECT_EQ(p->inputStructure, 0);
    EXPECT_EQ(p->userDoaEnabled, 0);
    EXPECT_EQ(p->micDistance, 0.01);
    EXPECT_EQ(p->currentDoa, 0.0);
    EXPECT_EQ(p->userDoa, 0.0);
    EXPECT_EQ(p->deltaDoa, 1.0);
    EXPECT_EQ(p->amplitudeProfile, 1);
    EXPECT_EQ(p->fieldModel, 0);
    EXPECT_EQ(p->blockPos, 0);
    EXPECT_EQ(p->frameFill, 0);
    EXPECT_EQ(p->reservedLevel, 0.0);
    EXPECT_EQ(p->sourceDistance, 1.0);
    EXPECT_EQ(p->snrDb, 0.0);
    EXPECT_EQ(p->signalPower, 0.0);
    EXPECT_EQ(p->noisePower, 0.0);
    EXPECT_EQ(p->frameIndex, 0);
    EXPECT_EQ(p->currentSource, 1);
    EXPECT_EQ(p->doaInputPresent, 1);
    EXPECT_EQ(p->doaPinIndex, 4);
    EXPECT_EQ(p->floorSmoothing, 0.75);
    EXPECT_EQ(p->activityThreshold, 4.0);
    EXPECT_EQ(p->speechActive, 0);
    EXPECT_EQ(p->nearFieldControlOn, 0);
    EXPECT_EQ(p->userDoaControlOn, 0);
    EXPECT_EQ(p->optionFarField, 0);
    EXPECT_EQ(p->optionNearField, 1);
    EXPECT_EQ(p->optionConstantAmplitude, 0);
    EXPECT_EQ(p->optionSincProfile, 1);
    destroyAndFree(p);
}

TEST(InstanceConstruction, OwnsZeroedFrameBuffersAndBothTransforms) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    constexpr std::int32_t n = 1024;
    expectBuffer(p->outputBuffer, n, true, "outputBuffer");
    expectBuffer(p->scratch, 2 * n, true, "scratch");
    std::set<const void*> seen = {p->outputBuffer, p->scratch};
    const struct {
        double** array;
        bool zero;  // the steering filters are designed, not zero
        const char* name;
    } arrays[] = {
        {p->frameBuffers, true, "frameBuffers"},
        {p->micSpectra, true, "micSpectra"},
        {p->steeringFilters, false, "steeringFilters"},
    };
    for (const auto& a : arrays) {
        ASSERT_NE(a.array, nullptr) << a.name;
        EXPECT_TRUE(seen.insert(a.array).second) << a.name;
        for (std::int32_t i = 0; i < p->numMics; ++i) {
            SCOPED_TRACE(i);
            expectBuffer(a.array[i], 2 * n, a.zero, a.name);
            EXPECT_TRUE(seen.insert(a.array[i]).second) << a.name << " shares a buffer";
        }
    }
    EXPECT_EQ(seen.size(), 2u + 3u + 3u * 4u);

    ASSERT_NE(p->fftSpec2N, nullptr);
    ASSERT_NE(p->fftSpecN, nullptr);
    EXPECT_NE(p->fftSpec2N, p->fftSpecN);
    EXPECT_EQ(p->fftSpec2N->order, 11);
    EXPECT_EQ(p->fftSpecN->order, 10);
    // A work area exists exactly when its transform asks for one.
    const struct {
        const FftSpec* spec;
        const std::uint8_t* work;
    } transforms[] = {{p->fftSpec2N, p->fftWork2N}, {p->fftSpecN, p->fftWorkN}};
    for (const auto& t : transforms) {
        std::int32_t bytes = -1;
        ASSERT_EQ(FftWorkBufferSize(t.spec, &bytes), STATUS_OK);
        EXPECT_EQ(t.work != nullptr, bytes > 0) << bytes;
    }
    destroyAndFree(p);
}

TEST(InstanceConstruction, DestroyWithFlagZeroReleasesEverythingButTheObject) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    host.codes.clear();
    EXPECT_EQ(p->ops->Destroy(p, 0), p);
    EXPECT_TRUE(host.codes.empty());
    EXPECT_EQ(p->frameBuffers, nullptr);
    EXPECT_EQ(p->outputBuffer, nullptr);
    EXPECT_EQ(p->micSpectra, nullptr);
    EXPECT_EQ(p->scratch, nullptr);
    EXPECT_EQ(p->steeringFilters, nullptr);
    EXPECT_EQ(p->fftSpec2N, nullptr);
    EXPECT_EQ(p->fftSpecN, nullptr);
    EXPECT_EQ(p->fftWork2N, nullptr);
    EXPECT_EQ(p->fftWorkN, nullptr);
    // The object itself is still there and releasing again is harmless.
    EXPECT_EQ(p->numMics, 4);
    p->releaseBuffers();
    p->releaseMicBuffers();
    EXPECT_EQ(p->ops->Destroy(p, 1), p);
}

TEST(InstanceConstruction, TwoInstancesOwnSeparateBuffers) {
    StreamHost hostA;
    StreamHost hostB;
    hostB.blockSize = 4096;
    hostB.sampleFormat = 2;
    PlugIn* a = build(hostA);
    PlugIn* b = build(hostB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->framesPerBlock, 1);
    EXPECT_EQ(b->framesPerBlock, 4);
    EXPECT_EQ(a->fullScale, 1024.0);
    EXPECT_EQ(b->fullScale, 67108860.0);

    std::set<const void*> ofA = {a->outputBuffer, a->scratch,    a->fftSpec2N,      a->fftSpecN,
                                 a->frameBuffers, a->micSpectra, a->steeringFilters};
    for (std::int32_t i = 0; i < a->numMics; ++i) {
        ofA.insert(a->frameBuffers[i]);
        ofA.insert(a->micSpectra[i]);
        ofA.insert(a->steeringFilters[i]);
    }
    const void* ofB[] = {b->outputBuffer,      b->scratch,         b->fftSpec2N,
                         b->fftSpecN,          b->frameBuffers,    b->micSpectra,
                         b->steeringFilters,   b->frameBuffers[0], b->micSpectra[0],
                         b->steeringFilters[0]};
    for (const void* q : ofB) EXPECT_EQ(ofA.count(q), 0u);
    // The option fields that control records point at are each instance's own.
    EXPECT_NE(&a->optionNearField, &b->optionNearField);

    a->frameBuffers[0][5] = 42.0;
    EXPECT_EQ(b->frameBuffers[0][5], 0.0);
    destroyAndFree(a);
    EXPECT_EQ(b->frameBuffers[0][5], 0.0);
    EXPECT_EQ(b->numMics, 4);
    destroyAndFree(b);
}

TEST(InstanceConstruction, FixedAnswerOperationsTouchNoField) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    std::vector<unsigned char> before(sizeof(PlugIn));
    std::memcpy(before.data(), static_cast<const void*>(p), sizeof(PlugIn));
    host.codes.clear();

    const EffectOps& ops = *p->ops;
    char name[16];
    ops.GetName(p, name);
    ops.Reserved4(p);
    EXPECT_EQ(ops.Reserved13(p), 0);
    EXPECT_EQ(ops.Reserved14(p, 9), 0);
    EXPECT_EQ(ops.Reserved15(p, 1, 2, 3, 4, 5, 6, 7), 1);
    EXPECT_EQ(ops.Reserved16(p, 1, 2), 1);
    ops.Reserved17(p);
    ops.Reserved18(p);
    ops.Reserved21(p, 1, 2, 3);
    EXPECT_EQ(ops.Reserved22(p, 1, 2, 3), 0);
    EXPECT_EQ(ops.Reserved23(p, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_EQ(ops.Reserved24(p, 1, 2, 3, 4), 0);
    ops.SetInputCount(p, 3, 4);
    ops.SetOutputCount(p, 3, 4);

    EXPECT_EQ(0, std::memcmp(before.data(), static_cast<const void*>(p), sizeof(PlugIn)));
    const std::vector<std::int32_t> expected = {HOST_EVENT_129, HOST_EVENT_130};
    EXPECT_EQ(host.codes, expected);
    destroyAndFree(p);
}

}  // namespace
