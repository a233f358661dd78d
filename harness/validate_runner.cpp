// The runner's operations: each one called through the reference host the
// way the host contract allows, with what the module must answer and which
// host calls it must make; and the entry points of a run.
#include "harness/validate_runner.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

#if defined(ZK_VALIDATE_ASAN)
// The sanitizer runtime's count of the bytes its allocator hands out (its
// header is not always installed; the function always is).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Set just in sanitizer builds; processHeapBytes() tests it to choose between the allocator's
// count and -1.
#define ZK_VALIDATE_HEAP_BYTES 1
#endif

namespace zkhost::validate {

// With a profile to reserve for, the work vectors get their capacity here, so that blocks within
// that profile need not grow them in the middle of a run. Without one they grow as needed.
Runner::Runner(const Module& module, Figures& figures, const RunSettings& settings)
    : module_(module), fig_(figures), settings_(settings) {
    if (settings.reserveFor != nullptr) {
        const Profile& p = *settings.reserveFor;
        // Caps the microphone count at 500 before adding two, so a profile with 600 reserves for
        // 502 pins.
        const auto pins = static_cast<std::size_t>(std::min(p.maxMics, 500) + 2);
        // A negative block size is raised to zero before the cast, which would otherwise turn it
        // into a huge unsigned count.
        const auto block = static_cast<std::size_t>(std::max(p.maxBlock, 0));
        storage_.reserve(static_cast<std::size_t>(p.maxBlockWork) + block + pins * 8 + 64);
        output_.reserve(block + 16);
        badPrefix_.reserve(block + 1);
        nzPrefix_.reserve(block + 1);
        records_.reserve(pins);
        array_.reserve(pins);
        plans_.reserve(pins);
        segments_.reserve(block / 16 + 8);
    }
}

// Runs the operations in order and stops at the first Failure, which is thrown from inside step()
// and turned into an Outcome here. k lives outside the try block so that the handler still knows
// which operation was running.
Outcome Runner::run(const Sequence& ops) {
    Outcome outcome;
    std::size_t k = 0;
    try {
        for (k = 0; k < ops.size(); ++k) step(ops[k]);
        k = ops.size();
        for (int s = 0; s < MAX_SLOTS; ++s) {
            if (slots_[s].inst) {
                // Instances that the sequence left alive are destroyed through step(), as an
                // ordinary Destroy with a == 0, so the answer and leak checks apply to them too.
                Op op;
                op.kind = OpKind::Destroy;
                op.slot = static_cast<std::uint8_t>(s);
                step(op);
            }
        }
    } catch (const Failure& f) {
        // The exception skipped the end of step(), which clears the trap setting. The nest is
        // disarmed as well, because the hook looks at nest_.op and could otherwise call back into
        // the module during the unloading below.
        trapping_ = false;
        nest_ = NestRun{};
        outcome.failed = true;
        outcome.kind = f.kind;
        outcome.message = f.message;
        // A failure in the closing destruction comes with k equal to the number of operations, so
        // it is charged to the last one: with 5 operations, k = 5 is reported as 4. An empty
        // sequence reports 0.
        outcome.op = std::min(k, ops.empty() ? 0 : ops.size() - 1);
    }
    // Whatever a failed run left alive goes without further checks.
    for (Slot& s : slots_) {
        if (s.inst) {
            // The host object can exist without a live effect, for example after a failed
            // construction, so the effect is unloaded just when there is one.
            if (s.inst->created()) s.inst->unload();
            s.inst.reset();
        }
    }
    return outcome;
}

// Carries out one operation and everything that surrounds it: resets the per-operation state,
// dispatches, then judges allocations and the instance's state. An operation that does not fit the
// slot is passed over without an error and without being counted, so a sequence still runs after
// some of its operations are removed.
void Runner::step(const Op& op) {
    if (op.slot >= MAX_SLOTS) return;
    Slot& s = slots_[op.slot];
    if (op.kind == OpKind::Reload) {
        // Only between instances, and only with a handle that may be closed.
        for (const Slot& t : slots_)
            if (t.inst) return;
        // Without a handle to reload the operation is left out and not counted.
        if (settings_.reloadable == nullptr) return;
        ++fig_.operations;
        op_ = &op;
        reload();
        return;
    }
    const bool needsInstance = op.kind != OpKind::Create && op.kind != OpKind::CreateFail &&
                               op.kind != OpKind::UnloadNull && op.kind != OpKind::DefProps;
    // A slot holds at most one instance: most kinds need it to be there, while the two creating
    // kinds need the slot to be empty.
    if (needsInstance && !s.inst) return;
    if ((op.kind == OpKind::Create || op.kind == OpKind::CreateFail) && s.inst) return;
    ++fig_.operations;
    violation_ = false;
    // The log must hold just this operation's host calls, because expectCalls() compares it with
    // what this one operation should cause.
    if (s.inst) s.inst->clearCalls();
    current_ = op.slot;
    op_ = &op;
    // Drops what an earlier operation armed; the cases that allow a nested call arm it again
    // through beginNest().
    nest_ = NestRun{};
    trapping_ = op.traps != 0 && trapsSupported();
    phase_ = "";
    switch (op.kind) {
        case OpKind::Create:
            create(op, false);
            break;
        case OpKind::CreateFail:
            // Without the probe nothing can be refused; the operation is
            // then left out, as the generator expects no instance.
            if (probe::available()) create(op, true);
            break;
        case OpKind::Destroy:
            destroy(op);
            break;
        case OpKind::UnloadNull: {
            // Slot -1, since no instance takes part. The second argument of call() says that the
            // call must not allocate.
            const std::int32_t r = call(-1, true, [&] { return module_.unLoadEffect(nullptr); });
            if (r != 1) fail("answer", strf("UnLoadEffect(null) answered %d, not 1", r));
            break;
        }
        case OpKind::DefProps:
            defProps(op);
            break;
        case OpKind::SetInt:
        case OpKind::SetDouble:
        case OpKind::SetByte:
        case OpKind::SetText:
        case OpKind::SetRaw:
        case OpKind::SetNull:
        case OpKind::SetFail:
            setParameter(op, s);
            break;
        case OpKind::GetNull: {
            const std::int32_t r =
                call(op.slot, true, [&] { return s.inst->getParameter(op.id, nullptr); });
            expectCalls(s, {}, "GetParameter with a null buffer");
            if (r != 0) fail("answer", strf("GetParameter(%d, null) answered %d, not 0", op.id, r));
            break;
        }
        case OpKind::Process:
        case OpKind::ProcessBad:
            process(op, s);
            break;
        case OpKind::Reset:
            call(op.slot, true, [&] { s.inst->reset(); });
            // The model follows the module step by step. Left out here, the checks after the
            // operation would compare the module with the state before the reset.
            s.model.reset();
            expectCalls(s, {}, "Reset");
            break;
        case OpKind::SampleRate: {
            const auto rate = static_cast<std::int32_t>(op.i);
            const auto flag = static_cast<std::int32_t>(op.a);
            // Copied before anything changes, because endNest() needs the state from which the
            // outer call and the nested one started.
            const Model before = s.model;
            beginNest(op, s, false);
            // The outer call itself may not allocate; the ban is lifted just when the nested call
            // could bring a reallocation.
            call(op.slot, !nestMayAllocate(op), [&] { s.inst->onSampleRateChanged(rate, flag); });
            Expects e;
            s.model.onSampleRate(rate, flag, &e);
            // endNest() returns true when a nested call took place. The log then also holds that
            // call's host calls, so the plain comparison with e is skipped.
            if (!endNest(s, op, before)) expectCalls(s, e, "OnSampleRateChanged");
            break;
        }
        case OpKind::BlockSize: {
            const auto size = static_cast<std::int32_t>(op.i);
            const auto flag = static_cast<std::int32_t>(op.a);
            const Model before = s.model;
            beginNest(op, s, false);
            call(op.slot, !nestMayAllocate(op), [&] { s.inst->onBlockSizeChanged(size, flag); });
            Expects e;
            // The model returns true for a size it refuses, which is a valid result and is
            // counted, not failed.
            if (s.model.onBlockSize(size, flag, &e)) ++fig_.sizeRefusals;
            if (!endNest(s, op, before)) expectCalls(s, e, "OnBlockSizeChanged");
            break;
        }
        case OpKind::Register:
            registerControls(s);
            break;
        case OpKind::GetName:
            getName(s);
            break;
        case OpKind::Reserved:
            reserved(op, s);
            break;
        case OpKind::Events:
            events(op, s);
            break;
        case OpKind::PinQuery:
            pinQuery(op, s);
            break;
        default:
            break;
    }
    // Judged after the dispatch, so a wrong answer or wrong host calls are reported ahead of an
    // allocation.
    if (violation_)
        fail("allocation", strf("%s allocated memory; only construction and a change of "
                                "the microphone count or frame length may",
                                describe(op).c_str()));
    // After a Destroy the slot is empty and there is nothing left to check. Otherwise the module
    // is compared with the model after each operation, and the log is emptied again so that
    // nothing from the checks stays in it.
    if (s.inst) {
        phase_ = "checks";
        reading_ = {};
        checkInstance(s);
        s.inst->clearCalls();
    }
    trapping_ = false;
    phase_ = "";
    std::uint64_t alive = 0;
    for (const Slot& t : slots_) alive += t.inst ? 1 : 0;
    fig_.maxAlive = std::max(fig_.maxAlive, alive);
}

// Unpacks a creating operation into the host's settings and installs the two callbacks through
// which the host keeps its own pin table. The two event answers are also stored in the slot, where
// events() later looks up what the module must pass on.
HostConfig Runner::configFor(const Op& op, Slot& s) {
    HostConfig c;
    c.blockSize = static_cast<std::int32_t>(op.i);
    c.sampleRate = static_cast<std::int32_t>(op.a);
    c.sampleFormat = static_cast<std::int32_t>(op.b & 0xFF);
    c.defaultAnswer = static_cast<std::int8_t>((op.b >> 8) & 0xFF);
    // Derived from the seed so that they vary: the low 16 bits give -32768 to 32767, the next 16
    // bits give 1 to 65536. Seed 0x18005 yields 0x8005 - 0x8000 = 5 and 1 + 1 = 2.
    s.answer129 = static_cast<std::int32_t>(op.seed & 0xFFFF) - 0x8000;
    s.answer130 = static_cast<std::int32_t>((op.seed >> 16) & 0xFFFF) + 1;
    c.answers[HOST_EVENT_129] = s.answer129;
    c.answers[HOST_EVENT_130] = s.answer130;
    c.logReserve = 1100;
    // Both lambdas outlive this function and keep the slot's address, so the slot must stay where
    // it is as long as its instance lives.
    Slot* sp = &s;
    // The host answers pin queries from what the module told it, as a
    // real host's pin table would.
    c.getPinInfo = [this, sp](std::int32_t pin, PinInfo& record) -> std::int32_t {
        // A pin is answered from the table when it lies inside it and has been described since the
        // last count. Otherwise, without a nested call, the query is recorded as a fault, and the
        // first fault is the one kept.
        const HostView& v = sp->view;
        if (pin >= 0 && static_cast<std::size_t>(pin) < v.pins.size() &&
            v.described[static_cast<std::size_t>(pin)])
            record = v.pins[static_cast<std::size_t>(pin)];
        else if (nest_.fired && nest_.slot == sp)
            // After the host's own call back into the module the layout may
            // be half announced, or the pin asked about (before that call)
            // gone: the host answers what its table holds, zeros for a pin
            // it has no record of. Pins described outside the table are
            // still faults, and the table must agree with the values after.
            record = pin >= 0 && pin < v.count ? v.pins[static_cast<std::size_t>(pin)] : PinInfo{};
        else if (sp->hostFault.empty())
            sp->hostFault = strf("HOST_GET_PIN_INFO for pin %d, which the host does not have", pin);
        return 1;
    };
    c.hook = [this, sp](Instance& inst, std::int32_t code, HostArg a, HostArg b, std::int32_t&) {
        HostView& v = sp->view;
        if (code == HOST_SET_INPUT_COUNT) {
            // The range is checked before the cast and the allocation, so a wild count becomes a
            // recorded fault instead of a huge table.
            if (a < 0 || a > 100000) {
                if (sp->hostFault.empty())
                    sp->hostFault = strf("HOST_SET_INPUT_COUNT %lld", static_cast<long long>(a));
            } else {
                v.count = static_cast<std::int32_t>(a);
                // A new count forgets all earlier records, even if the number is the same, so the
                // module has to describe its pins again before the host can answer for them.
                v.pins.assign(static_cast<std::size_t>(a), PinInfo{});
                v.described.assign(static_cast<std::size_t>(a), false);
            }
        } else if (code == HOST_SET_PIN_INFO) {
            // Pins run from 0 to count - 1, so pin 4 of 4 is a fault. A null record is caught here
            // as well, before b is used as an address.
            if (b == 0 || a < 0 || a >= v.count) {
                if (sp->hostFault.empty())
                    sp->hostFault =
                        strf("HOST_SET_PIN_INFO for pin %lld of %d%s", static_cast<long long>(a),
                             v.count, b == 0 ? " without a record" : "");
            } else {
                std::memcpy(&v.pins[static_cast<std::size_t>(a)], reinterpret_cast<const void*>(b),
                            sizeof(PinInfo));
                v.described[static_cast<std::size_t>(a)] = true;
            }
        }
        // The host's own bookkeeping first, then, as a host that reacts to
        // the call would, its call back into the module.
        if (nest_.op != nullptr && nest_.slot == sp) onHostCall(inst, code, a);
        return false;
    };
    return c;
}

// Builds an instance in an empty slot, with one allocation refused if asked, then checks the host
// calls of construction and learns the pin layout. It ends with a live instance and its model,
// with an empty slot after a proper refusal, or with a Failure.
void Runner::create(const Op& op, bool refuse) {
    Slot& s = slots_[op.slot];
    s = Slot{};
    const HostConfig config = configFor(op, s);
    // The Instance object and its log are the host's; it is built first
    // (which creates and drops one effect outside the accounting), then
    // the effect that counts is created with create().
    s.inst = std::make_unique<Instance>(module_, config);
    if (s.inst->created()) s.inst->unload();
    s.inst->clearCalls();
    // Starts the account at zero, so the effect just created and dropped does not count towards
    // this instance's memory.
    probe::clearAccount(op.slot);
    const bool refusing = refuse && probe::available();
    // op.seed numbers the allocation to refuse. If construction needs fewer, nothing is refused
    // and the operation goes on as a plain Create: seed 9 has no effect on a construction with 6
    // allocations.
    if (refusing) probe::failNth(op.seed);
    beginNest(op, s, true);
    const bool made = call(op.slot, false, [&] { return s.inst->create(); });
    // Read before the probe is disarmed on the next line. Disarming comes ahead of the checks, so
    // that the harness's own allocations cannot be the ones refused.
    const bool refused = refusing && probe::failed();
    probe::failNth(0);
    if (refused) {
        ++fig_.refusals;
        const probe::Account acc = probe::account(op.slot);
        // An instance returned despite the refusal is unloaded first, so that the failure does not
        // leave it behind.
        if (made) {
            call(op.slot, false, [&] { s.inst->unload(); });
            s.inst.reset();
            fail("refusal",
                 strf("LoadEffect returned an instance although allocation %" PRIu64 " was refused",
                      op.seed));
        }
        if (acc.liveBlocks != 0 || acc.liveBytes != 0)
            fail("leak", strf("LoadEffect with allocation %" PRIu64
                              " refused returned null but kept %lld blocks (%lld bytes)",
                              op.seed, static_cast<long long>(acc.liveBlocks),
                              static_cast<long long>(acc.liveBytes)));
        // A refused construction is a correct result: the slot is emptied, and step() then finds
        // no instance to check.
        s.inst.reset();
        return;
    }
    if (!made) {
        s.inst.reset();
        fail("create", "LoadEffect returned null");
    }
    ++fig_.instances;
    std::uint64_t alive = 0;
    for (const Slot& t : slots_) alive += t.inst ? 1 : 0;
    fig_.maxAlive = std::max(fig_.maxAlive, alive);
    s.model.create(config.blockSize, config.sampleRate);
    // The model starts from the same numbers as the module. If it ends with another block size
    // than the one offered, that size counts as refused.
    if (s.model.blockSize != config.blockSize) ++fig_.sizeRefusals;
    Expects e = {{HOST_GET_STREAM_INFO, 0}, {HOST_GET_STREAM_INFO, 1}, {HOST_GET_SAMPLE_FORMAT, 1}};
    // Closes the nested call before the comparison. The three queries of construction are then
    // still compared in full, whatever endNest() returns.
    endNest(s, op, s.model);
    expectCalls(s, e, "LoadEffect");
    const auto& calls = s.inst->calls();
    // Expects holds the code and first argument of a call, so the second argument is compared
    // here. The indexes rely on the comparison above having found the three calls.
    if (calls[0].b != 1 || calls[1].b != 1 || calls[2].b != 0)
        fail("host-calls", "LoadEffect's stream queries carry the wrong second argument");
    // The host learns the pins by asking, pin after pin, until the
    // module answers -1.
    s.inst->clearCalls();
    // With six pins, 0 to 5 are stored and the -1 for pin 6 sets the count to 6. Exactly 600 pins
    // still pass, because pin 600 is asked about too; if that one is answered as well, the count
    // stays negative and the check after the loop fails.
    for (std::int32_t pin = 0; pin <= 600; ++pin) {
        PinInfo info{};
        const std::int32_t r =
            call(op.slot, true, [&] { return s.inst->getPinInfo(pin, 0, &info); });
        if (r == -1) {
            s.view.count = pin;
            break;
        }
        s.view.pins.push_back(info);
        s.view.described.push_back(true);
    }
    if (s.view.count < 0) fail("pin-info", "GetPinInfo answers for more than 600 input pins");
}

void Runner::destroy(const Op& op) {
    Slot& s = slots_[op.slot];
    // Taken before the destruction, because the answer of Destroy is compared with it afterwards.
    // The pointer is compared, not followed.
    ZKEffect* effect = s.inst->effect();
    if (op.a == 0) {
        const std::int32_t r = call(op.slot, false, [&] { return s.inst->unload(); });
        if (r != 1) fail("answer", strf("UnLoadEffect answered %d, not 1", r));
    } else {
        // a selects the way out: 0 is UnLoadEffect, 1 is Destroy with flags 1, and other values
        // are Destroy with flags 3, as describe() words them.
        const std::uint32_t flags = op.a == 1 ? 1u : 3u;
        ZKEffect* r = call(op.slot, false, [&] { return s.inst->destroy(flags); });
        if (r != effect) fail("answer", "Destroy did not return the instance pointer");
    }
    if (!s.inst->calls().empty())
        fail("host-calls", strf("destruction called the host (%s)",
                                zkhost::describe(s.inst->calls()[0]).c_str()));
    const probe::Account acc = probe::account(op.slot);
    // Each block charged to this slot since its creation must be gone. Without the probe the
    // account says nothing, so the check is left out.
    if (probe::available() && (acc.liveBlocks != 0 || acc.liveBytes != 0))
        fail("leak",
             strf("after destruction the instance still holds %lld blocks (%lld bytes)",
                  static_cast<long long>(acc.liveBlocks), static_cast<long long>(acc.liveBytes)));
    fig_.moduleAllocations += acc.allocations;
    // Empties the slot, which makes step() skip its instance checks and lets a later Create use
    // the slot.
    s.inst.reset();
}

// The record is filled with FILL beforehand, so a byte that the module should leave alone can be
// told from one that it wrote. Name, value and defaults are each compared in full.
void Runner::defProps(const Op& op) {
    const DefProps p = call(-1, true, [&] { return callDefProps(module_, FILL, -1, op.a != 0); });
    static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&T";
    if (std::memcmp(p.name.data(), name, MODULE_NAME_BYTES) != 0)
        fail("defprops", "ZKZEPTDefProps did not write \"Orlo_K&T\" and four zero bytes");
    for (std::size_t k = MODULE_NAME_BYTES; k < p.name.size(); ++k)
        if (p.name[k] != FILL) fail("defprops", "ZKZEPTDefProps wrote past 12 name bytes");
    if (p.value != 75) fail("defprops", strf("ZKZEPTDefProps stored %d, not 75", p.value));
    for (std::size_t k = 0; k < p.defaults.size(); ++k) {
        std::uint8_t want = FILL;
        if (op.a != 0) {
            static constexpr std::int32_t words[5] = {5, 1, -1, 7, 1};
            // The first 20 bytes are five int32 words, of which word 2 must stay untouched; its -1
            // in the list is not used. Byte 12 is the first byte of word 3, the value 7, while
            // bytes 8 to 11 and those from 20 on must still hold FILL.
            if (k < 20 && k / 4 != 2) {
                std::int32_t w = words[k / 4];
                want = reinterpret_cast<const std::uint8_t*>(&w)[k % 4];
            }
        }
        if (p.defaults[k] != want)
            fail("defprops",
                 strf("ZKZEPTDefProps defaults byte %zu is %u, not %u", k, p.defaults[k], want));
    }
}

// Passes one value and compares the result with the model. The value buffer is zeroed and followed
// by guard bytes, and a copy of both shows afterwards whether the module wrote to the host's
// memory.
void Runner::setParameter(const Op& op, Slot& s) {
    alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
    std::memset(buffer, 0, VALUE_BUFFER);
    std::memset(buffer + VALUE_BUFFER, FILL, GUARD_BYTES);
    valueBytes(op, buffer);
    std::uint8_t before[VALUE_BUFFER + GUARD_BYTES];
    std::memcpy(before, buffer, sizeof before);
    const bool isNull = op.kind == OpKind::SetNull;
    const std::uint8_t* value = isNull ? nullptr : buffer;
    // Asked before the call, while the model still holds the old state; after set() the question
    // whether this value forces a reallocation would have another answer.
    const bool mayAllocate = s.model.reallocates(op.id, value) || nestMayAllocate(op);
    // A refusal is armed just where an allocation is expected. Otherwise SetFail runs as a plain
    // int32 set.
    const bool refusing = op.kind == OpKind::SetFail && probe::available() && mayAllocate;
    const probe::Account accountBefore = probe::account(op.slot);
    const Model modelBefore = s.model;
    if (refusing) probe::failNth(op.seed);
    beginNest(op, s, false);
    call(op.slot, !mayAllocate, [&] { s.inst->setParameter(op.id, value); });
    const bool allocationRefused = refusing && probe::failed();
    probe::failNth(0);
    if (allocationRefused) ++fig_.refusals;
    if (std::memcmp(before, buffer, sizeof before) != 0)
        fail("value-buffer", strf("SetParameter(%d) wrote into the host's value", op.id));
    Expects e;
    // The model is told whether an allocation was refused, since the module must then keep its old
    // configuration. It returns true for that and also for a size it turns down; the next line
    // counts the second case alone.
    const bool refused = s.model.set(op.id, value, allocationRefused, &e);
    if (refused && !allocationRefused) ++fig_.sizeRefusals;
    if (!endNest(s, op, modelBefore)) expectCalls(s, e, describe(op));
    // A refused change must leave the memory as it was, both in blocks and in bytes: 7 live blocks
    // before means 7 after. Fewer would mean that the old buffers were given up, more that part of
    // the new ones was kept.
    if (refused) {
        const probe::Account acc = probe::account(op.slot);
        if (acc.liveBlocks != accountBefore.liveBlocks || acc.liveBytes != accountBefore.liveBytes)
            fail(allocationRefused ? "leak" : "refusal-memory",
                 strf("%s: the refused reconfiguration changed the memory held from "
                      "%lld to %lld blocks",
                      describe(op).c_str(), static_cast<long long>(accountBefore.liveBlocks),
                      static_cast<long long>(acc.liveBlocks)));
    }
}

// Compares the descriptors one by one with CONTROLS, position by position, so the order in which
// the module registers its controls counts as well. The number of calls is checked first, which
// keeps calls[k] in range.
void Runner::registerControls(Slot& s) {
    call(current_, true, [&] { s.inst->registerControls(); });
    const auto& calls = s.inst->calls();
    constexpr std::size_t n = sizeof CONTROLS / sizeof CONTROLS[0];
    if (calls.size() != n)
        fail("register", strf("RegisterControls made %zu host calls, not %zu", calls.size(), n));
    for (std::size_t k = 0; k < n; ++k) {
        const ControlSpec& want = CONTROLS[k];
        const HostCall& c = calls[k];
        const std::string where = strf("RegisterControls record %zu (id %d)", k + 1, want.id);
        if (c.code != HOST_ADD_CONTROL || !c.hasControl)
            fail("register", where + ": not a HOST_ADD_CONTROL with a descriptor");
        const ControlRecord& r = c.control;
        const ControlDescriptor& d = r.raw;
        if (c.a != want.settingFlag || d.id != want.id || r.label != want.label ||
            d.valueType != want.type || d.valueSize != want.size || d.enabled != want.enabled ||
            d.readOnly != want.readOnly || r.extraKind != want.extra)
            fail("register",
                 where + strf(": got id %d \"%s\" type %d size %d enabled %u "
                              "readOnly %u flag %lld extra %d",
                              d.id, r.label.c_str(), d.valueType, d.valueSize, d.enabled,
                              d.readOnly, static_cast<long long>(c.a), r.extraKind));
        if (want.extra == EXTRA_RANGE && (r.range.maximum != want.maximum ||
                                          r.range.minimum != want.minimum || r.range.size != 32))
            fail("register", where + ": range differs");
        // The number of options is tested first, and the short circuit then keeps options[0] and
        // options[1] from being read when they are not there.
        if (want.extra == EXTRA_OPTION_LIST &&
            (r.options.size() != 2 || r.options[0].text != want.text1 ||
             r.options[1].text != want.text2 || !r.options[0].hasValue || !r.options[1].hasValue ||
             r.options[0].value != want.value1 || r.options[1].value != want.value2))
            fail("register", where + ": options differ");
        if (want.extra == EXTRA_BUTTON &&
            (r.caption != want.text1 || r.button.buttonValue != want.value1))
            fail("register", where + ": button differs");
        if (want.extra == EXTRA_TOGGLE && (r.onText != want.text1 || r.offText != want.text2))
            fail("register", where + ": switch texts differ");
    }
}

// The name takes 12 bytes, nine characters and three zeros. The buffer is larger and filled with
// FILL, so a write past the twelfth byte shows up.
void Runner::getName(Slot& s) {
    char text[64];
    std::memset(text, FILL, sizeof text);
    call(current_, true, [&] { s.inst->getName(text); });
    static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&&T";
    if (std::memcmp(text, name, MODULE_NAME_BYTES) != 0)
        fail("name", "GetName did not write \"Orlo_K&&T\" and three zero bytes");
    for (std::size_t k = MODULE_NAME_BYTES; k < sizeof text; ++k)
        if (static_cast<std::uint8_t>(text[k]) != FILL)
            fail("name", "GetName wrote past its 12 bytes");
    expectCalls(s, {}, "GetName");
}

// Calls one reserved entry with arguments drawn from the operation's seed. The answer must not
// depend on them: 1 for entries 15 and 16, and 0 for the others that return a value. Entries
// without a result leave got at 0, which passes the comparison.
void Runner::reserved(const Op& op, Slot& s) {
    SplitMix r(op.seed);
    auto v = [&] { return static_cast<std::int32_t>(r.next()); };
    std::int32_t got = 0, want = 0;
    Instance& i = *s.inst;
    switch (op.id) {
        case 4:
            call(current_, true, [&] { i.reserved4(); });
            break;
        case 13:
            got = call(current_, true, [&] { return i.reserved13(); });
            break;
        case 14:
            got = call(current_, true, [&] { return i.reserved14(v()); });
            break;
        case 15:
            want = 1;
            got = call(current_, true,
                       [&] { return i.reserved15(v(), v(), v(), v(), v(), v(), v()); });
            break;
        case 16:
            want = 1;
            got = call(current_, true, [&] { return i.reserved16(v(), v()); });
            break;
        case 17:
            call(current_, true, [&] { i.reserved17(); });
            break;
        case 18:
            call(current_, true, [&] { i.reserved18(); });
            break;
        case 21:
            call(current_, true, [&] { i.reserved21(v(), v(), v()); });
            break;
        case 22:
            got = call(current_, true, [&] { return i.reserved22(v(), v(), v()); });
            break;
        case 23: {
            // Drawn into an array first, since this entry takes its eleven arguments as one.
            std::array<std::int32_t, 11> args{};
            for (auto& x : args) x = v();
            got = call(current_, true, [&] { return i.reserved23(args); });
            break;
        }
        case 24:
            got = call(current_, true, [&] { return i.reserved24(v(), v(), v(), v()); });
            break;
        default:
            // An id without an entry ends here, with no call made and nothing compared.
            return;
    }
    if (got != want) fail("answer", strf("Reserved%d answered %d, not %d", op.id, got, want));
    expectCalls(s, {}, describe(op));
}

// Four entries lead to two host events: 6 and 8 to HOST_EVENT_129, 7 and 9 to HOST_EVENT_130. The
// module must send the event and hand back the host's answer, which configFor() stored in the
// slot.
void Runner::events(const Op& op, Slot& s) {
    SplitMix r(op.seed);
    const auto a = static_cast<HostArg>(static_cast<std::int32_t>(r.next()));
    const auto b = static_cast<HostArg>(static_cast<std::int32_t>(r.next()));
    Instance& i = *s.inst;
    std::int32_t got = 0, want = 0;
    std::int32_t code = 0;
    beginNest(op, s, false);
    switch (op.id) {
        case 6:
            got = call(current_, !nestMayAllocate(op), [&] { return i.raiseEvent129(); });
            code = 129;
            break;
        case 7:
            got = call(current_, !nestMayAllocate(op), [&] { return i.raiseEvent130(); });
            code = 130;
            break;
        case 8:
            // a and b are arbitrary values from the seed. The check below wants zeros in the
            // event, so a module that passed them on would be caught.
            got = call(current_, !nestMayAllocate(op), [&] { return i.setInputCount(a, b); });
            code = 129;
            break;
        case 9:
            got = call(current_, !nestMayAllocate(op), [&] { return i.setOutputCount(a, b); });
            code = 130;
            break;
        default:
            return;
    }
    want = code == 129 ? s.answer129 : s.answer130;
    const Model before = s.model;
    const bool nested = endNest(s, op, before);
    const auto& calls = s.inst->calls();
    // With a call back into the module from inside the event, that call's
    // own host calls are in the log too.
    std::size_t events = 0;
    bool plain = true;
    for (const HostCall& c : calls) {
        if (c.code == HOST_EVENT_129 || c.code == HOST_EVENT_130) {
            ++events;
            plain = plain && c.code == code && c.a == 0 && c.b == 0;
        }
    }
    // One event of the right code with zero arguments must be in the log. Without a nested call it
    // must also be the whole log.
    if (events != 1 || !plain || (!nested && calls.size() != 1))
        fail("host-calls",
             strf("%s must send exactly HOST_EVENT_%d with 0, 0", describe(op).c_str(), code));
    if (got != want)
        fail("answer",
             strf("%s answered %d; the host answered %d", describe(op).c_str(), got, want));
}

void Runner::pinQuery(const Op& op, Slot& s) {
    const auto pin = op.id;
    const auto dir = static_cast<std::int32_t>(op.a);
    // With a null buffer the answers are fixed, -1 for the info and 1 for the name, whatever pin
    // and direction are asked for. With a buffer the full checks take over.
    if (op.b != 0) {
        const std::int32_t r =
            call(current_, true, [&] { return s.inst->getPinInfo(pin, dir, nullptr); });
        if (r != -1)
            fail("pin-info", strf("GetPinInfo(%d, %d, null) answered %d, not -1", pin, dir, r));
        const std::uint8_t f =
            call(current_, true, [&] { return s.inst->getPinName(pin, dir, nullptr); });
        if (f != 1)
            fail("pin-name", strf("GetPinName(%d, %d, null) answered %u, not 1", pin, dir, f));
    } else {
        checkPinInfo(s, pin, dir);
        checkPinName(s, pin, dir);
    }
    expectCalls(s, {}, describe(op));
}

// Each run gets a Runner of its own, so no instance or model carries over from an earlier
// sequence. The figures belong to the caller and keep adding up.
Outcome run(const Module& module, const Sequence& ops, Figures& figures,
            const RunSettings& settings) {
    auto runner = std::make_unique<Runner>(module, figures, settings);
    return runner->run(ops);
}

long long processHeapBytes() {
#if defined(ZK_VALIDATE_HEAP_BYTES)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    // Stands for "not known", so callers must test for it before they subtract two readings.
    return -1;
#endif
}

void Figures::add(const Figures& o) {
    instances += o.instances;
    // The one figure that is not a sum: it is a peak, so 2 and 3 combine to 3. A counter added to
    // Figures needs a line here, or it is lost when results are combined.
    maxAlive = std::max(maxAlive, o.maxAlive);
    operations += o.operations;
    calls += o.calls;
    blocks += o.blocks;
    frames += o.frames;
    samples += o.samples;
    refusals += o.refusals;
    moduleAllocations += o.moduleAllocations;
    sizeRefusals += o.sizeRefusals;
    trapCalls += o.trapCalls;
    nestedCalls += o.nestedCalls;
    reloads += o.reloads;
    unmapped += o.unmapped;
}

}  // namespace zkhost::validate
