// Construction seen from inside the instance: every starting value of the
// host interface and of the engine it configures, the derived values for both
// sample formats, the buffers the engine owns, and what Destroy leaves behind.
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

// The host's side of the conversation. The effect keeps this object's address as its context and
// construction asks its questions straight away, so a test sets the answers before build() and
// keeps the object alive until the instance is destroyed.
struct StreamHost {
    std::int32_t blockSize = 1024;
    std::int32_t sampleRate = 16000;
    std::int32_t sampleFormat = 1;
    std::vector<std::int32_t> codes;
};

// Every code is recorded before it is answered, so codes also shows requests that have no answer
// here; those get 0. For stream info, argument 0 means the block size and any other value the
// sample rate.
std::int32_t ZK_STDCALL streamCallback(ZKEffect* effect, std::int32_t code, HostArg a, HostArg) {
    auto* host = reinterpret_cast<StreamHost*>(effect->hostContext);
    host->codes.push_back(code);
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? host->blockSize : host->sampleRate;
    if (code == HOST_GET_SAMPLE_FORMAT) return host->sampleFormat;
    return 0;
}

// Passes the address of host as the context that streamCallback casts back. The tests check the
// result for null before they use it.
PlugIn* build(StreamHost& host) {
    return asPlugIn(createEffect(streamCallback, reinterpret_cast<std::uintptr_t>(&host), 0));
}

// Flag 1 makes Destroy give back the object along with its buffers, so p and every reference into
// its engine are dead afterwards. With flag 0 the object would remain.
void destroyAndFree(PlugIn* p) {
    if (p != nullptr) p->ops->Destroy(p, 1);
}

// v starts as NaN, which compares unequal to everything, so a read that leaves it unwritten also
// fails the caller's comparison instead of passing on a leftover number.
double readDouble(PlugIn* p, ControlId id) {
    double v = NAN;
    EXPECT_EQ(p->ops->GetParameter(p, id, &v), 1) << "control " << id;
    return v;
}

// Checks one buffer of `length` doubles: present, zero when asked (finite
// otherwise), and every element read, so that the sanitizer build catches a
// short block; on Linux the allocator also reports the block's size.
void expectBuffer(const double* p, std::int32_t length, bool zero, const char* what) {
    // A fatal assertion leaves only this helper, which is enough to keep the loop from reading
    // through a null pointer; the calling test carries on with its next check.
    ASSERT_NE(p, nullptr) << what;
    for (std::int32_t i = 0; i < length; ++i) {
        if (zero) {
            ASSERT_EQ(p[i], 0.0) << what << "[" << i << "]";
        } else {
            ASSERT_TRUE(std::isfinite(p[i])) << what << "[" << i << "]";
        }
    }
#if defined(__linux__)
    // The allocator may round a request up, hence at least and not equal: 1024 doubles need 8192
    // usable bytes or more. The query is only valid for the start of an allocated block, so p must
    // not point into the middle of one.
    EXPECT_GE(malloc_usable_size(const_cast<double*>(p)),
              sizeof(double) * static_cast<std::size_t>(length))
        << what;
#endif
}

// One block through the op table, microphone 0 carrying `samples` (one block
// of them), every other pin absent.
void processMic0(PlugIn* p, std::vector<double>& samples) {
    PinBuffer mic0{samples.data()};
    // One entry per microphone and one more for the DOA pin that follows them, so 5 entries for 4
    // microphones. Entries left null are absent pins.
    std::vector<PinBuffer*> inputs(static_cast<std::size_t>(p->engine.config().numMics) + 1, nullptr);
    inputs[0] = &mic0;
    // The output pin takes as many values as one microphone pin, so samples must hold exactly one
    // block for this buffer to be large enough.
    std::vector<double> out(samples.size(), 0.0);
    PinBuffer output{out.data()};
    PinBuffer* outputs[1] = {&output};
    ASSERT_EQ(p->ops->Process(p, inputs.data(), outputs, 0), 1);
}

// One sample format answer with the values expected from it. They depend on each other: the SNR
// floor is 10 * log10(powerRatioFloor), the energy floor is 2 * fullScale² * 1024 for the default
// frame length, and its minimum is a 64th of that. For full scale 1024 this gives 2147483648 and
// 33554432.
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

// Formats 0, 3 and -2 are in the table to show that an unknown answer falls back to the same
// values as format 1.
TEST(InstanceConstruction, DerivedValuesFollowTheSampleFormat) {
    for (const FormatCase& fc : formatCases) {
        SCOPED_TRACE(fc.sampleFormat);
        StreamHost host;
        // Has to be set before build(), because the format is asked for during construction.
        host.sampleFormat = fc.sampleFormat;
        PlugIn* p = build(host);
        ASSERT_NE(p, nullptr);
        const EstimatorScale& scale = p->engine.config().scale;
        EXPECT_EQ(scale.fullScale, fc.fullScale);
        EXPECT_EQ(scale.powerRatioFloor, fc.powerRatioFloor);
        // The estimates measure against the scale the instance was configured with.
        const FrameEstimates& est = p->engine.estimates();
        EXPECT_TRUE(est.scale() == scale);
        // Exact equality works because the same formula is applied to the same input. The next
        // check compares with a number written down independently, so a mistake in the formula
        // would show there: 2^-15 gives about -45.1545 dB.
        EXPECT_EQ(est.snrFloorDb(), 10.0 * std::log10(fc.powerRatioFloor));
        EXPECT_NEAR(est.snrFloorDb(), fc.snrFloorDb, 1e-4);
        EXPECT_EQ(est.energyFloor(), fc.energyFloor);
        EXPECT_EQ(est.energyFloorMin(), fc.energyFloorMin);
        destroyAndFree(p);
    }
}

TEST(InstanceConstruction, StreamAnswersGiveBlockSizeRateFramesAndSpacingLimit) {
    // framesPerBlock is the block size divided by the frame length of 1024 with the remainder
    // dropped: 1500 gives 1, 8191 gives 7, and 1023 gives 0, so a block shorter than a frame is
    // accepted too.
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
        // A new host for each case, so codes holds the requests of one construction only.
        StreamHost host;
        host.blockSize = c.blockSize;
        host.sampleRate = c.sampleRate;
        PlugIn* p = build(host);
        ASSERT_NE(p, nullptr);
        // Two stream queries, one for the block size and one for the rate, then the format.
        // Comparing the whole list also fails on an extra request or a different order.
        const std::vector<std::int32_t> expected = {HOST_GET_STREAM_INFO, HOST_GET_STREAM_INFO,
                                                    HOST_GET_SAMPLE_FORMAT};
        EXPECT_EQ(host.codes, expected);
        EXPECT_EQ(p->blockSize, c.blockSize);
        EXPECT_EQ(p->engine.config().sampleRate, c.sampleRate);
        EXPECT_EQ(p->framesPerBlock(), c.framesPerBlock);
        // The limit as the host reads it.
        EXPECT_EQ(readDouble(p, CtrlSpacingLimit), 687.4 / static_cast<double>(c.sampleRate));
        destroyAndFree(p);
    }
}

// Pins the starting state as literal numbers rather than through the constants of the code under
// test, so that changing a default by accident fails here.
TEST(InstanceConstruction, EveryOtherFieldStartsAtItsDefault) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    const Beamformer& engine = p->engine;
    const BeamformerConfig& config = engine.config();
    EXPECT_TRUE(engine.configured());
    EXPECT_EQ(config.numMics, 4);
    EXPECT_EQ(config.frameLength, 1024);
    EXPECT_EQ(p->inputStructure, 0);
    EXPECT_EQ(p->userDoaEnabled, 0);
    EXPECT_EQ(engine.directionSource(), DirectionSource::Table) << "the DOA pin steers";
    EXPECT_EQ(config.micSpacing, 0.01);
    EXPECT_EQ(engine.direction(), 0.0);
    EXPECT_EQ(p->userDoa, 0.0);
    EXPECT_EQ(config.deltaDoa, 1.0);
    EXPECT_EQ(config.profile, AmplitudeProfile::Sinc);
    EXPECT_EQ(config.field, FieldModel::Far);
    EXPECT_EQ(engine.frameFill(), 0);
    EXPECT_EQ(p->reservedLevel, 0.0);
    EXPECT_EQ(config.sourceDistance, 1.0);
    const FrameEstimates& est = engine.estimates();
    EXPECT_EQ(est.snrDb(), 0.0);
    EXPECT_EQ(est.signalPower(), 0.0);
    EXPECT_EQ(est.noisePower(), 0.0);
    EXPECT_EQ(engine.frameIndex(), 0);
    // Sources are counted from 1, not from 0.
    EXPECT_EQ(p->currentSource, 1);
    EXPECT_TRUE(engine.tablePresent());
    // With one pin per microphone the DOA pin comes right after them, so its index equals the
    // microphone count.
    EXPECT_EQ(p->doaPinIndex, 4);
    EXPECT_EQ(FrameEstimates::FLOOR_SMOOTHING, 0.75);
    EXPECT_EQ(FrameEstimates::ACTIVITY_THRESHOLD, 4.0);
    EXPECT_FALSE(est.active());
    EXPECT_EQ(p->nearFieldControlOn, 0);
    EXPECT_EQ(p->userDoaControlOn, 0);
    // Each option field holds the number that stands for its choice, which is why the far field
    // and constant amplitude options are 0 and the other two are 1. They are values to be pointed
    // at, not flags that say what is selected.
    EXPECT_EQ(p->optionFarField, 0);
    EXPECT_EQ(p->optionNearField, 1);
    EXPECT_EQ(p->optionConstantAmplitude, 0);
    EXPECT_EQ(p->optionSincProfile, 1);
    destroyAndFree(p);
}

// Collects every buffer address in a set, so that two roles sharing one block are noticed even
// when both contents look right.
TEST(InstanceConstruction, OwnsZeroedFrameBuffersAndBothTransforms) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    // The default frame length. Frames, filters and the scratch spectrum hold twice as many
    // doubles; the output holds n.
    constexpr std::int32_t n = 1024;
    const Beamformer& engine = p->engine;
    const FrameBuffers& frame = engine.frameBuffers();
    EXPECT_EQ(frame.length(), n);
    EXPECT_EQ(engine.output(), frame.output());
    expectBuffer(engine.output(), n, true, "output");
    expectBuffer(frame.scratch(), 2 * n, true, "scratch");
    std::set<const void*> seen = {engine.output(), frame.scratch()};
    const std::int32_t numMics = engine.config().numMics;
    for (std::int32_t i = 0; i < numMics; ++i) {
        SCOPED_TRACE(i);
        expectBuffer(engine.frame(i), 2 * n, true, "frame");
        // The filters are designed, not zero.
        expectBuffer(engine.filter(i), 2 * n, false, "filter");
        // insert() reports false when the address is already in the set, which here means that the
        // buffer has another role as well.
        EXPECT_TRUE(seen.insert(engine.frame(i)).second) << "frame shares a buffer";
        EXPECT_TRUE(seen.insert(engine.filter(i)).second) << "filter shares a buffer";
    }
    // Output and scratch plus a frame and a filter for each of 4 microphones make 10 distinct
    // blocks. The count is written out, so a changed microphone default fails as well.
    EXPECT_EQ(seen.size(), 2u + 2u * 4u);

    const FftSpec* spec2N = frame.frameTransform().spec();
    const FftSpec* specN = frame.designTransform().spec();
    ASSERT_NE(spec2N, nullptr);
    ASSERT_NE(specN, nullptr);
    EXPECT_NE(spec2N, specN);
    // The order is the base-2 logarithm of the transform length: 2048 points give 11, and the
    // design transform over 1024 points gives 10.
    EXPECT_EQ(spec2N->order, 11);
    EXPECT_EQ(specN->order, 10);
    // A work area exists exactly when its transform asks for one.
    for (const Transform* t : {&frame.frameTransform(), &frame.designTransform()}) {
        // Starts at a value no real size can have, so that the message printed on failure shows
        // whether the query wrote anything.
        std::int32_t bytes = -1;
        ASSERT_EQ(FftWorkBufferSize(t->spec(), &bytes), STATUS_OK);
        EXPECT_EQ(t->work() != nullptr, bytes > 0) << bytes;
    }
    destroyAndFree(p);
}

TEST(InstanceConstruction, DestroyWithFlagZeroReleasesEverythingButTheObject) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    // Forgets the requests made during construction; whatever is in the list afterwards was sent
    // by Destroy.
    host.codes.clear();
    EXPECT_EQ(p->ops->Destroy(p, 0), p);
    EXPECT_TRUE(host.codes.empty());
    // This reference stays usable because flag 0 leaves the object in place. It is read until the
    // final Destroy with flag 1.
    const Beamformer& engine = p->engine;
    // No microphone buffers are left (their count is what configured() reads)...
    EXPECT_FALSE(engine.configured());
    // ...and nothing sized by the frame length either.
    const FrameBuffers& frame = engine.frameBuffers();
    EXPECT_EQ(frame.length(), 0);
    EXPECT_EQ(engine.output(), nullptr);
    EXPECT_EQ(frame.scratch(), nullptr);
    EXPECT_EQ(frame.frameTransform().spec(), nullptr);
    EXPECT_EQ(frame.designTransform().spec(), nullptr);
    EXPECT_EQ(frame.frameTransform().work(), nullptr);
    EXPECT_EQ(frame.designTransform().work(), nullptr);
    // The object itself is still there and releasing again is harmless.
    EXPECT_EQ(engine.config().numMics, 4);
    // Repeats the release through the op table and then directly on the engine. Both have to cope
    // with buffers that are already gone, and so does the last Destroy, which also frees the
    // object.
    EXPECT_EQ(p->ops->Destroy(p, 0), p);
    p->engine.release();
    EXPECT_FALSE(engine.configured());
    EXPECT_EQ(p->ops->Destroy(p, 1), p);
}

TEST(InstanceConstruction, TwoInstancesOwnSeparateBuffers) {
    StreamHost hostA;
    StreamHost hostB;
    // Block size and format differ from host A's, so a value shared between the instances would
    // show as a wrong frame count (4096 / 1024 is 4) or a wrong full scale.
    hostB.blockSize = 4096;
    hostB.sampleFormat = 2;
    PlugIn* a = build(hostA);
    PlugIn* b = build(hostB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->framesPerBlock(), 1);
    EXPECT_EQ(b->framesPerBlock(), 4);
    EXPECT_EQ(a->engine.config().scale.fullScale, 1024.0);
    EXPECT_EQ(b->engine.config().scale.fullScale, 67108860.0);

    // Gathers every address an engine owns, transform specs included. Work areas are added only
    // when present, because a null in both sets would look like a shared buffer.
    const auto owned = [](const Beamformer& engine, std::int32_t mics) {
        const FrameBuffers& frame = engine.frameBuffers();
        std::set<const void*> of = {engine.output(), frame.scratch(),
                                    frame.frameTransform().spec(),
                                    frame.designTransform().spec()};
        for (const Transform* t : {&frame.frameTransform(), &frame.designTransform()})
            if (t->work() != nullptr) of.insert(t->work());
        for (std::int32_t i = 0; i < mics; ++i) {
            of.insert(engine.frame(i));
            of.insert(engine.filter(i));
        }
        return of;
    };
    const std::set<const void*> ofA = owned(a->engine, a->engine.config().numMics);
    for (const void* q : owned(b->engine, 1)) EXPECT_EQ(ofA.count(q), 0u);
    // The option values that control records point at are each instance's own.
    EXPECT_NE(&a->optionNearField, &b->optionNearField);

    const auto energy = [](const double* v, std::int32_t n) {
        double s = 0;
        for (std::int32_t i = 0; i < n; ++i) s += v[i] * v[i];
        return s;
    };
    std::vector<double> samples(static_cast<std::size_t>(a->blockSize));
    // The pattern 42, -21, -21 puts signal into the block. One block of A is exactly one frame, so
    // a single Process call completes a frame.
    for (std::size_t t = 0; t < samples.size(); ++t) samples[t] = t % 3 == 0 ? 42.0 : -21.0;
    processMic0(a, samples);
    const std::int32_t lengthB = 2 * b->engine.config().frameLength;
    // Shows that A really took the samples in; without this the zero energy expected of B would
    // prove nothing.
    ASSERT_GT(energy(a->engine.frame(0), 2 * a->engine.config().frameLength), 0.0);
    EXPECT_EQ(energy(b->engine.frame(0), lengthB), 0.0);
    // A goes first so that the checks after it read B's buffers once A's have been freed. A block
    // owned by both would show up here.
    destroyAndFree(a);
    EXPECT_EQ(energy(b->engine.frame(0), lengthB), 0.0);
    EXPECT_EQ(b->engine.config().numMics, 4);
    EXPECT_TRUE(b->engine.configured());
    destroyAndFree(b);
}

TEST(InstanceConstruction, FixedAnswerOperationsTouchNoField) {
    StreamHost host;
    PlugIn* p = build(host);
    ASSERT_NE(p, nullptr);
    // A byte image of the whole object, pointers and padding included. It catches a change to any
    // field, but not to the buffers that the pointers lead to.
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

    // Compared before destroyAndFree, while p still points at a live object.
    EXPECT_EQ(0, std::memcmp(before.data(), static_cast<const void*>(p), sizeof(PlugIn)));
    // Across all the calls above the host hears exactly these two events, in this order.
    const std::vector<std::int32_t> expected = {HOST_EVENT_129, HOST_EVENT_130};
    EXPECT_EQ(host.codes, expected);
    destroyAndFree(p);
}

}  // namespace
