// The runner: one sequence against a module file through the reference
// host, with every check validate.h lists after every operation. Its parts:
//   validate_runner.cpp          the operations, and what each must do
//   validate_runner_process.cpp  Process: the pins, their samples, the output
//   validate_runner_checks.cpp   the checks that follow every operation
//   validate_runner_reach.cpp    calls back into the module from the host
//                                callback, reopening the module file
//   validate_traps.cpp           the host's floating-point traps
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/alloc_probe.h"
#include "harness/validate.h"
#include "harness/validate_model.h"
#include "harness/validate_ops.h"
#include "harness/validate_traps.h"
#include "harness/zkhost.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_VALIDATE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZK_VALIDATE_ASAN 1
#endif

namespace zkhost::validate {

inline constexpr std::size_t GUARD_BYTES = 64;
inline constexpr std::uint8_t FILL = 0xA5;

struct Failure {
    std::string kind, message;
};

struct HostView {
    std::int32_t count = -1;
    std::vector<PinInfo> pins;
    std::vector<bool> described;
};

struct ConfigMemory {
    std::int32_t mics, fft;
    std::int64_t blocks, bytes;
};

struct Slot {
    std::unique_ptr<Instance> inst;
    Model model;
    HostView view;
    std::string hostFault;  // set inside the host callback, reported after the call
    std::vector<ConfigMemory> memory;
    std::int32_t answer129 = 0, answer130 = 0;
};

class Runner {
public:
    Runner(const Module& module, Figures& figures, const RunSettings& settings);

    Outcome run(const Sequence& ops);

private:
    [[noreturn]] static void fail(const std::string& kind, const std::string& message) {
        throw Failure{kind, message};
    }

    // A call into the module on behalf of a slot; with the operation's
    // traps modifier, under the host's unmasked traps.
    template <typename F>
    auto call(int slot, bool forbid, F&& f) {
        ++fig_.calls;
        const std::uint64_t before = probe::violations();
        std::optional<TrapScope> traps;
        if (trapping_) {
            ++fig_.trapCalls;
            traps.emplace();
        }
        probe::enter(slot, forbid);
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            if (traps) traps->finish();
            probe::leave();
            checkForbidden(before);
            if (traps) checkTraps(*traps);
        } else {
            auto r = f();
            if (traps) traps->finish();
            probe::leave();
            checkForbidden(before);
            if (traps) checkTraps(*traps);
            return r;
        }
    }
    void checkForbidden(std::uint64_t before) {
        if (probe::violations() != before) violation_ = true;
    }
    void checkTraps(const TrapScope& traps);

    // --- one operation ---

    void step(const Op& op);
    HostConfig configFor(const Op& op, Slot& s);
    void create(const Op& op, bool refuse);
    void destroy(const Op& op);
    void defProps(const Op& op);
    void setParameter(const Op& op, Slot& s);
    void registerControls(Slot& s);
    void getName(Slot& s);
    void reserved(const Op& op, Slot& s);
    void events(const Op& op, Slot& s);
    void pinQuery(const Op& op, Slot& s);
    void reload();

    // --- calls back into the module from the host callback ---

    // What the host does from inside its callback during one operation.
    struct NestRun {
        const Op* op = nullptr;  // null: nothing
        Slot* slot = nullptr;
        bool construction = false;
        int index = 0;  // host calls of the operation seen so far
        bool fired = false;
        bool inside = false;  // the nested call runs (its own host calls do not count)
        std::string fault;  // found inside the callback, reported after the call
        struct ReadBack {
            std::int32_t id = 0, answer = 0;
            std::array<std::uint8_t, 16> bytes{};
        };
        std::vector<ReadBack> readBacks;
    };
    // Arms nest_ for op on slot s (when op has a nest modifier).
    void beginNest(const Op& op, Slot& s, bool construction);
    // Called by the host hook for every host call of s.
    void onHostCall(Instance& inst, std::int32_t code, HostArg a);
    void nestedCall(Instance& inst);
    void readBack(Instance& inst, std::int32_t id);
    // Whether the nested call may allocate (a change of the microphone count
    // or frame length).
    static bool nestMayAllocate(const Op& op);
    // After the operation: faults from inside the callback, the read-backs
    // against the values in force, and for a nested change the model that
    // the module's values agree with: the operation then the nested call,
    // the nested call then the operation, or the operation alone.
    // Returns true when a nested call was made (the operation's own host
    // calls are then not compared one by one).
    bool endNest(Slot& s, const Op& op, const Model& before);
    std::string valueDifferences(Slot& s, const Model& m);

    // --- Process ---

    struct PinPlan {
        std::size_t offset = 0;   // into storage_
        std::int32_t values = 0;  // doubles the host gives the pin
        PinMode mode = PinMode::Present;
        double* data = nullptr;
    };

    // Natively all pins share one block, each followed by a guard of trap
    // values (written ones show in the checksum, a DOA row read past the
    // table shows in the display). Under the sanitizers every pin is an
    // allocation of its exact size, so that any access past it is reported.
#if defined(ZK_VALIDATE_ASAN)
    static constexpr std::int32_t GUARD = 0;
#else
    static constexpr std::int32_t GUARD = 4;
#endif

    void process(const Op& op, Slot& s);
    double* micSamples(bool serial, std::int32_t i, std::int32_t bs);
    void fillSamples(double* x, std::int32_t n, std::uint32_t amp, SplitMix& rng, std::int32_t mic);
    void injectBad(const Op& op, bool serial, std::int32_t mics, std::int32_t bs, SplitMix& rng);
    void fillDoa(double* table, std::int32_t n, std::uint32_t kind, SplitMix& rng, const Model& m);
    std::uint64_t checksum() const;

    // --- checks after every operation ---

    void expectCalls(Slot& s, const Expects& want, const std::string& what);
    template <typename T>
    void checkValue(Slot& s, std::int32_t id, T want);
    void checkValues(Slot& s);
    void checkPinInfo(Slot& s, std::int32_t pin, std::int32_t dir);
    void checkPinName(Slot& s, std::int32_t pin, std::int32_t dir);
    void pinsToCheck(const Model& m, std::vector<std::int32_t>& out);
    void checkPins(Slot& s);
    void checkHostView(Slot& s);
    void checkMemory(Slot& s, int slot);
    void checkProcessHeap(Slot& s);
    void checkInstance(Slot& s);

    const Module& module_;
    Figures& fig_;
    RunSettings settings_;
    const Op* op_ = nullptr;          // the operation in progress
    bool trapping_ = false;           // its calls run under the host's unmasked traps
    const char* phase_ = "";          // which of its calls run now, for messages
    struct Reading {
        const char* name = nullptr;  // the check's read in progress (a string literal)
        std::int32_t arg = 0;
    } reading_;
    NestRun nest_;
    std::int64_t nestBuffer_[(VALUE_BUFFER + GUARD_BYTES) / 8] = {};
    // The module's memory across Reload (its file's own, outside any
    // instance), and the heap when there is no probe.
    bool reloaded_ = false;
    probe::Account moduleMemory_{};
    long long heapDrift_ = 0;
    long long idleHeap_ = -1;
    std::vector<ConfigMemory> heap_;
    Slot slots_[MAX_SLOTS];
    int current_ = 0;
    bool violation_ = false;
    std::vector<PinPlan> plans_;
    std::vector<double> storage_;
    std::vector<std::unique_ptr<double[]>> exact_;
    std::vector<double> output_;
    std::vector<PinBuffer> records_;
    std::vector<PinBuffer*> array_;
    std::vector<std::uint32_t> badPrefix_, nzPrefix_;
    std::vector<Segment> segments_;
    std::vector<std::int32_t> pins_;
};

}  // namespace zkhost::validate
