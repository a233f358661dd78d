// The validator: random but host-contract-valid sequences of every operation
// of the effect interface, run against a module file through the reference
// host, with a model of what the host must see checked after every step.
//
// A run is a flat list of operations on a few instance slots. Each operation
// carries concrete values only (sample data comes from a seed), and one whose
// slot holds no instance is skipped, so any sub-list of a run is a run too:
// that is what lets a failure be shrunk to a short sequence by replaying
// sub-lists.
//
// Checked after every operation (see Runner in validate_runner.h):
// - every value GetParameter answers equals what the controls' rules make of
//   the values set so far (clamps, guards, NaN ignored, the DOA display text
//   from the direction the stream steered to);
// - the host calls each operation makes (announcements, state requests, pin
//   layouts) are exactly those the rules call for;
// - GetPinInfo / GetPinName agree with the values, write only what they may,
//   and the host's pin table (built from the module's own announcements)
//   agrees with both;
// - Process answers 1, writes only its output block, leaves the inputs
//   alone, gives finite output for finite input, exact zeros for silence,
//   and is finite again two frames after non-finite input;
// - with the allocation probe (Linux): no allocation outside construction
//   and reconfiguration, an instance holds the same memory whenever it is in
//   the same configuration, everything is released at destruction, and a
//   refused allocation in a reconfiguration keeps the previous one.
//
// The reach profiles (validate.h Profile flags, --reach on the command line)
// add: pin sizes at the limits of int32 and of the address space, refused
// when they do not fit; every call of an operation made with the host's
// floating-point traps unmasked (Op::traps); host calls back into the module
// from inside its callback (Op::nest), during construction and after; and
// the module file closed and opened again between instances (Reload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zkhost {
class Module;
}

namespace zkhost::validate {

enum class OpKind : std::uint8_t {
    Create,      // slot; i: block size, a: sample rate, b: sample format
    CreateFail,  // as Create, with allocation k = seed refused (probe only)
    Destroy,     // slot; a: 0 UnLoadEffect, 1 Destroy(1), 2 Destroy(3)
    UnloadNull,  // UnLoadEffect(null)
    DefProps,    // a: 1 pass the defaults record
    SetInt,      // slot, id, i
    SetDouble,   // slot, id, d
    SetByte,     // slot, id, i (0..255)
    SetText,     // slot, id, seed picks the text
    SetRaw,      // slot, id, seed: eight arbitrary bytes, read as the id's type
    SetNull,     // slot, id: null value pointer
    SetFail,     // slot, id (0 or 8), i value, seed = k: k-th allocation refused
    GetNull,     // slot, id: GetParameter with a null buffer
    Process,     // slot, seed, a: amplitude class, b: pin modes / DOA kind
    ProcessBad,  // as Process, with non-finite or huge samples
    Reset,       // slot
    SampleRate,  // slot, i rate, a flag
    BlockSize,   // slot, i size, a flag
    Register,    // slot
    GetName,     // slot
    Reserved,    // slot, id: which reserved slot, seed: arguments
    Events,      // slot, id: 6..9 (RaiseEvent129/130, SetInput/OutputCount)
    PinQuery,    // slot, id pin, a direction, b: 1 null record
    Reload,      // no instance alive: the module file closed and opened again
    Count_
};

// A call the host makes back into the instance from inside its callback
// while an operation runs (Op::nest).
enum class Nest : std::uint8_t {
    None,
    SetInt,      // SetParameter(nestId, int32 nestI)
    SetDouble,   // SetParameter(nestId, double nestD)
    SetByte,     // SetParameter(nestId, byte nestI)
    BlockSize,   // OnBlockSizeChanged(nestI, 1)
    SampleRate,  // OnSampleRateChanged(nestI, 1)
    ReadBack,    // at every HOST_CONTROL_CHANGED: GetParameter of that control
    Reset,       // Reset
    Count_
};

struct Op {
    OpKind kind = OpKind::Reset;
    std::uint8_t slot = 0;
    std::int32_t id = 0;
    std::int64_t i = 0;
    double d = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint64_t seed = 0;
    // Modifiers (0: none; the text form leaves them out then).
    // 1: every call into the module this operation makes, the reads that
    // check it included, runs with the divide-by-zero, overflow and invalid
    // traps unmasked (SSE, and x87 on i686).
    std::uint8_t traps = 0;
    Nest nest = Nest::None;     // a call back into the instance ...
    std::int32_t nestAt = 0;    // ... at this host call of the operation (0: the first)
    std::int32_t nestId = 0;    // its control id
    std::int64_t nestI = 0;     // its integer value
    double nestD = 0;           // its double value
};
using Sequence = std::vector<Op>;

inline constexpr int MAX_SLOTS = 16;

// One line per operation; parse(format(op)) == op.
std::string format(const Op& op);
bool parse(const std::string& line, Op& op);
// The same, readable: "SetParameter(2 Mic Distance, inf)" etc.
std::string describe(const Op& op);
// The call an operation's nest modifier makes, readable.
std::string describeNested(const Op& op);

// Sizes a run may reach, so that a level finishes in bounded time.
struct Profile {
    const char* name = "small";
    int slots = 2;                         // instance slots in use
    std::int32_t maxMics = 8;              // numMics the run may set
    std::int32_t maxFft = 1024;            // frame lengths it may set
    std::int32_t maxBlock = 4096;          // block sizes it may use
    std::int64_t maxBlockWork = 1 << 16;   // numMics x blockSize of one Process
    std::int64_t maxDesignWork = 1 << 18;  // numMics x fftLength while the DOA moves
    bool failures = false;                 // allocation refusals (probe only)
    bool largest = false;                  // start with 500 microphones and frames of 8192
    bool soak = false;                     // mostly Process on one long-lived instance
    std::int32_t soakRate = 48000;         // the soak's sample rate
    // Reach (none of them changes what the other flags generate):
    bool overflow = false;   // block sizes and microphone counts up to the pin-size limits
    bool traps = false;      // operations with the host's floating-point traps unmasked
    bool reentry = false;    // calls back into the instance from the host callback
    bool reentryLoad = false;  // the same during LoadEffect
    bool reload = false;     // many instances in turn, the module file reopened between them
};

// A run of about `ops` operations for profile, from seed.
Sequence generate(std::uint64_t seed, const Profile& profile, std::size_t ops);
// A soak: one instance streaming `seconds` of audio at profile.soakRate, with
// a random reconfiguration every few blocks.
Sequence generateSoak(std::uint64_t seed, const Profile& profile, double seconds);
// Bytes to a run (for the fuzz target): every byte string gives a valid run.
Sequence decode(const std::uint8_t* data, std::size_t size, const Profile& profile);

struct Figures {
    std::uint64_t instances = 0;   // LoadEffect calls that returned an instance
    std::uint64_t maxAlive = 0;    // instances alive at once
    std::uint64_t operations = 0;  // operations executed (skipped ones not counted)
    std::uint64_t calls = 0;       // calls into the module, checks included
    std::uint64_t blocks = 0;      // Process calls
    std::uint64_t frames = 0;      // frame steps those blocks completed
    std::uint64_t samples = 0;     // microphone samples delivered
    std::uint64_t refusals = 0;    // allocations refused on purpose
    std::uint64_t moduleAllocations = 0;
    std::uint64_t sizeRefusals = 0;  // configurations refused because a pin would not fit
    std::uint64_t trapCalls = 0;     // calls made with the traps unmasked
    std::uint64_t nestedCalls = 0;   // calls made from inside the host callback
    std::uint64_t reloads = 0;       // module file closed and opened again
    std::uint64_t unmapped = 0;      // ... and gone from the process in between
    void add(const Figures& o);
};

struct Outcome {
    bool failed = false;
    std::string kind;     // category, compared when shrinking
    std::string message;  // what was expected and what came
    std::size_t op = 0;   // index of the failing operation
};

struct RunSettings {
    // Also hold the process's whole heap (as the sanitizer allocator counts
    // it) to the memory-flat rule: for the soak run under the sanitizers,
    // where the allocation probe is not available. Needs reserveFor.
    bool processHeap = false;
    // Reserve the host's buffers for this profile up front, so that the
    // host's own memory stays constant during the run.
    const Profile* reserveFor = nullptr;
    // The module run() is given, as a handle that Reload may close and open
    // again; null: Reload operations are skipped.
    Module* reloadable = nullptr;
};

// Runs one sequence against the module; stops at the first failed check.
// Instances still alive at the end are destroyed (and checked).
Outcome run(const Module& module, const Sequence& ops, Figures& figures,
            const RunSettings& settings = {});

// Bytes the process's allocator holds, when the build can tell (sanitizer
// builds); -1 otherwise.
long long processHeapBytes();

// Delta debugging: the shortest sub-list found for which `fails` holds.
// `fails` must hold for ops itself.
template <typename Fails>
Sequence shrink(Sequence ops, Fails&& fails);

// Entry point of `zkhost validate`; argv after the subcommand.
int main(const std::vector<std::string>& args, const std::string& self);

// -------------------------------------------------------------------------

template <typename Fails>
Sequence shrink(Sequence ops, Fails&& fails) {
    std::size_t parts = 2;
    while (ops.size() >= 2) {
        const std::size_t chunk = (ops.size() + parts - 1) / parts;
        bool reduced = false;
        // Try each complement (the list without one chunk).
        for (std::size_t start = 0; start < ops.size(); start += chunk) {
            Sequence rest;
            rest.reserve(ops.size());
            for (std::size_t k = 0; k < ops.size(); ++k)
                if (k < start || k >= start + chunk) rest.push_back(ops[k]);
            if (!rest.empty() && fails(rest)) {
                ops = std::move(rest);
                parts = parts > 2 ? parts - 1 : 2;
                reduced = true;
                break;
            }
        }
        if (reduced) continue;
        if (parts >= ops.size()) break;
        parts = parts * 2 < ops.size() ? parts * 2 : ops.size();
    }
    return ops;
}

}  // namespace zkhost::validate
