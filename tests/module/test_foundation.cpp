// The module's exports, construction as the host sees it, the base
// operations, Destroy and independent instances: all through the shipped
// module file and the reference host.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::HostCall;
using zkhost::HostConfig;
using zkhost::Instance;

zkhost::Module& module() {
    return zkhost::defaultModule();
}

// Copies through memcpy because the offset points into a plain byte array, which need not be
// aligned for a 32-bit read. The word comes out in the machine's own byte order, and the caller
// must leave four bytes after the offset.
std::int32_t wordAt(const std::uint8_t* bytes, std::size_t offset) {
    std::int32_t w;
    std::memcpy(&w, bytes + offset, sizeof w);
    return w;
}

// Each call starts with a newline, so the log begins under the failure message it is streamed
// into. With no calls the text is empty.
std::string logText(const Instance& inst) {
    std::string s;
    for (const HostCall& c : inst.calls()) s += "\n  " + zkhost::describe(c);
    return s;
}

// ---------------------------------------------------------------------------
// Exports

TEST(Exports, DefPropsWritesNameValueAndFourWordsOnly) {
    // Eight characters and four zero bytes. Comparing all twelve also proves that the padding is
    // written, since with fills 0xA5 and 0xFF an untouched byte would not be 0.
    static constexpr std::uint8_t name[MODULE_NAME_BYTES] = {'O', 'r', 'l', 'o', '_', 'K',
                                                             '&', 'T', 0,   0,   0,   0};
    // A byte the module leaves alone keeps the fill, so the test tells written from untouched
    // bytes. One fill is not enough: a stray 0 would go unseen over 0x00, and a stray 0xFF over
    // 0xFF.
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xA5}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(fill));
        const zkhost::DefProps p = zkhost::callDefProps(module(), fill, -1);
        EXPECT_EQ(0, std::memcmp(p.name.data(), name, sizeof name));
        for (std::size_t i = MODULE_NAME_BYTES; i < p.name.size(); ++i)
            ASSERT_EQ(p.name[i], fill) << "name byte " << i;
        EXPECT_EQ(p.value, 75);

        // The written words are at offsets 0, 4, 12 and 16. Bytes 8 to 11 form a gap between them
        // that must keep the fill, as must everything from byte 20 to the end of the record.
        const std::uint8_t* d = p.defaults.data();
        EXPECT_EQ(wordAt(d, 0), 5);
        EXPECT_EQ(wordAt(d, 4), 1);
        EXPECT_EQ(wordAt(d, 12), 7);
        EXPECT_EQ(wordAt(d, 16), 1);
        for (std::size_t i = 8; i < 12; ++i) ASSERT_EQ(d[i], fill) << "defaults byte " << i;
        for (std::size_t i = 20; i < p.defaults.size(); ++i)
            ASSERT_EQ(d[i], fill) << "defaults byte " << i;
    }
}

// Leaving out the defaults record must not cut the call short: the name and the value still arrive
// as in the full call.
TEST(Exports, DefPropsWithoutDefaultsRecordStillWritesNameAndValue) {
    const zkhost::DefProps p = zkhost::callDefProps(module(), 0xA5, -1, /*passDefaults=*/false);
    EXPECT_EQ(p.nameText(), "Orlo_K&T");
    EXPECT_EQ(p.value, 75);
}

TEST(Exports, DefPropsIsTheSameWhileInstancesExist) {
    Instance a(module());
    Instance b(module());
    ASSERT_TRUE(a.created() && b.created());
    const zkhost::DefProps p = zkhost::callDefProps(module(), 0xA5, -1);
    EXPECT_EQ(p.nameText(), "Orlo_K&T");
    EXPECT_EQ(wordAt(p.defaults.data(), 12), 7);
    // Three is the number of calls that construction alone makes, so a larger log on either
    // instance would mean that DefProps reached a host.
    EXPECT_TRUE(a.calls().size() == 3 && b.calls().size() == 3) << "DefProps called the host";
}

// The callback is the one argument that decides here: values in the other two do not make up for a
// missing one.
TEST(Exports, LoadEffectWithoutCallbackReturnsNull) {
    EXPECT_EQ(module().loadEffect(nullptr, 0, 0), nullptr);
    EXPECT_EQ(module().loadEffect(nullptr, 0x1234, 0x5678), nullptr);
}

TEST(Exports, UnLoadEffectAnswersOneForNullAndForAnInstance) {
    EXPECT_EQ(module().unLoadEffect(nullptr), 1);
    Instance inst(module());
    ASSERT_TRUE(inst.created());
    // Drops the calls made during construction, so that anything in the log afterwards comes from
    // the unload. The log belongs to the Instance and not to the effect, which is why it can still
    // be read once the effect is gone.
    inst.clearCalls();
    EXPECT_EQ(inst.unload(), 1);
    EXPECT_TRUE(inst.calls().empty()) << logText(inst);
}

// ---------------------------------------------------------------------------
// Construction

struct StreamCase {
    // The three fields are the host's answers to the three construction queries, in the order in
    // which they are asked.
    std::int32_t blockSize;
    std::int32_t sampleRate;
    std::int32_t sampleFormat;
};

// The last two are answers no sane host gives; construction still completes.
constexpr StreamCase streamCases[] = {
    {1024, 16000, 1}, {2048, 48000, 2}, {1500, 44100, 0}, {1023, 8000, 3},           {0, 16000, -1},
    {4096, 1, 2},     {1, 96000, 2},    {-1024, 0, 2},    {INT32_MAX, INT32_MIN, 1},
};

// The log size is asserted before the loop because the loop indexes three entries. The cases
// include zero, negative and extreme answers, and each must still give a created instance and the
// same three calls, so no answer changes what is asked next.
TEST(Construction, AsksBlockSizeSampleRateAndFormatInThatOrderAndNothingElse) {
    for (const StreamCase& sc : streamCases) {
        SCOPED_TRACE(testing::Message() << "block " << sc.blockSize << " rate " << sc.sampleRate
                                        << " format " << sc.sampleFormat);
        HostConfig config;
        config.blockSize = sc.blockSize;
        config.sampleRate = sc.sampleRate;
        config.sampleFormat = sc.sampleFormat;
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        const auto& calls = inst.calls();
        ASSERT_EQ(calls.size(), 3u) << logText(inst);
        // For HOST_GET_STREAM_INFO the first argument picks the value: 0 asks for the block size
        // and 1 for the sample rate. In the case {2048, 48000, 2} the logged answers are therefore
        // 2048, 48000 and 2.
        const struct {
            std::int32_t code;
            HostArg a, b;
            std::int32_t answer;
        } expected[] = {
            {HOST_GET_STREAM_INFO, 0, 1, sc.blockSize},
            {HOST_GET_STREAM_INFO, 1, 1, sc.sampleRate},
            {HOST_GET_SAMPLE_FORMAT, 1, 0, sc.sampleFormat},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(calls[i].code, expected[i].code) << i;
            EXPECT_EQ(calls[i].a, expected[i].a) << i;
            EXPECT_EQ(calls[i].b, expected[i].b) << i;
            EXPECT_EQ(calls[i].answer, expected[i].answer) << i;
            // The module already names itself by its final address while it is being built; the
            // pointer in these early calls equals the one the host gets in the end.
            EXPECT_EQ(calls[i].effect, inst.effect()) << i;
        }
        EXPECT_FALSE(inst.sawForeignCall());
    }
}

TEST(Construction, BaseFieldsHoldTheCallbackContextDataAndFixedWords) {
    HostConfig config;
    config.hostData = 0x7E57DA7Au;
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    const ZKEffect* e = inst.effect();
    EXPECT_NE(e->ops, nullptr);
    EXPECT_EQ(e->hostCallback, Instance::recordingCallback());
    // The context handed over is the address of the Instance itself, so the field can be compared
    // with &inst directly.
    EXPECT_EQ(e->hostContext, reinterpret_cast<std::uintptr_t>(&inst));
    EXPECT_EQ(e->hostData, config.hostData);
    EXPECT_EQ(e->reservedFlag, 0);
    EXPECT_EQ(e->reservedWord1, 0);
    EXPECT_EQ(e->reservedWord2, 0);
    EXPECT_EQ(e->reservedWord3, 2);
    // Walks the operations table as a plain run of pointers, slot n lying at n * sizeof(void*),
    // for example slot 3 at byte 24 on a 64-bit build. This relies on the table holding nothing
    // but pointer-sized entries. Copying the bytes avoids having to name each function's type.
    for (std::size_t slot = 0; slot < EFFECT_OP_COUNT; ++slot) {
        void* p;
        std::memcpy(&p, reinterpret_cast<const char*>(e->ops) + slot * sizeof(void*), sizeof p);
        EXPECT_NE(p, nullptr) << "slot " << slot;
    }
}

// Every round uses another block size, from 64 up to 3200, and cycles the format through 0, 1 and
// 2. The first logged answer must be this round's block size, so anything carried over from an
// earlier instance would show.
TEST(Construction, ManyCreateDestroyCyclesStayIndependent) {
    for (int i = 0; i < 50; ++i) {
        HostConfig config;
        config.blockSize = 64 * (i + 1);
        config.sampleFormat = i % 3;
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created()) << i;
        ASSERT_EQ(inst.calls().size(), 3u) << i;
        ASSERT_EQ(inst.calls()[0].answer, config.blockSize);
        // Unloads by hand inside the loop, so the Instance's destructor then runs with its effect
        // already gone.
        ASSERT_EQ(inst.unload(), 1);
    }
}

// ---------------------------------------------------------------------------
// Operations with fixed answers

TEST(Operations, GetNameWritesTwelveBytesAndNoMore) {
    // Nine characters and three zero bytes. The name here has two ampersands where the one from
    // DefProps has a single one, so the two arrays must not be merged.
    static constexpr std::uint8_t name[MODULE_NAME_BYTES] = {'O', 'r', 'l', 'o', '_', 'K',
                                                             '&', '&', 'T', 0,   0,   0};
    Instance inst(module());
    ASSERT_TRUE(inst.created());
    inst.clearCalls();
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0x5A}}) {
        // The buffer is larger than the name on purpose: bytes 12 to 39 must keep the fill, which
        // catches a write past the twelfth byte.
        std::array<std::uint8_t, 40> buffer;
        buffer.fill(fill);
        inst.getName(reinterpret_cast<char*>(buffer.data()));
        EXPECT_EQ(0, std::memcmp(buffer.data(), name, sizeof name));
        for (std::size_t i = MODULE_NAME_BYTES; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], fill) << "byte " << i;
    }
    EXPECT_EQ(inst.name(), "Orlo_K&&T");
    EXPECT_TRUE(inst.calls().empty()) << logText(inst);
}

TEST(Operations, ReservedSlotsAnswerTheirFixedValueWhateverTheArguments) {
    // Each set has eleven values because reserved23 takes the whole array; the other slots use as
    // many from the front as they need. The empty braces give eleven zeros.
    const std::array<std::int32_t, 11> argumentSets[] = {
        {},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX,
         INT32_MIN, INT32_MAX, INT32_MIN},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
    };
    HostConfig config;
    config.defaultAnswer = 77;  // a default that leaked a host answer would show
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    inst.clearCalls();
    for (const auto& v : argumentSets) {
        SCOPED_TRACE(testing::Message() << "first argument " << v[0]);
        EXPECT_EQ(inst.reserved13(), 0);
        EXPECT_EQ(inst.reserved14(v[0]), 0);
        // This slot and reserved16 answer 1, while the others checked here answer 0.
        EXPECT_EQ(inst.reserved15(v[0], v[1], v[2], v[3], v[4], v[5], v[6]), 1);
        EXPECT_EQ(inst.reserved16(v[0], v[1]), 1);
        EXPECT_EQ(inst.reserved22(v[0], v[1], v[2]), 0);
        EXPECT_EQ(inst.reserved23(v), 0);
        EXPECT_EQ(inst.reserved24(v[0], v[1], v[2], v[3]), 0);
        // Nothing is compared for these four. What is tested is that they return and, through the
        // empty log below, that they do not call the host.
        inst.reserved4();
        inst.reserved17();
        inst.reserved18();
        inst.reserved21(v[0], v[1], v[2]);
    }
    EXPECT_TRUE(inst.calls().empty()) << logText(inst);
    // Still whole afterwards (a callee that popped the wrong number of
    // argument bytes would have wrecked the caller's frame long before).
    EXPECT_EQ(inst.name(), "Orlo_K&&T");
}

TEST(Operations, CountSettersRaiseTheEventsAndPassTheAnswerBack) {
    using CountOp = std::int32_t (Instance::*)(HostArg, HostArg);
    using EventOp = std::int32_t (Instance::*)();
    // Pairs each setter with the operation that raises the same event directly, so both routes are
    // held to the same code and the same answer.
    const struct {
        const char* name;
        CountOp count;
        EventOp event;
        std::int32_t code;
    } ops[] = {
        {"SetInputCount", &Instance::setInputCount, &Instance::raiseEvent129, HOST_EVENT_129},
        {"SetOutputCount", &Instance::setOutputCount, &Instance::raiseEvent130, HOST_EVENT_130},
    };
    // The event must carry 0 and 0 whatever the setter was given, so these pairs include negative
    // and nonzero values that would show if they were passed on.
    const std::pair<HostArg, HostArg> arguments[] = {{0, 0}, {5, 0}, {-3, 0x1234}, {2, 7}};
    for (const auto& op : ops) {
        for (const std::int32_t answer : {0, 1, -1, 4711}) {
            SCOPED_TRACE(testing::Message() << op.name << " answer " << answer);
            HostConfig config;
            config.answers[op.code] = answer;
            // Answers for the codes that must not be sent, so that passing
            // one of them back would show too.
            config.answers[HOST_SET_INPUT_COUNT] = 1000 + answer;
            config.answers[HOST_SET_OUTPUT_COUNT] = 2000 + answer;
            // Subtracting the code under test from the sum of both leaves the other event's code.
            // With answer 4711 the tested event gives 4711, the two count codes 5711 and 6711 and
            // the other event 7711, so a wrong code is recognisable by its answer.
            config.answers[HOST_EVENT_129 + HOST_EVENT_130 - op.code] = 3000 + answer;
            Instance inst(module(), config);
            ASSERT_TRUE(inst.created());
            for (const auto& [a, b] : arguments) {
                inst.clearCalls();
                EXPECT_EQ((inst.*op.count)(a, b), answer);
                ASSERT_EQ(inst.calls().size(), 1u) << logText(inst);
                EXPECT_EQ(inst.calls()[0].code, op.code);
                EXPECT_EQ(inst.calls()[0].a, 0);
                EXPECT_EQ(inst.calls()[0].b, 0);
            }
            inst.clearCalls();
            EXPECT_EQ((inst.*op.event)(), answer);
            ASSERT_EQ(inst.calls().size(), 1u) << logText(inst);
            EXPECT_EQ(inst.calls()[0].code, op.code);
            // The pin table still holds -1, its value before any count is announced, because the
            // setters send events and not the count codes that would update it.
            EXPECT_EQ(inst.pins().inputCount, -1);
            EXPECT_EQ(inst.pins().outputCount, -1);
        }
    }
}

// ---------------------------------------------------------------------------
// Destroy

TEST(Destroy, FlagsWithBitZeroClearKeepTheObjectAndReleaseTwiceHarmlessly) {
    // All three values have bit zero clear. The second and third set other bits, which must not
    // count as a request to free.
    for (const std::uint32_t flags : {0u, 2u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(flags);
        HostConfig config;
        config.hostData = 0xD00Du;
        Instance inst(module(), config);
        ASSERT_TRUE(inst.created());
        // Kept in a local because inst.effect() is null after the freeing Destroy, while the
        // return value still has to be compared.
        ZKEffect* e = inst.effect();
        inst.clearCalls();
        EXPECT_EQ(inst.destroy(flags), e);
        EXPECT_TRUE(inst.calls().empty()) << logText(inst);
        // The object's memory is still the module's to read (a freed block
        // would trip the sanitizer build here).
        EXPECT_EQ(e->hostData, 0xD00Du);
        EXPECT_EQ(e->reservedWord3, 2);
        // Everything is already released; a second Destroy that frees must
        // not release anything again.
        EXPECT_EQ(inst.destroy(1), e);
        EXPECT_EQ(inst.effect(), nullptr);
    }
}

TEST(Destroy, FlagsWithBitZeroSetFreeAndReturnTheInstance) {
    // The counterpart of the flags above: bit zero is set in each, alone or with others, and that
    // bit by itself decides that the object is freed.
    for (const std::uint32_t flags : {1u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(flags);
        Instance inst(module());
        ASSERT_TRUE(inst.created());
        ZKEffect* e = inst.effect();
        inst.clearCalls();
        // From here on e may only be compared as an address. The object behind it has been freed,
        // so its fields must not be read as in the test above.
        EXPECT_EQ(inst.destroy(flags), e);
        EXPECT_EQ(inst.effect(), nullptr);
        EXPECT_TRUE(inst.calls().empty()) << logText(inst);
    }
}

// ---------------------------------------------------------------------------
// Independent instances

TEST(Instances, TwoInstancesShareNeitherHostNorState) {
    // The two configurations differ in every field they set, so a value shared between the
    // instances would turn up as the wrong number on one of them.
    HostConfig ca;
    ca.blockSize = 2048;
    ca.sampleRate = 48000;
    ca.sampleFormat = 2;
    ca.hostData = 0xAAAAu;
    HostConfig cb;
    cb.blockSize = 512;
    cb.sampleRate = 8000;
    cb.sampleFormat = 1;
    cb.hostData = 0xBBBBu;
    Instance a(module(), ca);
    Instance b(module(), cb);
    ASSERT_TRUE(a.created() && b.created());
    EXPECT_NE(a.effect(), b.effect());
    for (const Instance* inst : {&a, &b})
        for (const HostCall& c : inst->calls()) EXPECT_EQ(c.effect, inst->effect());
    EXPECT_EQ(a.calls()[0].answer, 2048);
    EXPECT_EQ(b.calls()[0].answer, 512);
    EXPECT_EQ(a.effect()->hostData, 0xAAAAu);
    EXPECT_EQ(b.effect()->hostData, 0xBBBBu);

    // Each keeps the block size it was built with.
    PinInfo pa{}, pb{};
    // Pin 0 is a microphone pin in the layout an instance starts with, so its primary size is the
    // block size the host answered at construction.
    a.getPinInfo(0, 1, &pa);
    b.getPinInfo(0, 1, &pb);
    EXPECT_EQ(pa.primarySize, 2048);
    EXPECT_EQ(pb.primarySize, 512);

    // A change on one is announced by that one only and not seen by the other.
    a.clearCalls();
    // Both logs are emptied, since b's must stay empty through the change on a. That also covers
    // the getDouble on b, which has to answer without calling the host.
    b.clearCalls();
    a.setDouble(CtrlDeltaDoa, 5.0);
    EXPECT_EQ(a.getDouble(CtrlDeltaDoa).value, 5.0);
    EXPECT_EQ(b.getDouble(CtrlDeltaDoa).value, 1.0);
    // Asks for at least one announcement rather than an exact number, so this test does not depend
    // on how many other controls the module reports along with the change.
    EXPECT_GE(a.countCode(HOST_CONTROL_CHANGED), 1u) << logText(a);
    EXPECT_TRUE(b.calls().empty()) << logText(b);

    // One goes away, the other carries on.
    EXPECT_EQ(a.unload(), 1);
    // Four channels of 512 samples match b's layout: the default number of microphones and b's own
    // block size, not the 2048 of the instance just unloaded.
    const std::vector<std::vector<double>> mics(4, std::vector<double>(512, 0.25));
    const Instance::BlockResult r = b.processBlock(mics);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(b.name(), "Orlo_K&&T");
    EXPECT_FALSE(a.sawForeignCall());
    EXPECT_FALSE(b.sawForeignCall());
}

}  // namespace
