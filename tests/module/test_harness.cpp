// The reference host itself: pin arrays as Process receives them, the pin
// table following the module's announcements, the host's answers and the
// stream driver. Other tests rely on these, so they get checked on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::Instance;
using zkhost::PinMode;
using zkhost::StreamLayout;

// Builds a layout by hand, so the block tests can check the buffers without creating a module
// instance.
StreamLayout makeLayout(bool serial, std::int32_t mics, std::int32_t blockSize,
                        std::int32_t doaValues) {
    StreamLayout l;
    l.serial = serial;
    l.numMics = mics;
    l.blockSize = blockSize;
    l.doaValues = doaValues;
    return l;
}

// Runs the same steps on both layouts. The order matters towards the end: the modes of single pins
// are tried first, because once the whole arrays are null there is no entry left to look at.
TEST(HarnessBlocks, PinArraysFollowTheLayoutAndTheModes) {
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "parallel");
        const StreamLayout l = makeLayout(serial, 3, 8, 4);
        BlockBuffers b(l);
        PinBuffer** in = b.inputs();
        ASSERT_NE(in, nullptr);
        // Serial packs all microphones into pin 0 and adds the DOA pin, giving 2. Parallel has one
        // pin for each of the 3 microphones and the DOA pin, giving 4.
        ASSERT_EQ(l.inputCount(), serial ? 2 : 4);
        for (std::int32_t i = 0; i < l.numMics; ++i) {
            // In the serial layout the microphones lie one after another in pin 0, so with blocks
            // of 8 microphone 2 starts at sample 16.
            double* expected = serial ? in[0]->samples + i * l.blockSize : in[i]->samples;
            EXPECT_EQ(b.mic(i), expected) << i;
        }
        // No DOA table until one is set.
        ASSERT_NE(in[l.doaPinIndex()], nullptr);
        // The pin's record is present and only its samples pointer is null, which is how a missing
        // table differs from a missing record.
        EXPECT_EQ(in[l.doaPinIndex()]->samples, nullptr);
        b.setDoa({10, 20, 30, 40});
        in = b.inputs();
        ASSERT_NE(in[l.doaPinIndex()]->samples, nullptr);
        EXPECT_EQ(in[l.doaPinIndex()]->samples[3], 40.0);
        b.clearDoa();
        EXPECT_EQ(b.inputs()[l.doaPinIndex()]->samples, nullptr);

        const double samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Writes the last microphone and then reads the first, so in the serial layout a wrong
        // offset would show as a changed sample in microphone 0.
        b.setMic(l.numMics - 1, samples);
        EXPECT_EQ(b.mic(l.numMics - 1)[7], 8.0);
        EXPECT_EQ(b.mic(0)[0], 0.0);

        b.setInputMode(0, PinMode::NullSamples);
        EXPECT_EQ(b.inputs()[0]->samples, nullptr);
        b.setInputMode(0, PinMode::NullRecord);
        EXPECT_EQ(b.inputs()[0], nullptr);
        // Going back to Present gives the same storage as before: the modes change what the pin
        // array shows and leave the samples where they are. Pin 0 starts with microphone 0 in both
        // layouts.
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

// An empty vector may return null from data(), which would make a pin of size zero look like a pin
// without samples. The three pins are two microphones and the DOA pin, and setDoa with an empty
// table counts as set, unlike clearDoa.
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

    // Switching to the serial structure makes the module announce its pins. Until then the table
    // has no count, and layout() falls back on the defaults checked above.
    inst.setByte(CtrlInputStructure, 1);
    // Must stop the test on failure, because entry 1 of the pin table is read further down.
    ASSERT_EQ(inst.pins().inputCount, 2) << "the module announced no layout";
    l = inst.layout();
    EXPECT_TRUE(l.serial);
    EXPECT_EQ(l.numMics, 4);
    EXPECT_EQ(l.doaPinIndex(), 1);
    // Pin 0 now carries all four microphones: 4 * 2048 = 8192 values.
    EXPECT_EQ(l.pinValues(0), 4 * 2048);

    // A pin query is answered from the table: what the module gets back is
    // what it described.
    const PinInfo described = inst.pins().inputs[1];
    inst.clearCalls();
    // The change of block size makes the module ask for its pins again. The description of pin 1
    // was copied beforehand because the module may describe the pin anew during this call.
    inst.onBlockSizeChanged(4096, 1);
    bool answered = false;
    for (const zkhost::HostCall& c : inst.calls()) {
        if (c.code == HOST_GET_PIN_INFO && c.a == 1) {
            EXPECT_EQ(0, std::memcmp(&c.pinAnswered, &described, sizeof described));
            answered = true;
        }
    }
    EXPECT_TRUE(answered);
    // The host takes over the new size in its configuration, so later queries are answered with
    // 4096.
    EXPECT_EQ(inst.config().blockSize, 4096);
}

TEST(HarnessHost, ConfiguredAnswersAndHooksReachTheModule) {
    zkhost::HostConfig config;
    config.defaultAnswer = 5;
    config.answers[HOST_EVENT_130] = -9;
    // The hook is asked first, and returning false leaves the call to the configured answers.
    // Event 129 therefore gives 1234 and event 130 gives -9; a 5 in either place would mean that
    // the default had won.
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
    // Set after construction and still used, as the host looks at its configuration when a call
    // arrives. The return value becomes the call's answer, while the record is filled separately,
    // so 3 and 77 are checked apart.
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
    // 3172 samples fill three blocks and 100 samples of a fourth, so the driver runs four blocks
    // and returns 4096 samples.
    const std::size_t length = 3 * 1024 + 100;
    std::vector<std::vector<double>> channels(4, std::vector<double>(length, 0.5));
    const std::vector<double> track = {0, 0, 0, 0, 10, 10, 10, 10};  // two blocks' tables
    zkhost::StreamOptions options;
    options.doaTrack = &track;
    std::vector<bool> doaPresent;
    std::vector<double> lastSample;
    // Looks at the buffers as they stand just before each block is processed. The track holds four
    // values for each of two blocks, so the DOA pin has samples in blocks 0 and 1 and none
    // afterwards.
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

// Sets an environment variable for one test and puts back what it held, so
// that a run of the whole program under ZKHOST_TRACE keeps its trace.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value is copied before set() runs, because changing the environment may
        // invalidate the pointer from getenv.
        if (had_) old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(had_ ? old_ : std::string()); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // An empty value removes the variable (the harness treats both alike).
    void set(const std::string& value) {
#if defined(_WIN32)
        _putenv_s(name_, value.c_str());
#else
        // setenv with an empty string would leave the variable defined but empty, so removal needs
        // its own call here. On Windows _putenv_s removes the variable when given an empty value.
        if (value.empty())
            unsetenv(name_);
        else
            setenv(name_, value.c_str(), 1);
#endif
    }
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object, as a string literal does.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::vector<std::string> traceLines(const Instance& inst) {
    std::vector<std::string> lines;
    for (const zkhost::HostCall& c : inst.calls()) lines.push_back(zkhost::traceLine(c));
    return lines;
}

// The four 02 bytes become [02*4] and the five zeros [00*5], while three ab bytes are one short of
// a run and are written out.
TEST(HarnessTrace, HexBytesWritesRunsOfFourOrMoreAsACount) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0xab, 0xab, 0xab, 0x03};
    EXPECT_EQ(zkhost::hexBytes(bytes, sizeof bytes), "01[02*4][00*5]ababab03");
    EXPECT_EQ(zkhost::hexBytes(bytes, 0), "");
}

TEST(HarnessTrace, LinesHoldTheRecordsButNoAddresses) {
    Instance a(zkhost::defaultModule());
    Instance b(zkhost::defaultModule());
    ASSERT_TRUE(a.created() && b.created());
    for (Instance* inst : {&a, &b}) {
        inst->registerControls();
        inst->setInt32(CtrlField, 1);
        inst->setByte(CtrlInputStructure, 1);
    }
    const std::vector<std::string> lines = traceLines(a);
    // Two instances, two sets of records in different places: the same text.
    EXPECT_EQ(lines, traceLines(b));
    ASSERT_EQ(lines.size(), a.calls().size());
    std::size_t records = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const zkhost::HostCall& c = a.calls()[i];
        if (!c.hasPin && !c.hasControl) continue;
        ++records;
        char address[32];
        // The cast through uintptr_t widens the value without sign extension, so the text searched
        // for has the digits of the address itself.
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(static_cast<std::uintptr_t>(c.b)));
        EXPECT_EQ(lines[i].find(address), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("b=&record"), std::string::npos) << lines[i];
    }
    // Guards against an empty loop: without records the address checks above would pass without
    // having looked at anything.
    EXPECT_GT(records, 14u);
    // A record's bytes are there: the first control's label, "SNR [dB]".
    EXPECT_NE(lines[3].find("534e52205b64425d"), std::string::npos) << lines[3];
}

TEST(HarnessTrace, TraceFileGetsTheLogWhenClearedAndWhenDestroyed) {
    const std::string path = zkhost::executableDirectory() + "/harness_trace_test.txt";
    // A file left by an interrupted run could add old lines to the comparison.
    std::remove(path.c_str());
    std::vector<std::string> expected;
    {
        // Declared before the Instance and so destroyed after it: the variable is still set when
        // the Instance's destructor writes the last part of the trace.
        const ScopedVariable trace("ZKHOST_TRACE", path);
        Instance inst(zkhost::defaultModule());
        ASSERT_TRUE(inst.created());
        inst.registerControls();
        // The expected text is taken before clearCalls, which empties the log it is built from.
        expected.push_back("cleared: " + std::to_string(inst.calls().size()) + " calls");
        for (const std::string& l : traceLines(inst)) expected.push_back("  " + l);
        inst.clearCalls();
        inst.setInt32(CtrlNumMic, 2);
        expected.push_back("destroyed: " + std::to_string(inst.calls().size()) + " calls");
        for (const std::string& l : traceLines(inst)) expected.push_back("  " + l);
    }
    std::vector<std::string> written;
    // If the file cannot be opened, the list stays empty and the comparison at the end fails.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char line[8192];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            // The instance's number depends on the tests that ran before.
            if (l.rfind("instance ", 0) == 0) l = l.substr(l.find(' ', 9) + 1);
            written.push_back(l);
        }
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_EQ(written, expected);
}

TEST(HarnessTrace, ModuleVariableNamesTheDefaultModuleFile) {
    {
        // The value is returned exactly as given. The file need not exist, because only the path
        // is asked for and nothing is loaded.
        const ScopedVariable module("ZKHOST_MODULE", "elsewhere/other.so");
        EXPECT_EQ(zkhost::defaultModulePath(), "elsewhere/other.so");
    }
    {
        // An empty value counts as unset, so the path falls back to the module file next to the
        // test program.
        const ScopedVariable module("ZKHOST_MODULE", "");
#if defined(_WIN32)
        const char* separator = "\\";
#else
        const char* separator = "/";
#endif
        EXPECT_EQ(zkhost::defaultModulePath(),
                  zkhost::executableDirectory() + separator + zkhost::moduleFileName());
    }
}

}  // namespace
