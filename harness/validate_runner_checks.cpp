// The checks after every operation: the host calls against the model's, the
// values GetParameter answers, the pin answers and the host's pin table, and
// the memory an instance holds.
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "harness/validate_runner.h"

namespace zkhost::validate {

// Compares the host calls recorded on the instance with the expected list, in order and one to
// one. A fault noted inside the host callback takes precedence. It is copied and cleared before
// fail() throws, so the slot does not report it a second time.
void Runner::expectCalls(Slot& s, const Expects& want, const std::string& what) {
    if (!s.hostFault.empty()) {
        const std::string f = s.hostFault;
        s.hostFault.clear();
        fail("pin-table", what + ": " + f);
    }
    const auto& got = s.inst->calls();
    // Built only when a check fails. The received list stops after 40 entries so that a runaway
    // module cannot flood the message; the expected list is printed whole.
    auto listing = [&] {
        std::string r = "\n    expected:";
        for (const Expect& e : want)
            r += strf("\n      %s a=%lld%s", hostCodeName(e.code), static_cast<long long>(e.a),
                      e.code == HOST_SET_PIN_INFO ? strf(" size %d", e.size).c_str() : "");
        r += "\n    got:";
        for (std::size_t k = 0; k < got.size() && k < 40; ++k)
            r += "\n      " + zkhost::describe(got[k]);
        return r;
    };
    // The counts must agree first: the loop below indexes got by the positions of want.
    if (got.size() != want.size())
        fail("host-calls",
             what + strf(": %zu host calls, expected %zu", got.size(), want.size()) + listing());
    // Each condition runs only while ok still holds, and only for what the expectation asks about.
    // An expectation with pin or state unset therefore leaves that part of the call unchecked.
    for (std::size_t k = 0; k < want.size(); ++k) {
        const Expect& e = want[k];
        const HostCall& c = got[k];
        bool ok = c.code == e.code && c.a == e.a;
        if (ok && (e.code == HOST_CONTROL_CHANGED || e.code == HOST_SET_INPUT_COUNT)) ok = c.b == 0;
        if (ok && e.pin) ok = c.hasPin;
        // One expected size stands for both the primary and the secondary size. A negative pinType
        // in the expectation means that any type is accepted.
        if (ok && e.code == HOST_SET_PIN_INFO)
            ok = c.pin.primarySize == e.size && c.pin.secondarySize == e.size &&
                 (e.pinType < 0 || c.pin.pinType == e.pinType);
        if (ok && e.state) {
            ok = c.hasControl && c.control.raw.enabled == e.enabled &&
                 c.control.raw.id == e.stateId && c.control.extraAddress == 0 &&
                 c.control.label.empty() && c.control.raw.readOnly == 0 &&
                 c.control.raw.valueType == 0 && c.control.raw.valueSize == 0;
        }
        if (!ok) fail("host-calls", what + strf(": host call %zu differs", k + 1) + listing());
    }
}

// Reads one value and compares it byte for byte with the model's. T fixes how many bytes the
// module may write, so it has to match the width of the control's value and not just its range. s
// must be the slot at current_, because call() charges the read to that index.
template <typename T>
void Runner::checkValue(Slot& s, std::int32_t id, T want) {
    alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
    std::memset(buffer, FILL, sizeof buffer);
    // Set before the call, so that the read in progress is known while the module runs.
    reading_ = {"GetParameter", id};
    // The true argument forbids allocation during the read. A violation does not fail here: call()
    // records it in violation_, which checkInstance tests after all reads.
    const std::int32_t r = call(current_, true, [&] { return s.inst->getParameter(id, buffer); });
    if (r != 1)
        fail("value", strf("GetParameter(%d %s) answered %d, not 1", id, controlName(id), r));
    T got;
    std::memcpy(&got, buffer, sizeof got);
    // The comparison is of bits, not numbers: 0.0 and -0.0 count as different, and a NaN matches
    // only the same NaN pattern.
    if (std::memcmp(&got, &want, sizeof got) != 0) {
        std::string g, w;
        if constexpr (std::is_same_v<T, double>) {
            g = num(got);
            w = num(want);
        } else {
            g = std::to_string(static_cast<long long>(got));
            w = std::to_string(static_cast<long long>(want));
        }
        fail("value", strf("GetParameter(%d %s) gives %s; the controls' rules give %s", id,
                           controlName(id), g.c_str(), w.c_str()));
    }
    // Everything after the value must still hold the fill byte. For a 4-byte value, a change at
    // index 4 is reported as "5 bytes or more for a value of 4".
    for (std::size_t k = sizeof(T); k < sizeof buffer; ++k)
        if (buffer[k] != FILL)
            fail("value-buffer", strf("GetParameter(%d) wrote %zu bytes or more for a value of %zu",
                                      id, k + 1, sizeof(T)));
}

// Reads the controls in three groups: those with an exact model value, then the SNR and the
// direction text, which need their own rules, and last the ids that must go unanswered. A new
// control needs an entry in one of these groups, and an id that becomes valid must leave the
// unanswered list.
void Runner::checkValues(Slot& s) {
    const Model& m = s.model;
    checkValue<std::int32_t>(s, 0, m.numMics);
    checkValue<std::uint8_t>(s, 1, m.structure);
    checkValue<double>(s, 2, m.micDistance);
    checkValue<double>(s, 3, m.spacingLimit);
    checkValue<double>(s, 5, m.userDoa);
    checkValue<std::uint8_t>(s, 6, m.userDoaEnabled);
    checkValue<std::int32_t>(s, 7, m.amplitude);
    checkValue<std::int32_t>(s, 8, m.fftLength);
    checkValue<std::int32_t>(s, 9, m.field);
    checkValue<double>(s, 10, m.reservedLevel);
    checkValue<double>(s, 11, m.deltaDoa);
    checkValue<double>(s, 12, m.sourceDistance);
    checkValue<std::int32_t>(s, 16, m.source);

    alignas(8) std::uint8_t buffer[VALUE_BUFFER + GUARD_BYTES];
    std::memset(buffer, FILL, sizeof buffer);
    reading_ = {"GetParameter", CtrlSnr};
    std::int32_t r = call(current_, true, [&] { return s.inst->getParameter(CtrlSnr, buffer); });
    double snr;
    std::memcpy(&snr, buffer, 8);
    // The SNR has no exact expected value. It must be finite, and zero while the model's snrZero
    // is set. The comparison is numeric, so -0.0 passes here, unlike in checkValue.
    if (r != 1 || !std::isfinite(snr) || (m.snrZero && snr != 0.0))
        fail("snr", strf("GetParameter(14 SNR) answered %d with %s%s", r, num(snr).c_str(),
                         m.snrZero ? "; nothing but silence came since the restart, so 0" : ""));

    std::memset(buffer, FILL, sizeof buffer);
    reading_ = {"GetParameter", CtrlDoaDisplay};
    r = call(current_, true, [&] { return s.inst->getParameter(CtrlDoaDisplay, buffer); });
    // The fill byte is not zero, so a buffer the module never touched has no terminator: strnlen
    // then returns VALUE_BUFFER and the check below fails.
    const std::size_t len = strnlen(reinterpret_cast<const char*>(buffer), VALUE_BUFFER);
    if (r != 1 || len >= VALUE_BUFFER)
        fail("text", "GetParameter(4) gave no zero-terminated text within 512 bytes");
    // Only the guard after VALUE_BUFFER is checked. Bytes between the terminator and that limit
    // may hold anything, which is looser than the rule for pin names.
    for (std::size_t k = VALUE_BUFFER; k < sizeof buffer; ++k)
        if (buffer[k] != FILL) fail("value-buffer", "GetParameter(4) wrote past 512 bytes");
    const std::string text(reinterpret_cast<const char*>(buffer), len);
    const std::string want = m.doaText();
    if (text != want)
        fail("text", strf("the direction display reads \"%s\"; the direction the stream "
                          "steered to gives \"%s\"",
                          text.c_str(), want.c_str()));

    // Gaps between the control ids, ids outside their range and the extremes. Each must answer 0
    // and leave the whole buffer untouched.
    static constexpr std::int32_t unanswered[] = {13, 15, 17, -1, 1000, IMIN, IMAX};
    for (std::int32_t id : unanswered) {
        std::memset(buffer, FILL, sizeof buffer);
        reading_ = {"GetParameter", id};
        r = call(current_, true, [&] { return s.inst->getParameter(id, buffer); });
        if (r != 0) fail("value", strf("GetParameter(%d) answered %d, not 0", id, r));
        for (std::uint8_t byte : buffer)
            if (byte != FILL) fail("value-buffer", strf("GetParameter(%d) wrote a value", id));
    }
}

// Works out the expected answer from the model, then compares the whole structure. Direction 1
// answers 1 for every pin index; direction 0 answers 0 up to and including the pin after the
// microphones; all else answers -1. With four separate microphone pins, pin 3 is a block pin with
// flag 1, pin 4 is sized by doaValues() and pin 5 gives -1.
void Runner::checkPinInfo(Slot& s, std::int32_t pin, std::int32_t dir) {
    const Model& m = s.model;
    PinInfo info;
    std::memset(&info, FILL, sizeof info);
    reading_ = {"GetPinInfo", pin};
    const std::int32_t r =
        call(current_, true, [&] { return s.inst->getPinInfo(pin, dir, &info); });
    std::int32_t wantAnswer = -1, type = 0, size = 0;
    std::uint8_t flag = 0;
    if (dir == 1) {
        wantAnswer = 1;
        type = PIN_TYPE_BLOCK;
        size = m.blockSize;
    } else if (dir == 0) {
        // There is no lower bound, so the negative indices from pinsToCheck are expected to answer
        // like a microphone pin.
        if (pin < m.micPins()) {
            wantAnswer = 0;
            if (m.structure == 1) {
                type = PIN_TYPE_SIZED;
                size = m.serialValues();
            } else {
                type = PIN_TYPE_BLOCK;
                flag = 1;
                size = m.blockSize;
            }
        } else if (pin == m.micPins()) {
            wantAnswer = 0;
            type = PIN_TYPE_SIZED;
            size = m.doaValues();
        }
    }
    const std::string where = strf("GetPinInfo(%d, %d)", pin, dir);
    if (r != wantAnswer) fail("pin-info", where + strf(" answered %d, not %d", r, wantAnswer));
    // Starting from the same fill makes memcmp cover padding and unset bytes too. When the answer
    // is -1, want stays pure fill, so the module may not have written a single byte.
    PinInfo want;
    std::memset(&want, FILL, sizeof want);
    if (wantAnswer != -1) {
        want.pinType = type;
        want.pinFlag = flag;
        want.primarySize = size;
        want.secondarySize = size;
    }
    if (std::memcmp(&info, &want, sizeof info) != 0)
        fail("pin-info", where + strf(": type %d flag %u sizes %d/%d; expected type %d flag %u "
                                      "size %d, other bytes untouched",
                                      info.pinType, info.pinFlag, info.primarySize,
                                      info.secondarySize, want.pinType, want.pinFlag, size));
}

// The answer must be 1 for every pin and direction, even where no name exists. Whether text is
// written is a separate matter, which the model reports through writes.
void Runner::checkPinName(Slot& s, std::int32_t pin, std::int32_t dir) {
    char text[VALUE_BUFFER + GUARD_BYTES];
    std::memset(text, FILL, sizeof text);
    reading_ = {"GetPinName", pin};
    const std::uint8_t f = call(current_, true, [&] { return s.inst->getPinName(pin, dir, text); });
    const std::string where = strf("GetPinName(%d, %d)", pin, dir);
    if (f != 1) fail("pin-name", where + strf(" answered %u, not 1", f));
    bool writes = false;
    const std::string want = s.model.pinName(pin, dir, writes);
    // Without a name the whole buffer must keep its fill. With one, the untouched part starts
    // after the terminator: a 3-character name uses bytes 0 to 3, and byte 4 onwards is checked.
    std::size_t untouchedFrom = 0;
    if (writes) {
        const std::size_t len = strnlen(text, VALUE_BUFFER);
        // The text may lack a terminator here, so the message limits it to 40 characters.
        if (len >= VALUE_BUFFER || std::string(text, len) != want)
            fail("pin-name", where + strf(" wrote \"%.40s\", not \"%s\"", text, want.c_str()));
        untouchedFrom = len + 1;
    }
    for (std::size_t k = untouchedFrom; k < sizeof text; ++k)
        if (static_cast<std::uint8_t>(text[k]) != FILL)
            fail("pin-name", where + strf(" wrote byte %zu, past its text", k));
}

// The pins to look at: all of a small layout, a sample of a large one,
// and indices around and outside it.
void Runner::pinsToCheck(const Model& m, std::vector<std::int32_t>& out) {
    out.clear();
    const std::int32_t mp = m.micPins();
    if (mp <= 12) {
        for (std::int32_t p = 0; p < mp; ++p) out.push_back(p);
    } else {
        // For 64 microphone pins this gives 0, 1, 32, 62 and 63.
        out.insert(out.end(), {0, 1, mp / 2, mp - 2, mp - 1});
    }
    // mp itself is the pin after the microphones, still a valid input; the rest lie outside the
    // layout.
    out.insert(out.end(), {mp, mp + 1, mp + 2, -1, IMIN, IMAX});
}

void Runner::checkPins(Slot& s) {
    pinsToCheck(s.model, pins_);
    for (std::int32_t pin : pins_) {
        checkPinInfo(s, pin, 0);
        checkPinName(s, pin, 0);
    }
    // Direction 1 is expected to ignore the index, so odd ones are tried as well.
    static constexpr std::int32_t outsides[] = {0, 1, -1, 7};
    for (std::int32_t pin : outsides) {
        checkPinInfo(s, pin, 1);
        checkPinName(s, pin, 1);
    }
    // Directions other than 0 and 1 must be refused by GetPinInfo even for a pin index that
    // exists.
    checkPinInfo(s, 0, 2);
    checkPinName(s, 0, 2);
    checkPinInfo(s, 1, -1);
    checkPinName(s, 0, IMAX);
}

// The host's pin table (what the module announced) against the values.
void Runner::checkHostView(Slot& s) {
    const Model& m = s.model;
    const HostView& v = s.view;
    // The microphone pins plus the direction pin that follows them.
    const std::int32_t want = m.micPins() + 1;
    if (v.count != want)
        fail("pin-table",
             strf("the host was told of %d input pins; the controls make %d", v.count, want));
    // A pin must have been described to the host as well as have the right type. Sizes are
    // compared only when sized is true.
    auto check = [&](std::int32_t pin, std::int32_t type, bool sized, std::int32_t size) {
        const PinInfo& p = v.pins[static_cast<std::size_t>(pin)];
        if (!v.described[static_cast<std::size_t>(pin)] || p.pinType != type ||
            (sized && (p.primarySize != size || p.secondarySize != size)))
            fail("pin-table",
                 strf("the host's pin %d has type %d sizes %d/%d; the controls make type %d%s", pin,
                      p.pinType, p.primarySize, p.secondarySize, type,
                      sized ? strf(" size %d", size).c_str() : ""));
    };
    if (m.structure == 1) {
        check(0, PIN_TYPE_SIZED, true, m.serialValues());
    } else {
        // Up to 16 microphones every pin is checked. Above that the step is at least 2: 64
        // microphones give pins 0, 8, ... 56, and the line after the loop adds the last one, 63.
        const std::int32_t step = m.numMics > 16 ? m.numMics / 8 : 1;
        for (std::int32_t p = 0; p < m.numMics; p += step) check(p, PIN_TYPE_BLOCK, false, 0);
        check(m.numMics - 1, PIN_TYPE_BLOCK, false, 0);
    }
    check(m.doaPin(), PIN_TYPE_SIZED, true, m.doaValues());
}

// The memory an instance holds depends on its microphone count and
// frame length only.
void Runner::checkMemory(Slot& s, int slot) {
    if (settings_.processHeap) checkProcessHeap(s);
    if (!probe::available()) return;
    const probe::Account acc = probe::account(slot);
    // The first visit to a configuration records its blocks and bytes, and every later visit must
    // match them exactly. An instance that goes from 2 to 4 microphones and back must hold what it
    // held at 2 before.
    for (const ConfigMemory& c : s.memory) {
        if (c.mics == s.model.numMics && c.fft == s.model.fftLength) {
            if (c.blocks != acc.liveBlocks || c.bytes != acc.liveBytes)
                fail("memory",
                     strf("with %d microphones and frame length %d the instance "
                          "held %lld blocks (%lld bytes) before and %lld (%lld) now",
                          c.mics, c.fft, static_cast<long long>(c.blocks),
                          static_cast<long long>(c.bytes), static_cast<long long>(acc.liveBlocks),
                          static_cast<long long>(acc.liveBytes)));
            return;
        }
    }
    s.memory.push_back({s.model.numMics, s.model.fftLength, acc.liveBlocks, acc.liveBytes});
}

// Without the probe: the whole heap, whenever the instance is back in a
// configuration it was in before, may not have grown by more than what
// the host's own tables can (pin tables sized by the largest layout).
void Runner::checkProcessHeap(Slot& s) {
    // A negative reading means there is no figure to compare, so the check is skipped.
    const long long bytes = processHeapBytes();
    if (bytes < 0) return;
    constexpr long long SLACK = 64 * 1024;
    // heap_ belongs to the runner and not to a slot, since the figure covers the whole process.
    // The comparison is with the first reading of a configuration, so small leaks add up over
    // repeated visits until they pass the slack. A smaller heap is accepted.
    for (const ConfigMemory& c : heap_) {
        if (c.mics == s.model.numMics && c.fft == s.model.fftLength) {
            if (bytes > c.bytes + SLACK)
                fail("memory", strf("with %d microphones and frame length %d the process "
                                    "heap held %lld bytes before and %lld now",
                                    c.mics, c.fft, static_cast<long long>(c.bytes), bytes));
            return;
        }
    }
    heap_.push_back({s.model.numMics, s.model.fftLength, 0, bytes});
}

// Runs every read-only check on one instance. The recorded host calls are cleared first, so the
// operation's own calls must have been compared before this runs. The empty expectation after the
// reads then proves that reading values and pins calls nothing in the host.
void Runner::checkInstance(Slot& s) {
    s.inst->clearCalls();
    checkValues(s);
    checkPins(s);
    checkHostView(s);
    expectCalls(s, {}, "the reads of values and pins");
    checkMemory(s, current_);
    if (s.inst->sawForeignCall())
        fail("host-calls", "a host call carried another instance's pointer");
    // Tested once at the end, because call() only sets the flag and the single reads do not look
    // at it.
    if (violation_) fail("allocation", "reading values or pins allocated memory");
}

}  // namespace zkhost::validate
