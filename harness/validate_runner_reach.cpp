// The runner's reach: a host that calls back into the instance from inside
// its callback, the module file closed and opened again between instances,
// and the verdict on a call made under the host's unmasked traps.
#include <cinttypes>
#include <cstring>

#include "harness/call_stack.h"
#include "harness/validate_runner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zkhost::validate {

namespace {

// The account the module file's own memory is charged to while it is
// closed and opened (past the instance slots).
constexpr int MODULE_ACCOUNT = MAX_SLOTS;
// What the heap may grow by over a run's reloads when only the sanitizer's
// count of it is known (the host's own tables and strings move a little).
constexpr long long RELOAD_HEAP_SLACK = 64 * 1024;

// The bytes GetParameter(id) must give under model m; 0 for ids without a
// value.
std::size_t modelValue(const Model& m, std::int32_t id, std::uint8_t* out) {
    // Copies the raw bytes of one model field and gives back its width, so the width of the field
    // decides how many bytes the callers compare.
    auto put = [&](const auto& v) {
        std::memcpy(out, &v, sizeof v);
        return sizeof v;
    };
    // Ids without a case, such as 4, give 0 and leave the buffer as it was. A caller that goes on
    // to compare the bytes must therefore pass an id that has a case here.
    switch (id) {
        case 0:
            return put(m.numMics);
        case 1:
            return put(m.structure);
        case 2:
            return put(m.micDistance);
        case 3:
            return put(m.spacingLimit);
        case 5:
            return put(m.userDoa);
        case 6:
            return put(m.userDoaEnabled);
        case 7:
            return put(m.amplitude);
        case 8:
            return put(m.fftLength);
        case 9:
            return put(m.field);
        case 10:
            return put(m.reservedLevel);
        case 11:
            return put(m.deltaDoa);
        case 12:
            return put(m.sourceDistance);
        case 16:
            return put(m.source);
        default:
            return 0;
    }
}

// Turns the raw bytes of a value into text for a message. The kind of the id decides how many
// bytes are read (4, 1 or 8), so the buffer must hold 8 for a double. The bytes are copied out
// with memcpy, which needs no alignment of the source.
std::string valueText(std::int32_t id, const std::uint8_t* bytes) {
    switch (valueKind(id)) {
        case 'i': {
            std::int32_t v;
            std::memcpy(&v, bytes, 4);
            return std::to_string(v);
        }
        case 'b':
            return std::to_string(bytes[0]);
        case 'd': {
            double v;
            std::memcpy(&v, bytes, 8);
            return num(v);
        }
        default:
            return "?";
    }
}

// The ids that valueDifferences reads, the same ones modelValue has cases for. The two must stay
// in step: an id listed here without a case would compare zero bytes, and its value would pass
// whatever the module gave.
constexpr std::int32_t VALUE_IDS[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 16};

}  // namespace

// Reports on a call from a scope that has finished: stateDifference reads the state that finish()
// stores.
void Runner::checkTraps(const TrapScope& traps) {
    // Which call: the operation's own, or one of the reads that follow it.
    std::string what = op_ != nullptr ? describe(*op_) : std::string("a call");
    // A non-empty phase means the call was not the operation itself but a read made to check it,
    // as valueDifferences marks its own. The message then names that read, so the operation is not
    // blamed for it.
    if (phase_[0] != '\0')
        what += reading_.name != nullptr
                    ? strf(": %s(%d), one of the reads that check it,", reading_.name, reading_.arg)
                    : std::string(": one of the reads that check it");
    // Traps are looked at before the control state. On x86-64 the handler masks the exceptions
    // when it resumes the call, so after a trap the control bits differ from the armed ones even
    // if the call never touched them.
    if (traps.trapped())
        fail("fp-trap", strf("%s raised a floating-point trap: %s (the host had unmasked "
                             "divide-by-zero, overflow and invalid operation)",
                             what.c_str(), traps.trapDescription().c_str()));
    const std::string d = traps.stateDifference();
    if (!d.empty())
        fail("fp-state", strf("%s left the floating-point control state changed: %s", what.c_str(),
                              d.c_str()));
}

// --- calls back into the module ---

void Runner::beginNest(const Op& op, Slot& s, bool construction) {
    // Leaves nest_.op null, which is how onHostCall and endNest know that there is nothing to do
    // for this operation.
    if (op.nest == Nest::None) return;
    nest_ = NestRun{};
    nest_.op = &op;
    nest_.slot = &s;
    nest_.construction = construction;
    // Room is made here, before the module is entered, because readBack adds its records while a
    // call of the module is still running and must not allocate there.
    nest_.readBacks.reserve(16);
}

// True for a setter aimed at the microphone count or the frame length. Other setters, block size,
// sample rate and Reset give false, and nestedCall then forbids allocation unless the instance is
// being constructed.
bool Runner::nestMayAllocate(const Op& op) {
    const bool set = op.nest == Nest::SetInt || op.nest == Nest::SetByte ||
                     op.nest == Nest::SetDouble;
    return set && (op.nestId == CtrlNumMic || op.nestId == CtrlFftLength);
}

// Runs for a host call the module makes. While a nested call is in progress the inside flag turns
// this away, so host calls caused by the nested call are not counted and cannot start another one.
void Runner::onHostCall(Instance& inst, std::int32_t code, HostArg a) {
    if (nest_.op == nullptr || nest_.inside) return;
    const Op& op = *nest_.op;
    // A read-back answers each change notice and has no position of its own, so this branch leaves
    // the index and the fired flag alone.
    if (op.nest == Nest::ReadBack) {
        if (code == HOST_CONTROL_CHANGED) readBack(inst, static_cast<std::int32_t>(a));
        return;
    }
    // Host calls are counted from 0. With nestAt 2 the first two calls pass and the third fires;
    // messages print nestAt + 1 and so say call 3. If the operation makes fewer calls, fired stays
    // false and endNest has nothing to compare.
    const int k = nest_.index++;
    if (nest_.fired || k != op.nestAt) return;
    nest_.fired = true;
    nestedCall(inst);
}

// Makes the operation's one nested call through the effect's own operation table, while the module
// is still waiting for its host callback to return.
void Runner::nestedCall(Instance& inst) {
    const Op& op = *nest_.op;
    ZKEffect* e = inst.callbackEffect();
    if (e == nullptr || e->ops == nullptr) {
        // The fault is only noted here, since the module's outer call is still on the stack;
        // endNest turns it into a failure once that call is over.
        nest_.fault = "the effect the module handed to the host callback has no operation table "
                      "to call back through";
        return;
    }
    auto* buffer = reinterpret_cast<std::uint8_t*>(nestBuffer_);
    // The value area is zeroed, so a 4-byte or 1-byte value is followed by zeros, and the guard
    // bytes behind the area carry FILL.
    std::memset(buffer, 0, VALUE_BUFFER);
    std::memset(buffer + VALUE_BUFFER, FILL, GUARD_BYTES);
    // Must be set before the module is entered, or the host calls of the nested operation would
    // come back through onHostCall as if they belonged to the outer one.
    nest_.inside = true;
    ++fig_.nestedCalls;
    ++fig_.calls;
    // During construction everything may allocate (and must be returned at
    // destruction); afterwards only a change of the count or frame length.
    probe::nestedEnter(!nest_.construction && !nestMayAllocate(op));
    ZKHOST_SHIFT_STACK();
    // What the setters return is not looked at. The effect of the nested call is judged later,
    // when endNest compares the module's values with the model.
    switch (op.nest) {
        case Nest::SetInt: {
            const auto v = static_cast<std::int32_t>(op.nestI);
            std::memcpy(buffer, &v, 4);
            e->ops->SetParameter(e, op.nestId, buffer, 0);
            break;
        }
        case Nest::SetDouble:
            std::memcpy(buffer, &op.nestD, 8);
            e->ops->SetParameter(e, op.nestId, buffer, 0);
            break;
        case Nest::SetByte:
            buffer[0] = static_cast<std::uint8_t>(op.nestI);
            e->ops->SetParameter(e, op.nestId, buffer, 0);
            break;
        case Nest::BlockSize:
            e->ops->OnBlockSizeChanged(e, static_cast<std::int32_t>(op.nestI), 1);
            break;
        case Nest::SampleRate:
            e->ops->OnSampleRateChanged(e, static_cast<std::int32_t>(op.nestI), 1);
            break;
        case Nest::Reset:
            e->ops->Reset(e);
            break;
        default:
            break;
    }
    probe::nestedLeave();
    nest_.inside = false;
}

// Reads the control the module has just reported as changed and keeps the answer for endNest,
// which alone knows the value expected after the operation.
void Runner::readBack(Instance& inst, std::int32_t id) {
    std::uint8_t probeValue[8];
    // A default model serves only to ask whether the id has a value at all; the bytes it writes
    // are thrown away.
    if (modelValue(Model{}, id, probeValue) == 0) return;  // no value to read
    ZKEffect* e = inst.callbackEffect();
    if (e == nullptr || e->ops == nullptr) {
        nest_.fault = "the effect the module handed to the host callback has no operation table";
        return;
    }
    auto* buffer = reinterpret_cast<std::uint8_t*>(nestBuffer_);
    // The value area gets FILL too, not zeros, so that endNest can tell how far the module wrote:
    // after a 4-byte value the bytes from the fifth on must still be FILL.
    std::memset(buffer, FILL, VALUE_BUFFER + GUARD_BYTES);
    nest_.inside = true;
    ++fig_.nestedCalls;
    ++fig_.calls;
    probe::nestedEnter(true);
    ZKHOST_SHIFT_STACK();
    const std::int32_t r = e->ops->GetParameter(e, id, buffer);
    probe::nestedLeave();
    nest_.inside = false;
    NestRun::ReadBack rb;
    rb.id = id;
    rb.answer = r;
    std::memcpy(rb.bytes.data(), buffer, rb.bytes.size());
    // Adds a record only while it fits the reserved room, so the vector never grows inside the
    // module's call. Read-backs beyond that room are made but not kept.
    if (nest_.readBacks.size() < nest_.readBacks.capacity()) nest_.readBacks.push_back(rb);
}

// Reads the module's values and lists those that differ from m; an empty string means full
// agreement. The phase is switched during the reads, so that a trap in one of them is reported as
// a read, and put back at the end.
std::string Runner::valueDifferences(Slot& s, const Model& m) {
    std::string r;
    const char* const phase = phase_;
    phase_ = "checks";
    for (std::int32_t id : VALUE_IDS) {
        alignas(8) std::uint8_t got[VALUE_BUFFER + GUARD_BYTES];
        std::memset(got, FILL, sizeof got);
        reading_ = {"GetParameter", id};
        const std::int32_t answer = call(current_, true, [&] { return s.inst->getParameter(id, got); });
        std::uint8_t want[8];
        const std::size_t n = modelValue(m, id, want);
        if (answer != 1 || std::memcmp(got, want, n) != 0) {
            if (!r.empty()) r += ", ";
            r += strf("%s %s (not %s)", controlName(id), valueText(id, got).c_str(),
                      valueText(id, want).c_str());
        }
    }
    // The text is zeroed first and its length is capped at VALUE_BUFFER, so a display text without
    // a terminator cannot lead the comparison past the value area.
    char text[VALUE_BUFFER + GUARD_BYTES];
    std::memset(text, 0, sizeof text);
    reading_ = {"GetParameter", CtrlDoaDisplay};
    call(current_, true, [&] { return s.inst->getParameter(CtrlDoaDisplay, text); });
    const std::string shown(text, strnlen(text, VALUE_BUFFER));
    if (shown != m.doaText()) {
        if (!r.empty()) r += ", ";
        r += "display \"" + shown + "\" (not \"" + m.doaText() + "\")";
    }
    phase_ = phase;
    return r;
}

// Closes what beginNest opened. On entry s.model must already include the operation, while before
// is the model from ahead of it. True means the nested call fired and s.model now holds the order
// that matched; false means s.model is unchanged.
bool Runner::endNest(Slot& s, const Op& op, const Model& before) {
    if (nest_.op == nullptr) return false;
    // The run is taken out and nest_ emptied first, so that host calls made during the reads below
    // find no operation and start nothing.
    NestRun run = std::move(nest_);
    nest_ = NestRun{};
    if (!run.fault.empty()) fail("reentry", describe(op) + ": " + run.fault);
    if (run.construction) {
        // Ignored: LoadEffect makes its three queries and nothing else, and
        // the values (checked next) are those of a plain construction.
        const auto& calls = s.inst->calls();
        if (run.fired && calls.size() != 3) {
            std::string list;
            for (std::size_t k = 0; k < calls.size() && k < 24; ++k)
                list += "\n      " + zkhost::describe(calls[k]);
            fail("reentry",
                 strf("%s: the host's %s from inside host call %d of LoadEffect was not ignored: "
                      "LoadEffect made %zu host calls, not its 3 queries:%s",
                      describe(op).c_str(), describeNested(op).c_str(), op.nestAt + 1,
                      calls.size(), list.c_str()));
        }
        return false;
    }
    if (op.nest == Nest::ReadBack) {
        // What a host reads back when told that a control changed is the
        // value in force after the operation.
        for (const NestRun::ReadBack& rb : run.readBacks) {
            std::uint8_t want[8];
            const std::size_t n = modelValue(s.model, rb.id, want);
            // The answer must be 1, the first n bytes must equal the model's, and the bytes after
            // them must be untouched.
            bool same = rb.answer == 1 && std::memcmp(rb.bytes.data(), want, n) == 0;
            for (std::size_t k = n; k < rb.bytes.size(); ++k) same = same && rb.bytes[k] == FILL;
            if (!same)
                fail("read-back",
                     strf("%s: GetParameter(%d %s) from inside its HOST_CONTROL_CHANGED answered "
                          "%d with %s; the value in force after the operation is %s",
                          describe(op).c_str(), rb.id, controlName(rb.id), rb.answer,
                          valueText(rb.id, rb.bytes.data()).c_str(),
                          valueText(rb.id, want).c_str()));
        }
        return false;
    }
    if (!run.fired) return false;
    if (!s.hostFault.empty()) {
        // Copied and cleared before failing, so the same fault is not reported again for a later
        // operation.
        const std::string f = s.hostFault;
        s.hostFault.clear();
        fail("pin-table", describe(op) + ": " + f);
    }
    // The module's values must be those of some order of the two calls (or
    // of the operation alone); the model goes on from the one they match.
    Model outerThenNested = s.model;
    // Say the operation sets a control to 45 and the nested call sets the same one to 30: the
    // first candidate ends at 30, the other two at 45.
    applyNestedCall(outerThenNested, op);
    Model nestedThenOuter = before;
    applyNestedCall(nestedThenOuter, op);
    applyOperation(nestedThenOuter, op);
    const Model outerAlone = s.model;
    const Model* candidates[] = {&outerThenNested, &nestedThenOuter, &outerAlone};
    std::string first;
    // The first candidate that agrees becomes the model, and later operations are checked against
    // it. If none does, the differences from the first candidate are kept, which is the order the
    // message names.
    for (const Model* c : candidates) {
        const std::string d = valueDifferences(s, *c);
        if (d.empty()) {
            s.model = *c;
            return true;
        }
        if (first.empty()) first = d;
    }
    fail("reentry",
         strf("%s: after the host's %s from inside host call %d the values agree with neither "
              "order of the two calls nor with the operation alone; against the operation then "
              "the nested call: %s",
              describe(op).c_str(), describeNested(op).c_str(), op.nestAt + 1, first.c_str()));
}

// --- the module file closed and opened again ---

void Runner::reload() {
    // Needs a reloadable module in the settings; the pointer is not tested here.
    Module& m = *settings_.reloadable;
    // A copy taken before close(), because the same path is needed for the lookup and for opening
    // the file again.
    const std::string path = m.path();
    // -1 means the heap was not measured because the probe's account is used instead; the
    // comparison at the end is then skipped.
    const long long heapBefore = probe::available() ? -1 : processHeapBytes();
    // Closing and opening are charged to the same account, so what one frees and the other
    // allocates balance out there.
    probe::enter(MODULE_ACCOUNT, false);
    m.close();
    probe::leave();
    bool gone = true;
#if defined(_WIN32)
    gone = GetModuleHandleA(path.c_str()) == nullptr;
#else
    // RTLD_NOLOAD gives a handle only if the file is still mapped. That handle counts as a new
    // reference and has to be closed, or the check itself would keep the file loaded.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        gone = false;
        dlclose(h);
    }
#endif
    probe::enter(MODULE_ACCOUNT, false);
    const bool opened = m.open(path);
    probe::leave();
    ++fig_.reloads;
    // A file that stays mapped after closing is not a failure; it is only left out of this count.
    if (gone) ++fig_.unmapped;
    if (!opened) fail("reload", "the module file did not open again: " + m.error());
    if (probe::available()) {
        const probe::Account acc = probe::account(MODULE_ACCOUNT);
        // The first reopening sets the reference, and later ones must match it exactly in blocks
        // and bytes, so holding less is reported just as holding more is.
        if (!reloaded_) {
            moduleMemory_ = acc;
            reloaded_ = true;
        } else if (acc.liveBlocks != moduleMemory_.liveBlocks ||
                   acc.liveBytes != moduleMemory_.liveBytes) {
            fail("reload-memory",
                 strf("after reopening the module file the process holds %lld blocks (%lld "
                      "bytes) for it; after the first reopening it held %lld (%lld)",
                      static_cast<long long>(acc.liveBlocks), static_cast<long long>(acc.liveBytes),
                      static_cast<long long>(moduleMemory_.liveBlocks),
                      static_cast<long long>(moduleMemory_.liveBytes)));
        }
    } else if (heapBefore >= 0) {
        // Without the probe: closing and opening the file, and the instances
        // between two reopenings, may not grow the heap over the run.
        const long long now = processHeapBytes();
        // A negative value means no reference has been taken yet. Growth is watched in two ways:
        // the sum of what the reopenings add, and the idle heap against its first reading. If each
        // reopening left 1 KiB more, the sum would reach 64 KiB at the 64th, which still passes,
        // and the 65th would fail.
        if (idleHeap_ < 0) idleHeap_ = heapBefore;
        heapDrift_ += now - heapBefore;
        if (heapDrift_ > RELOAD_HEAP_SLACK || heapBefore > idleHeap_ + RELOAD_HEAP_SLACK)
            fail("reload-memory",
                 strf("the process heap grew over the reopenings of the module file: %lld bytes "
                      "more over the reopenings, %lld more between them (with no instance alive)",
                      heapDrift_, heapBefore - idleHeap_));
    }
}

}  // namespace zkhost::validate
