// Pins as the host sees them: descriptions and names for each input
// structure, the layout announced after a control change, and the host's
// block-size and sample-rate notifications.
#include <gtest/gtest.h>

#include <limits>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness/zkhost.h"
#include "tests/module/test_controls_calls.h"

namespace {

using calls::operator+;
using zkhost::HostConfig;
using zkhost::Instance;

// Every instance in these tests is built from this one module. Settings are made per Instance, and
// the tests expect a new one to start at the defaults.
zkhost::Module& module() { return zkhost::defaultModule(); }

HostConfig withBlock(std::int32_t blockSize) {
    HostConfig c;
    c.blockSize = blockSize;
    return c;
}

// The three input structures the tests use: the defaults (parallel, four
// microphones), serial with three microphones, and a byte other than 0 and 1,
// which is laid out as parallel but named like serial.
enum class Structure { Parallel, Serial3, Other };

// Parallel needs no control change because a new instance already starts there. Other leaves the
// count at four microphones, so its DOA pin is described at index 4.
void enter(Instance& inst, Structure s) {
    if (s == Structure::Serial3) {
        inst.setInt32(CtrlNumMic, 3);
        inst.setByte(CtrlInputStructure, 1);
    } else if (s == Structure::Other) {
        inst.setByte(CtrlInputStructure, 2);
    }
    // Drops what creation and the control changes logged, so the tests can demand an empty call
    // list after a query.
    inst.clearCalls();
}

// A plain char may be signed and would then read this value as -61, so the name tests cast to
// unsigned char before comparing. The "c3" given to pinText below is the same value in text and
// has to change with it.
constexpr unsigned char FILL = 0xC3;

TEST(PinInfoTable, DescriptionsAnswersAndUntouchedBytes) {
    // The answer is 0 for a described input pin, 1 for an output and -1 for a refusal. The single
    // size stands for both the primary and the secondary size; type, flag and size are not looked
    // at when writes is false.
    struct Case {
        Structure structure;
        std::int32_t blockSize;
        std::int32_t pin;
        std::int32_t direction;
        std::int32_t answer;
        bool writes;
        std::int32_t type, flag, size;
    };
    // A DOA pin holds four values for each whole frame of 1024 samples: 2048 / 1024 * 4 = 8. With
    // 512 samples the division gives 0, yet the pin is still described, with size 0. The serial
    // microphone pin holds all channels, 3 * 512 = 1536.
    const Case cases[] = {
        // Defaults with 2048 samples a block: four microphones and the DOA pin.
        {Structure::Parallel, 2048, 0, 0, 0, true, 2, 1, 2048},
        {Structure::Parallel, 2048, 3, 0, 0, true, 2, 1, 2048},
        {Structure::Parallel, 2048, 4, 0, 0, true, 65, 0, 8},
        {Structure::Parallel, 2048, 5, 0, -1, false, 0, 0, 0},
        {Structure::Parallel, 2048, 1000, 0, -1, false, 0, 0, 0},
        // Every index below the DOA pin counts as a microphone pin.
        {Structure::Parallel, 2048, -1, 0, 0, true, 2, 1, 2048},
        {Structure::Parallel, 2048, 0, 1, 1, true, 2, 0, 2048},
        {Structure::Parallel, 2048, 7, 1, 1, true, 2, 0, 2048},
        {Structure::Parallel, 2048, -3, 1, 1, true, 2, 0, 2048},
        {Structure::Parallel, 2048, 0, 2, -1, false, 0, 0, 0},
        {Structure::Parallel, 2048, 0, -1, -1, false, 0, 0, 0},
        // Serial, three microphones, 512 samples: a block shorter than a frame.
        {Structure::Serial3, 512, 0, 0, 0, true, 65, 0, 1536},
        {Structure::Serial3, 512, 1, 0, 0, true, 65, 0, 0},
        {Structure::Serial3, 512, 2, 0, -1, false, 0, 0, 0},
        {Structure::Serial3, 512, 0, 1, 1, true, 2, 0, 512},
        {Structure::Serial3, 512, 0, 3, -1, false, 0, 0, 0},
        // Another byte: described as parallel.
        {Structure::Other, 4096, 0, 0, 0, true, 2, 1, 4096},
        {Structure::Other, 4096, 4, 0, 0, true, 65, 0, 16},
        {Structure::Other, 4096, 5, 0, -1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The structure prints as its enum number: 0 for Parallel, 1 for Serial3, 2 for Other.
        SCOPED_TRACE("structure " + std::to_string(static_cast<int>(c.structure)) + " pin " +
                     std::to_string(c.pin) + " direction " + std::to_string(c.direction));
        Instance inst(module(), withBlock(c.blockSize));
        ASSERT_TRUE(inst.created());
        enter(inst, c.structure);

        // The pattern is copied over the whole record, so a refused query can be checked byte for
        // byte and a described one shows which bytes the module left alone.
        unsigned char bytes[sizeof(PinInfo)];
        std::memset(bytes, FILL, sizeof bytes);
        PinInfo info;
        std::memcpy(&info, bytes, sizeof info);
        EXPECT_EQ(inst.getPinInfo(c.pin, c.direction, &info), c.answer);
        if (c.writes) {
            EXPECT_EQ(calls::pinText(info), calls::pinText(c.type, c.flag, c.size, c.size, "c3"));
        } else {
            EXPECT_EQ(std::memcmp(&info, bytes, sizeof info), 0) << "the record was written";
        }
        EXPECT_TRUE(inst.calls().empty()) << "GetPinInfo called the host";
    }
}

TEST(PinInfoTable, NullRecordAnswersMinusOne) {
    Instance inst(module());
    // Directions 0 and 1 succeed for pin 0 when there is a record, so here the null pointer alone
    // turns the answer into -1.
    for (const std::int32_t direction : {0, 1, 2}) EXPECT_EQ(inst.getPinInfo(0, direction, nullptr), -1);
}

TEST(PinNameTable, NamesAnswersAndUntouchedBytes) {
    struct Case {
        Structure structure;
        std::int32_t blockSize;
        std::int32_t pin;
        std::int32_t direction;
        const char* name;  // null: nothing written
    };
    // Names are looser than descriptions for inputs: an index past the DOA pin still gets the DOA
    // text, where GetPinInfo answers -1. For outputs they are stricter: only pin 0 has a name,
    // while GetPinInfo describes any output index.
    const Case cases[] = {
        {Structure::Parallel, 2048, 0, 0, "Mic[0]"},
        {Structure::Parallel, 2048, 3, 0, "Mic[3]"},
        {Structure::Parallel, 2048, 4, 0, "DOA (4 sources X 2 frames)"},
        {Structure::Parallel, 2048, 9, 0, "DOA (4 sources X 2 frames)"},
        {Structure::Parallel, 2048, -1, 0, "Mic[-1]"},
        {Structure::Parallel, 2048, 0, 1, "Output"},
        {Structure::Parallel, 2048, 1, 1, nullptr},
        {Structure::Parallel, 2048, -1, 1, nullptr},
        {Structure::Parallel, 2048, 0, 2, nullptr},
        {Structure::Parallel, 2048, 0, -1, nullptr},
        {Structure::Serial3, 512, 0, 0, "All Mic"},
        {Structure::Serial3, 512, 1, 0, "DOA (4 sources X 0 frames)"},
        {Structure::Serial3, 512, 5, 0, "DOA (4 sources X 0 frames)"},
        {Structure::Serial3, 512, 0, 1, "Output"},
        // Another byte: named like serial although laid out as parallel.
        {Structure::Other, 3072, 0, 0, "All Mic"},
        {Structure::Other, 3072, 1, 0, "DOA (4 sources X 3 frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("structure " + std::to_string(static_cast<int>(c.structure)) + " pin " +
                     std::to_string(c.pin) + " direction " + std::to_string(c.direction));
        Instance inst(module(), withBlock(c.blockSize));
        ASSERT_TRUE(inst.created());
        enter(inst, c.structure);

        // The buffer is twice the 64 bytes the module may write, so a name running past that limit
        // would still land inside the array and be seen.
        char text[128];
        std::memset(text, FILL, sizeof text);
        // The answer is 1 even when no name is written, so only the buffer shows whether the
        // module refused.
        EXPECT_EQ(inst.getPinName(c.pin, c.direction, text), 1);
        // Stays 0 when no name is expected, which makes the loop below check all 128 bytes.
        std::size_t written = 0;
        if (c.name != nullptr) {
            // Counts the terminator too: "Output" takes 7 bytes, and bytes 7 to 127 must still
            // hold FILL.
            written = std::strlen(c.name) + 1;
            EXPECT_EQ(std::memcmp(text, c.name, written), 0)
                << "got \"" << zkhost::fieldText(text, sizeof text) << "\"";
        }
        for (std::size_t i = written; i < sizeof text; ++i)
            ASSERT_EQ(static_cast<unsigned char>(text[i]), FILL) << "byte " << i << " written";
        EXPECT_TRUE(inst.calls().empty());
    }
}

TEST(PinNameTable, NullBufferAnswersOne) {
    Instance inst(module());
    // The three calls would produce a microphone, a DOA and an output name in turn, so each kind
    // of name is asked for without a buffer.
    EXPECT_EQ(inst.getPinName(0, 0, nullptr), 1);
    EXPECT_EQ(inst.getPinName(4, 0, nullptr), 1);
    EXPECT_EQ(inst.getPinName(0, 1, nullptr), 1);
}

// The module writes at most 64 bytes of a pin name; its longest name is the
// DOA text with the most negative frame count a block size can give, at the
// shortest frame.
TEST(PinNameTable, LongestNameStaysWithinSixtyFourBytes) {
    Instance inst(module());
    // INT_MIN / 16 = -134217728, which makes a name of 35 characters, or 36 bytes with the
    // terminator. The flag of 1 in the next call is what makes the instance take the block size.
    inst.setInt32(CtrlFftLength, 16);
    inst.onBlockSizeChanged(INT_MIN, 1);
    char text[128];
    std::memset(text, FILL, sizeof text);
    EXPECT_EQ(inst.getPinName(4, 0, text), 1);
    const std::string name = "DOA (4 sources X -134217728 frames)";
    EXPECT_EQ(std::memcmp(text, name.c_str(), name.size() + 1), 0);
    for (std::size_t i = name.size() + 1; i < sizeof text; ++i)
        ASSERT_EQ(static_cast<unsigned char>(text[i]), FILL) << "byte " << i;
}

// ---------------------------------------------------------------------------
// Layout announcements

TEST(LayoutPins, BothStructuresAndBack) {
    using calls::changed;
    Instance inst(module(), withBlock(512));
    ASSERT_TRUE(inst.created());
    inst.clearCalls();

    inst.setInt32(CtrlNumMic, 3);
    // A new microphone count announces the layout first and the control change last. A new
    // structure, below, does it the other way round, so the order of the joined lists matters.
    EXPECT_TRUE(calls::sameCalls(calls::lines(inst),
                                 calls::parallelLayout(3, 512, 0) + std::vector{changed(0)}));
    EXPECT_EQ(inst.layout().numMics, 3);

    inst.clearCalls();
    inst.setByte(CtrlInputStructure, 1);
    EXPECT_TRUE(calls::sameCalls(calls::lines(inst),
                                 std::vector{changed(1)} + calls::serialLayout(3, 512, 0)));
    const zkhost::StreamLayout serial = inst.layout();
    EXPECT_TRUE(serial.serial);
    EXPECT_EQ(serial.numMics, 3);

    // Any byte but 1 lays the pins out in parallel.
    inst.clearCalls();
    // The count of three set at the start survives both structure changes.
    inst.setByte(CtrlInputStructure, 200);
    EXPECT_TRUE(calls::sameCalls(calls::lines(inst),
                                 std::vector{changed(1)} + calls::parallelLayout(3, 512, 0)));

    // The DOA pin follows the frame count; under serial the microphone pin
    // grows with the count.
    Instance big(module(), withBlock(4096));
    big.setByte(CtrlInputStructure, 1);
    big.clearCalls();
    big.setInt32(CtrlNumMic, 7);
    // The DOA size is 4096 / 1024 * 4 = 16, and the one microphone pin holds 7 * 4096 = 28672
    // values.
    EXPECT_TRUE(calls::sameCalls(calls::lines(big),
                                 calls::serialLayout(7, 4096, 16) + std::vector{changed(0)}));
}

// A host answer for HOST_GET_PIN_INFO with recognisable bytes: the module
// must send it back with only the two sizes changed.
HostConfig hostAnsweringPins(std::int32_t blockSize) {
    HostConfig c = withBlock(blockSize);
    c.getPinInfo = [](std::int32_t pin, PinInfo& record) {
        // Has to come before the field assignments, which it would otherwise overwrite. Bytes
        // outside those fields keep 0x5A, so a record the module rebuilt instead of passing back
        // would differ.
        std::memset(&record, 0x5A, sizeof record);
        record.pinType = PIN_TYPE_SIZED;
        record.pinFlag = 0x5A;
        // The two sizes differ from each other, from pin to pin and from every size the cases
        // expect. Pin 4 answers 1004 and 2004, so a size the module failed to replace shows up.
        record.primarySize = 1000 + pin;
        record.secondarySize = 2000 + pin;
        return 0;
    };
    return c;
}

// The line expected when the module returns the host's record: type, flag and remaining bytes as
// hostAnsweringPins set them, with both sizes replaced by the same new one.
std::string sentBack(std::int32_t pin, std::int32_t size) {
    return "SET_PIN_INFO a=" + std::to_string(pin) + " " +
           calls::pinText(PIN_TYPE_SIZED, 0x5A, size, size, "5a");
}

TEST(StreamChanges, BlockSizeChanges) {
    using calls::getPin;
    struct Case {
        const char* name;
        bool serial;
        std::int32_t size;
        std::int32_t flag;
        std::vector<std::string> expected;
    };
    // Only flag 1 with a size other than the current 2048 leads to calls. Parallel updates the DOA
    // pin alone; serial updates the DOA pin first, 3072 / 1024 * 4 = 12, and then the microphone
    // pin, 4 * 3072 = 12288.
    const Case cases[] = {
        {"flag 0", false, 4096, 0, {}},
        {"flag 2", false, 4096, 2, {}},
        {"same size", false, 2048, 1, {}},
        {"parallel, new size", false, 4096, 1, {getPin(4), sentBack(4, 16)}},
        {"parallel, shorter than a frame", false, 1000, 1, {getPin(4), sentBack(4, 0)}},
        {"serial, flag 0", true, 4096, 0, {}},
        {"serial, same size", true, 2048, 1, {}},
        {"serial, new size", true, 3072, 1,
         {getPin(1), sentBack(1, 12), getPin(0), sentBack(0, 4 * 3072)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst(module(), hostAnsweringPins(2048));
        ASSERT_TRUE(inst.created());
        if (c.serial) inst.setByte(CtrlInputStructure, 1);
        inst.clearCalls();
        inst.onBlockSizeChanged(c.size, c.flag);
        EXPECT_TRUE(calls::sameCalls(calls::lines(inst), c.expected));

        // Reading the pins back shows what size the instance really holds. That matters for the
        // output pin, whose new size is never sent to the host in these cases.
        const std::int32_t heldSize = c.flag == 1 ? c.size : 2048;
        PinInfo info{};
        EXPECT_EQ(inst.getPinInfo(0, 1, &info), 1);
        EXPECT_EQ(info.primarySize, heldSize);
        EXPECT_EQ(inst.getPinInfo(c.serial ? 1 : 4, 0, &info), 0);
        // The division must come first so that only whole frames count: 1000 / 1024 * 4 is 0,
        // while 1000 * 4 / 1024 would give 3.
        EXPECT_EQ(info.primarySize, heldSize / 1024 * 4);
    }
}

TEST(StreamChanges, SampleRateChanges) {
    struct Case {
        std::int32_t rate;
        std::int32_t flag;
        bool announces;
    };
    // A change is announced only when the flag is 1 and the rate differs from 16000. A rate of 0
    // is accepted like any other.
    const Case cases[] = {{48000, 0, false}, {48000, 2, false}, {16000, 1, false},
                          {48000, 1, true},  {8000, 1, true},   {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " flag " + std::to_string(c.flag));
        Instance inst(module());  // 16000 Hz
        inst.clearCalls();
        inst.onSampleRateChanged(c.rate, c.flag);
        const std::vector<std::string> expected =
            c.announces ? std::vector{calls::changed(CtrlSpacingLimit)} : std::vector<std::string>{};
        EXPECT_TRUE(calls::sameCalls(calls::lines(inst), expected));
        // An ignored notification must leave the old rate in force, so the limit is then still
        // 687.4 / 16000 = 0.0429625.
        const double rate = c.announces ? c.rate : 16000;
        // A rate of 0 reads +inf, as the division would give.
        const double limit =
            rate == 0 ? std::numeric_limits<double>::infinity() : 687.4 / rate;
        // The comparison is exact, with no tolerance, so the module has to arrive at the same
        // double as this division. Two positive infinities compare equal, which covers the rate of
        // 0.
        EXPECT_EQ(inst.getDouble(CtrlSpacingLimit).value, limit);
    }
}

}  // namespace
