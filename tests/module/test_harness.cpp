// The reference host itself: pin arrays as Process receives them, the pin
// table following the module's announcements, the host's answers and the
// stream driver. Other tests rely on these, so they get checked on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::Instance;
using zkhost::PinMode;
using zkhost::StreamLayout;

StreamLayout makeLayout(bool serial, std::int32_t mics, std::int32_t blockSize,
                        std::int32_t doaValues) {
    StreamLayout l;
    l.serial = serial;
    l.numMics = mics;
    l.blockSize = blockSize;
    l.doaValues = doaValues;
    return l;
}

TEST(HarnessBlocks, PinArraysFollowTheLayoutAndTheModes) {
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "parallel");
        const StreamLayout l = makeLayout(serial, 3, 8, 4);
        BlockBuffers b(l);
        PinBuffer** in = b.inputs();
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(l.inputCount(), serial ? 2 : 4);
        for (std::int32_t i = 0; i < l.numMics; ++i) {
            double* expected = serial ? in[0]->samples + i * l.blockSize : in[i]->samples;
            EXPECT_EQ(b.mic(i), expected) << i;
        }
        // No DOA table until one is set.
        ASSERT_NE(in[l.doaPinIndex()], nullptr);
        EXPECT_EQ(in[l.doaPinIndex()]->samples, nullptr);
        b.setDoa({10, 20, 30, 40});
        in = b.inputs();
        ASSERT_NE(in[l.doaPinIndex()]->samples, nullptr);
        EXPECT_EQ(in[l.doaPinIndex()]->samples[3], 40.0);
        b.clearDoa();
        EXPECT_EQ(b.inputs()[l.doaPinIndex()]->samples, nullptr);

        const double samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        b.setMic(l.numMics - 1, samples);
        EXPECT_EQ(b.mic(l.numMics - 1)[7], 8.0);
        EXPECT_EQ(b.mic(0)[0], 0.0);

        b.setInputMode(0, PinMode::NullSamples);
        EXPECT_EQ(b.inputs()[0]->samples, nullptr);
        b.setInputMode(0, PinMode::NullRecord);
        EXPECT_EQ(b.inputs()[0], nullptr);
        b.setInputMode(0, PinMode::Present);
        EXPECT_EQ(b.inputs()[0]->samples, b.mic(0));

        ASSERT_NE(b.outputs(), nullptr);
        EXPECT_EQ(b.outputs()[0]->samples, b.output().data());
        EXPECT_EQ(b.output().size(), 8u);
        b.setOutputMode(PinMode::NullSamples);
        EXPECT_EQ(b.outputs()[0]->samples, nullptr);
        b.setOutputMode(PinMode::NullRecord);
        EXPECT_EQ(b.outputs()[0], nullptr);
        b.setNullInputArray(true);
        b.setNullOutputArray(true);
        EXPECT_EQ(b.inputs(), nullptr);
        EXPECT_EQ(b.outputs(), nullptr);
    }
}

TEST(HarnessBlocks, EmptyPinsStillCarryAnAddress) {
    BlockBuffers b(makeLayout(false, 2, 0, 0));
    b.setDoa({});
    PinBuffer** in = b.inputs();
    for (std::int32_t p = 0; p < 3; ++p) EXPECT_NE(in[p]->samples, nullptr) << p;
    EXPECT_NE(b.outputs()[0]->samples, nullptr);
}

TEST(HarnessHost, PinTableFollowsTheAnnouncedLayoutAndAnswersPinQueries) {
    zkhost::HostConfig config;
    config.blockSize = 2048;
    Instance inst(zkhost::defaultModule(), config);
    ASSERT_TRUE(inst.created());
    // Nothing announced yet: the construction defaults.
    StreamLayout l = inst.layout();
    EXPECT_FALSE(l.serial);
    EXPECT_EQ(l.numMics, 4);
    EXPECT_EQ(l.doaPinIndex(), 4);
    EXPECT_EQ(l.doaValues, 8);

    inst.setByte(CtrlInputStructure, 1);
    ASSERT_EQ(inst.pins().inputCount, 2) << "the module announced no layout";
    l = inst.layout();
    EXPECT_TRUE(l.serial);
    EXPECT_EQ(l.numMics, 4);
    EXPECT_EQ(l.doaPinIndex(), 1);
    EXPECT_EQ(l.pinValues(0), 4 * 2048);

    // A pin query is answered from the table: what the module gets back is
    // what it described.
    const PinInfo described = inst.pins().inputs[1];
    inst.clearCalls();
    inst.onBlockSizeChanged(4096, 1);
    bool answered = false;
    for (const zkhost::HostCall& c : inst.calls()) {
        if (c.code == HOST_GET_PIN_INFO && c.a == 1) {
            EXPECT_EQ(0, std::memcmp(&c.pinAnswered, &described, sizeof described));
            answered = true;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(inst.config().blockSize, 4096);
}

TEST(HarnessHost, ConfiguredAnswersAndHooksReachTheModule) {
    zkhost::HostConfig config;
    config.defaultAnswer = 5;
    config.answers[HOST_EVENT_130] = -9;
    config.hook = [](Instance&, std::int32_t code, HostArg, HostArg, std::int32_t& answer) {
        if (code != HOST_EVENT_129) return false;
        answer = 1234;
        return true;
    };
    Instance inst(zkhost::defaultModule(), config);
    ASSERT_TRUE(inst.created());
    EXPECT_EQ(inst.raiseEvent129(), 1234);
    EXPECT_EQ(inst.raiseEvent130(), -9);
    EXPECT_EQ(inst.calls().back().answer, -9);

    PinInfo fromSource{};
    fromSource.primarySize = 77;
    inst.config().getPinInfo = [&](std::int32_t, PinInfo& record) {
        record = fromSource;
        return 3;
    };
    inst.clearCalls();
    inst.onBlockSizeChanged(512, 1);
    const auto queries = inst.callsWithCode(HOST_GET_PIN_INFO);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].answer, 3);
    EXPECT_EQ(queries[0].pinAnswered.primarySize, 77);
}

TEST(HarnessStream, FeedsWholeBlocksAndTheDoaTrackBlockByBlock) {
    zkhost::HostConfig config;
    config.blockSize = 1024;
    Instance inst(zkhost::defaultModule(), config);
    ASSERT_TRUE(inst.created());
    const std::size_t length = 3 * 1024 + 100;
    std::vector<std::vector<double>> channels(4, std::vector<double>(length, 0.5));
    const std::vector<double> track = {0, 0, 0, 0, 10, 10, 10, 10};  // two blocks' tables
    zkhost::StreamOptions options;
    options.doaTrack = &track;
    std::vector<bool> doaPresent;
    std::vector<double> lastSample;
    options.beforeBlock = [&](std::size_t, BlockBuffers& b) {
        doaPresent.push_back(b.inputs()[b.layout().doaPinIndex()]->samples != nullptr);
        lastSample.push_back(b.mic(3)[1023]);
    };
    const std::vector<double> out = inst.stream(channels, options);
    EXPECT_EQ(out.size(), 4u * 1024u);
    EXPECT_EQ(doaPresent, (std::vector<bool>{true, true, false, false}));
    // The last block is zero-padded past the signal's end.
    EXPECT_EQ(lastSample, (std::vector<double>{0.5, 0.5, 0.5, 0.0}));
}

}  // namespace
