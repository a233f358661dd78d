// The host contract at its edges: block sizes whose pin sizes would not fit,
// floating-point exceptions unmasked by the host around every operation, a
// host that calls back into the instance while LoadEffect builds it, and a
// meter display that reads the SNR and the direction from another thread
// while Process runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/zkhost.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;

zkhost::Module& module() { return zkhost::defaultModule(); }

std::int32_t pinSize(Instance& inst, std::int32_t pin, std::int32_t direction) {
    PinInfo info;
    std::memset(&info, 0, sizeof info);
    inst.getPinInfo(pin, direction, &info);
    return info.primarySize;
}

std::size_t pinInfoCalls(const Instance& inst) {
    std::size_t n = 0;
    for (const zkhost::HostCall& c : inst.calls())
        if (c.code == HOST_SET_PIN_INFO || c.code == HOST_SET_INPUT_COUNT) ++n;
    return n;
}

// Blocks of 64 samples, laid out as the instance announced them before the
// host asked for a change it refused; the buffers are exactly that size, so
// a read past them shows under the address sanitizer.
void processAnnounced(Instance& inst, std::int32_t mics, bool serial, std::int32_t blocks) {
    zkhost::StreamLayout layout;
    layout.serial = serial;
    layout.numMics = mics;
    layout.blockSize = 64;
    layout.doaValues = 0;  // no whole frame of 1024 in a block
    BlockBuffers block(layout);
    for (std::int32_t b = 0; b < blocks; ++b) {
        for (std::int32_t i = 0; i < mics; ++i) {
            double* x = block.mic(i);
            for (std::int32_t t = 0; t < 64; ++t) x[t] = std::sin(0.01 * (t + 64 * b) + i);
        }
        EXPECT_EQ(inst.process(block), 1);
    }
}

// On a 32-bit build a pin of more than 2^28 doubles could not be addressed
// either.
const bool kNarrow = sizeof(void*) == 4;

struct BlockSizeCase {
    const char* name;
    std::int32_t mics;
    std::uint8_t structure;
    std::int32_t newSize;
    bool accepted;
};

TEST(HostEdges, BlockSizesWhosePinsWouldNotFitAreRefused) {
    const BlockSizeCase cases[] = {
        {"serial 500 x 8589935 wraps to 204", 500, 1, 8589935, false},
        {"serial 256 x 8388608 is 2^31", 256, 1, 8388608, false},
        {"serial 2 x INT32_MAX", 2, 1, std::numeric_limits<std::int32_t>::max(), false},
        {"serial 500 x 4294967 just fits", 500, 1, 4294967, !kNarrow},
        {"parallel 500 x 8589935", 500, 0, 8589935, true},
        {"parallel one block of INT32_MAX", 4, 0, std::numeric_limits<std::int32_t>::max(),
         !kNarrow},
        {"byte 7 lays out as parallel", 500, 7, 8589935, true},
    };
    for (const BlockSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostConfig config;
        config.blockSize = 64;
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        inst.setInt32(CtrlNumMic, c.mics);
        inst.setByte(CtrlInputStructure, c.structure);
        ASSERT_EQ(inst.getInt32(CtrlNumMic).value, c.mics);
        const std::size_t before = pinInfoCalls(inst);

        inst.onBlockSizeChanged(c.newSize, 1);
        EXPECT_EQ(pinSize(inst, 0, 1), c.accepted ? c.newSize : 64);
        if (!c.accepted) {
            // Nothing is announced, and Process keeps reading the old sizes.
            EXPECT_EQ(pinInfoCalls(inst), before);
            EXPECT_EQ(pinSize(inst, 0, 0), c.structure == 1 ? c.mics * 64 : 64);
            processAnnounced(inst, c.mics, c.structure == 1, 40);
        }
    }
}

TEST(HostEdges, CountAndStructureChangesThatWouldOverflowTheSerialPinAreRefused) {
    HostConfig config;
    config.blockSize = 8589935;  // fits one microphone's pin, not 500 of them in one
    {
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        inst.setByte(CtrlInputStructure, 1);
        ASSERT_EQ(inst.getByte(CtrlInputStructure).value, 1);
        EXPECT_EQ(pinSize(inst, 0, 0), 4 * 8589935);
        inst.clearCalls();
        inst.setInt32(CtrlNumMic, 500);
        // Kept at 4 and announced again, with no new layout.
        EXPECT_EQ(inst.getInt32(CtrlNumMic).value, 4);
        EXPECT_EQ(pinInfoCalls(inst), 0u);
        ASSERT_FALSE(inst.calls().empty());
        EXPECT_EQ(inst.calls().back().code, HOST_CONTROL_CHANGED);
        EXPECT_EQ(inst.calls().back().a, static_cast<HostArg>(CtrlNumMic));
        EXPECT_EQ(pinSize(inst, 0, 0), 4 * 8589935);
    }
    {
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        inst.setInt32(CtrlNumMic, 500);
        ASSERT_EQ(inst.getInt32(CtrlNumMic).value, 500);
        inst.clearCalls();
        inst.setByte(CtrlInputStructure, 1);
        EXPECT_EQ(inst.getByte(CtrlInputStructure).value, 0);
        EXPECT_EQ(pinInfoCalls(inst), 0u);
        ASSERT_FALSE(inst.calls().empty());
        EXPECT_EQ(inst.calls().back().code, HOST_CONTROL_CHANGED);
        EXPECT_EQ(pinSize(inst, 0, 0), 8589935);
    }
}

TEST(HostEdges, AHostBlockSizeThatCannotBeAddressedGivesAnEmptyBlock) {
    HostConfig config;
    config.blockSize = std::numeric_limits<std::int32_t>::max();
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    EXPECT_EQ(pinSize(inst, 0, 1), kNarrow ? 0 : config.blockSize);
    if (kNarrow) {
        // A block of nothing: Process neither reads nor writes.
        std::vector<double> out(16, 7.0);
        PinBuffer outPin{out.data()};
        PinBuffer* outputs[] = {&outPin};
        PinBuffer* inputs[5] = {};
        EXPECT_EQ(inst.process(inputs, outputs), 1);
        EXPECT_EQ(out, std::vector<double>(16, 7.0));
    }
}

#if defined(__SSE2__)

constexpr unsigned kTrapDivideOverflowInvalid = 0x1F80 & ~(0x0200u | 0x0400u | 0x0080u);

// Runs f with the SSE divide-by-zero, overflow and invalid exceptions
// unmasked (and the x87 ones, where the math library may use that unit),
// and returns the control and status registers as f left them.
struct FloatRegisters {
    unsigned csr;
    std::uint16_t x87;
};

template <typename F>
FloatRegisters withTrapsUnmasked(F f) {
    const unsigned savedCsr = _mm_getcsr();
#if defined(__i386__)
    std::uint16_t savedCw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(savedCw));
    const std::uint16_t trapping = static_cast<std::uint16_t>(savedCw & ~0x000Du);
    __asm__ __volatile__("fclex\n\tfldcw %0" : : "m"(trapping));
#endif
    _mm_setcsr(kTrapDivideOverflowInvalid);
    f();
    FloatRegisters after{_mm_getcsr(), 0};
#if defined(__i386__)
    __asm__ __volatile__("fnstcw %0" : "=m"(after.x87));
    __asm__ __volatile__("fclex\n\tfldcw %0" : : "m"(savedCw));
#endif
    _mm_setcsr(savedCsr);
    return after;
}

TEST(HostEdges, NoOperationTrapsAHostThatUnmaskedFloatingPointExceptions) {
#if defined(__i386__)
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    const std::uint16_t expectX87 = static_cast<std::uint16_t>(cw & ~0x000Du);
#endif
    // A sample rate of 0 and extreme control values: divisions by zero and
    // overflows wherever the module computes without care.
    HostConfig config;
    config.sampleRate = 0;
    config.blockSize = 256;
    std::unique_ptr<Instance> inst;
    std::vector<FloatRegisters> after;
    after.push_back(withTrapsUnmasked([&] { inst = std::make_unique<Instance>(module(), config); }));
    ASSERT_TRUE(inst->created());
    after.push_back(withTrapsUnmasked([&] { inst->registerControls(); }));
    double limit = 0;
    after.push_back(withTrapsUnmasked([&] { limit = inst->getDouble(CtrlSpacingLimit).value; }));
    EXPECT_EQ(limit, std::numeric_limits<double>::infinity());
    after.push_back(withTrapsUnmasked([&] {
        inst->setDouble(CtrlMicDistance, 100.0);
        inst->setInt32(CtrlField, 1);
        inst->setDouble(CtrlSourceDistance, 0.01);
        inst->setDouble(CtrlDeltaDoa, 90.0);
        inst->setByte(CtrlUserDoaSwitch, 1);
        inst->setDouble(CtrlUserDoa, -90.0);
        inst->setInt32(CtrlFftLength, 16);
        inst->setInt32(CtrlNumMic, 500);
        inst->setByte(CtrlUpdate, 1);
    }));
    after.push_back(withTrapsUnmasked([&] { inst->onSampleRateChanged(96000, 1); }));
    after.push_back(withTrapsUnmasked([&] { inst->onSampleRateChanged(0, 1); }));
    after.push_back(withTrapsUnmasked([&] { inst->getText(CtrlDoaDisplay); }));
    after.push_back(withTrapsUnmasked([&] { inst->reset(); }));
    after.push_back(withTrapsUnmasked([&] {
        BlockBuffers block(inst->layout());
        block.mic(3)[5] = std::numeric_limits<double>::infinity();
        block.setDoa({0.0, 0.0, 0.0, 0.0});
        inst->process(block);
    }));
    after.push_back(withTrapsUnmasked([&] { inst.reset(); }));
    for (std::size_t k = 0; k < after.size(); ++k) {
        SCOPED_TRACE("operation group " + std::to_string(k));
        // The host's own modes come back (the status flags may also carry
        // what the harness itself raised around the call).
        EXPECT_EQ(after[k].csr & ~0x3Fu, kTrapDivideOverflowInvalid);
#if defined(__i386__)
        EXPECT_EQ(after[k].x87, expectX87);
#endif
    }
}

#endif  // __SSE2__

// A host that sets the frame length from inside its callback while
// LoadEffect builds the instance: the call is ignored, the instance comes out
// as a fresh one, and nothing it allocated is lost (the leak checker of the
// sanitizer build sees to that).
struct ReentrantHost {
    int reentrantCalls = 0;
    static std::int32_t ZK_STDCALL callback(ZKEffect* effect, std::int32_t code, HostArg a,
                                            HostArg) {
        auto* self = reinterpret_cast<ReentrantHost*>(effect->hostContext);
        if (code == HOST_GET_STREAM_INFO) {
            std::int32_t length = 2048;
            effect->ops->SetParameter(effect, CtrlFftLength, &length, 0);
            std::int32_t mics = 9;
            effect->ops->SetParameter(effect, CtrlNumMic, &mics, 0);
            effect->ops->OnBlockSizeChanged(effect, 4096, 1);
            effect->ops->Reset(effect);
            effect->ops->Destroy(effect, 1);  // must not free what LoadEffect is building
            ++self->reentrantCalls;
            return a == 0 ? 1024 : 16000;
        }
        return 0;
    }
};

TEST(HostEdges, CallsBackIntoAnInstanceUnderConstructionAreIgnored) {
    ReentrantHost host;
    ZKEffect* effect = module().loadEffect(&ReentrantHost::callback,
                                           reinterpret_cast<std::uintptr_t>(&host), 0);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(host.reentrantCalls, 2);
    std::int32_t length = 0, mics = 0;
    ASSERT_EQ(effect->ops->GetParameter(effect, CtrlFftLength, &length), 1);
    ASSERT_EQ(effect->ops->GetParameter(effect, CtrlNumMic, &mics), 1);
    EXPECT_EQ(length, 1024);
    EXPECT_EQ(mics, 4);
    // Once built, the same calls take effect.
    std::int32_t newLength = 2048;
    effect->ops->SetParameter(effect, CtrlFftLength, &newLength, 0);
    ASSERT_EQ(effect->ops->GetParameter(effect, CtrlFftLength, &length), 1);
    EXPECT_EQ(length, 2048);
    module().unLoadEffect(effect);
}

// A meter display on its own thread reads "SNR [dB]" and "Current Direction
// of Arrival" while the audio thread runs Process: every value it sees must
// be one that the instance really held between two blocks, never a mix of
// two (on a 32-bit host an 8-byte value read in two halves could be).
TEST(HostEdges, MetersReadFromAnotherThreadDuringProcessAreWholeValues) {
    HostConfig config;
    config.blockSize = 256;
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    inst.setInt32(CtrlNumMic, 3);
    inst.setInt32(CtrlFftLength, 64);
    BlockBuffers block(inst.layout());
    ZKEffect* effect = inst.effect();

    std::atomic<bool> done{false};
    std::vector<double> seenSnr;
    std::vector<std::string> seenText;
    std::thread meter([&] {
        while (!done.load()) {
            double snr = 0;
            char text[CONTROL_TEXT_SIZE] = {};
            effect->ops->GetParameter(effect, CtrlSnr, &snr);
            effect->ops->GetParameter(effect, CtrlDoaDisplay, text);
            seenSnr.push_back(snr);
            seenText.emplace_back(text);
        }
    });

    // Loud and quiet stretches move the SNR; the DOA table moves the
    // direction every block.
    std::set<double> heldSnr{0.0};
    std::set<std::string> heldText{"0.0 [deg]"};
    for (int b = 0; b < 400; ++b) {
        const double level = (b / 20) % 2 == 0 ? 0.01 : 800.0;
        for (int i = 0; i < 3; ++i)
            for (int t = 0; t < 256; ++t)
                block.mic(i)[t] = level * std::sin(0.3 * (t + 256 * b) + i);
        const double deg = static_cast<double>(b % 37) - 18.0;
        block.setDoa({deg, deg, deg, deg, deg, deg, deg, deg, deg, deg, deg, deg, deg, deg,
                      deg, deg});
        inst.process(block);
        heldSnr.insert(inst.getDouble(CtrlSnr).value);
        heldText.insert(inst.getText(CtrlDoaDisplay).value);
    }
    done.store(true);
    meter.join();

    ASSERT_GT(heldSnr.size(), 20u);  // the SNR did move
    ASSERT_GT(heldText.size(), 20u);
    ASSERT_FALSE(seenSnr.empty());
    std::size_t strangers = 0;
    for (double v : seenSnr)
        if (heldSnr.count(v) == 0) ++strangers;
    for (const std::string& s : seenText)
        if (heldText.count(s) == 0) ++strangers;
    EXPECT_EQ(strangers, 0u) << "of " << seenSnr.size() << " reads";
}

}  // namespace
