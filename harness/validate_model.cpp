// The controls' rules, step by step: what each operation does to the values
// and the pin layout, and the host calls that go with it.
#include "harness/validate_model.h"

#include "harness/validate_ops.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zkhost::validate {

double spacingLimitFor(std::int32_t rate) {
    // 687.4 / rate, the value a rate of 0 gives in IEEE arithmetic included;
    // the model must not divide by zero itself (the sanitizer build traps
    // on that).
    if (rate == 0) return INFINITY;
    return 687.4 / static_cast<double>(rate);
}

// Anything up to 1 gives 1, and a power of two is returned unchanged; 1000 gives 1024. v must not
// exceed 2^30, or the doubling would overflow, so set clamps to 8192 before calling.
std::int32_t powerOfTwoAtLeast(std::int32_t v) {
    std::int32_t n = 1;
    while (n < v) n *= 2;
    return n;
}

// Dividing the byte limit by 8 avoids multiplying count, which could overflow. With a 32-bit
// ptrdiff_t this bound is the tighter one, 268435455 samples; with a 64-bit one int32 decides.
// Negative counts within int32 pass too, and process writes nothing for such a block size.
bool pinCountFits(std::int64_t count) {
    constexpr std::int64_t maxBytes =
        static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    return count >= std::numeric_limits<std::int32_t>::min() &&
           count <= std::numeric_limits<std::int32_t>::max() && count <= maxBytes / 8;
}

// The product is formed in 64 bits so that it cannot wrap before it is checked: 500 microphones x
// 8388608 samples is 4194304000, which int32 could not hold. Unless the structure is 1, the
// microphone count plays no part.
bool Model::fits(std::int32_t block, std::int32_t mics, std::uint8_t structure) {
    const std::int64_t count =
        structure == 1 ? static_cast<std::int64_t>(mics) * static_cast<std::int64_t>(block)
                       : static_cast<std::int64_t>(block);
    return pinCountFits(count);
}

void Model::create(std::int32_t block, std::int32_t rate) {
    *this = Model{};
    // The construction defaults: 4 microphones, one per pin.
    blockSize = fits(block, numMics, structure) ? block : 0;
    sampleRate = rate;
    spacingLimit = spacingLimitFor(rate);
    // 1024 is the default fftLength. The division drops any remainder, so a block of 512 gives 0
    // frames and a DOA pin of size 0.
    framesPerBlock = blockSize / 1024;
}

// The microphone pins come first and the DOA pin last, with the pin count sent ahead of them. Four
// separate microphones give a count of 5, pins 0 to 3 of one block each and DOA on pin 4. The
// sizes come from the current fields, so callers update those first.
void Model::layout(Expects* out) const {
    if (out == nullptr) return;
    if (structure == 1) {
        out->push_back({HOST_SET_INPUT_COUNT, 2});
        out->push_back({HOST_SET_PIN_INFO, 0, true, PIN_TYPE_SIZED, serialValues()});
    } else {
        out->push_back({HOST_SET_INPUT_COUNT, numMics + 1});
        for (std::int32_t i = 0; i < numMics; ++i)
            out->push_back({HOST_SET_PIN_INFO, i, true, PIN_TYPE_BLOCK, blockSize});
    }
    out->push_back({HOST_SET_PIN_INFO, doaPin(), true, PIN_TYPE_SIZED, doaValues()});
}

// Only the size changes, not the pin count, so the pin is read and then written back.
// framesPerBlock must already be the new one: a block of 4096 at length 1024 gives 4 frames x 4
// sources = 16.
void Model::resizeDoaPin(Expects* out) const {
    if (out == nullptr) return;
    out->push_back({HOST_GET_PIN_INFO, doaPin(), true});
    out->push_back({HOST_SET_PIN_INFO, doaPin(), true, PIN_TYPE_SIZED, doaValues()});
}

void Model::announce(Expects* out, std::int32_t id) {
    if (out != nullptr) out->push_back({HOST_CONTROL_CHANGED, id});
}

// Records the call only. The caller keeps the matching flag, userOn or nearOn, which is what
// prevents repeated requests.
void Model::stateRequest(Expects* out, std::int32_t id, std::uint8_t enabled) {
    if (out != nullptr) {
        Expect e{HOST_SET_CONTROL_STATE, 2};
        e.state = true;
        e.enabled = enabled;
        e.stateId = id;
        out->push_back(e);
    }
}

// The raw value is compared before clamping, so 150 sent to a control resting at its limit of 100
// is still announced though nothing changes. Callers must filter out NaN: it differs from
// everything and would pass through clampTo unchanged.
void Model::setDoubleControl(Expects* out, std::int32_t id, double& field_, double v, double lo,
                             double hi) {
    if (v == field_) return;
    field_ = clampTo(v, lo, hi);
    announce(out, id);
}

void Model::setIntControl(Expects* out, std::int32_t id, std::int32_t& field_, std::int32_t v,
                          std::int32_t lo, std::int32_t hi) {
    if (v == field_) return;
    field_ = clampTo(v, lo, hi);
    announce(out, id);
}

// Compares the raw value as set does, so a request that clamps or rounds back to the current
// setting still counts: 1000 against a length of 1024 gives true.
bool Model::reallocates(std::int32_t id, const std::uint8_t* value) const {
    if (value == nullptr) return false;
    std::int32_t v;
    std::memcpy(&v, value, 4);
    if (id == 0) return v != numMics;
    if (id == 8) return v != fftLength;
    return false;
}

bool Model::set(std::int32_t id, const std::uint8_t* value, bool refused, Expects* out) {
    if (value == nullptr) return false;
    std::int32_t iv;
    double dv;
    std::uint8_t bv = value[0];
    // Both readings are taken whatever the id, so value must have at least 8 readable bytes even
    // for a one-byte control. memcpy also spares the caller any alignment.
    std::memcpy(&iv, value, 4);
    std::memcpy(&dv, value, 8);
    switch (id) {
        case 0:
            if (iv != numMics) {
                // Clamped first, so that fits judges the count that would really be stored.
                const std::int32_t mics = clampTo(iv, 1, 500);
                refused = refused || !fits(blockSize, mics, structure);
                if (!refused) {
                    numMics = mics;
                    prevBad = curBad = prevNZ = curNZ = false;  // buffers rebuilt with zeros
                    layout(out);
                }
                // Refused: announced all the same, so that the host reads
                // back the count in force.
                announce(out, 0);
                return refused;
            }
            return false;
        case 1:
            if (bv == structure) return false;
            // Switching to serial can fail where separate pins fitted, since pin 0 then has to
            // hold every microphone's block.
            if (!fits(blockSize, numMics, bv)) {
                announce(out, 1);
                return true;
            }
            structure = bv;
            // The announcement precedes the layout calls here, whereas a microphone count change
            // sends the layout first.
            announce(out, 1);
            layout(out);
            return false;
        case 2:
            if (!std::isnan(dv)) setDoubleControl(out, 2, micDistance, dv, 0.0, 100.0);
            return false;
        case 5:
            if (std::isnan(dv)) return false;
            // A new angle counts only while the user direction is enabled; otherwise it is dropped
            // without an announcement.
            if (dv != userDoa && userDoaEnabled == 1) {
                userDoa = clampTo(dv, -90.0, 90.0);
                currentDoa = userDoa * PI / 180.0;
                announce(out, 5);
            }
            return false;
        case 6:
            // There is no equality test, so resending the same byte is announced again. On
            // disabling, currentDoa keeps the user angle until a finite table value or reset
            // replaces it.
            userDoaEnabled = bv;
            announce(out, 6);
            currentDoa = userDoa * PI / 180.0;
            if (bv == 1 && userOn == 0) {
                userOn = 1;
                stateRequest(out, 5, 1);
            } else if (bv != 1 && userOn != 0) {
                userOn = 0;
                stateRequest(out, 5, 0);
            }
            return false;
        case 7:
            setIntControl(out, 7, amplitude, iv, 0, 1);
            return false;
        case 8:
            if (iv != fftLength) {
                // (block / N) x 4 always fits: only memory can refuse this.
                if (!refused) {
                    // Both bounds are powers of two, so rounding up after the clamp cannot leave
                    // 16 to 8192: 5000 becomes 8192.
                    fftLength = powerOfTwoAtLeast(clampTo(iv, 16, 8192));
                    framesPerBlock = blockSize / fftLength;
                    resizeDoaPin(out);
                    // The partly filled frame is dropped. Keeping a fill of 900 with a new length
                    // of 512 would make process compute a negative count.
                    frameIndex = 0;
                    frameFill = 0;
                    outBad = prevBad = curBad = outNZ = prevNZ = curNZ = false;
                }
                announce(out, 8);
                return refused;
            }
            return false;
        case 9:
            if (iv != field) {
                field = clampTo(iv, 0, 1);
                // nearOn limits the request to a real change of state: a 5 sent while field is 1
                // clamps back to 1 and is only announced.
                if (field == 1 && nearOn == 0) {
                    nearOn = 1;
                    stateRequest(out, 12, 1);
                } else if (field == 0 && nearOn != 0) {
                    nearOn = 0;
                    stateRequest(out, 12, 0);
                }
                announce(out, 9);
            }
            return false;
        case 10:
            if (!std::isnan(dv)) setDoubleControl(out, 10, reservedLevel, dv, 0.0, 1.0);
            return false;
        case 11:
            // A zero is stored as 0.1, although the range registered in CONTROLS starts at 0.0.
            if (!std::isnan(dv)) setDoubleControl(out, 11, deltaDoa, dv, 0.1, 90.0);
            return false;
        case 12:
            // The distance can change only in near field; in far field the value is ignored
            // silently.
            if (!std::isnan(dv) && field == 1)
                setDoubleControl(out, 12, sourceDistance, dv, 0.01, 3.0);
            return false;
        case 16:
            setIntControl(out, 16, source, iv, 1, DOA_SOURCES);
            return false;
        default:
            return false;
    }
}

void Model::onSampleRate(std::int32_t rate, std::int32_t flag, Expects* out) {
    if (flag != 1 || rate == sampleRate) return;
    sampleRate = rate;
    spacingLimit = spacingLimitFor(rate);
    announce(out, 3);
}

bool Model::onBlockSize(std::int32_t size, std::int32_t flag, Expects* out) {
    if (flag != 1 || size == blockSize) return false;
    // Refused: the previous size stays and nothing is sent.
    if (!fits(size, numMics, structure)) return true;
    blockSize = size;
    framesPerBlock = size / fftLength;
    resizeDoaPin(out);
    // Only the serial pin is resized here, because its size depends on the block; with separate
    // microphones the DOA pin alone gets calls.
    if (structure == 1 && out != nullptr) {
        out->push_back({HOST_GET_PIN_INFO, 0, true});
        out->push_back({HOST_SET_PIN_INFO, 0, true, PIN_TYPE_SIZED, serialValues()});
    }
    return false;
}

// Clears the running state but keeps the settings, including a direction the user has enabled.
void Model::reset() {
    frameFill = 0;
    outBad = prevBad = curBad = outNZ = prevNZ = curNZ = false;
    if (userDoaEnabled == 0) currentDoa = 0;
    frameIndex = 0;
    snrZero = true;
}

// Called by process each time a frame fills up. Without a table the last direction stays in force
// and only doaPresent drops, which changes the displayed text.
void Model::frameStep(const double* table) {
    if (userDoaEnabled == 0) {
        if (table == nullptr) {
            doaPresent = 0;
        } else {
            doaPresent = 1;
            // A smaller block size can leave frameIndex past the new frame count, so the index is
            // checked before the table is read.
            if (frameIndex >= 0 && frameIndex < framesPerBlock && source >= 1 &&
                source <= DOA_SOURCES) {
                // The table holds four source values per frame: frame 2 with source 3 reads
                // element 4 x 2 + 2 = 10.
                const double v = table[static_cast<std::size_t>(DOA_SOURCES) *
                                           static_cast<std::size_t>(frameIndex) +
                                       static_cast<std::size_t>(source - 1)];
                if (std::isfinite(v)) currentDoa = v / 180.0 * PI;
            }
        }
    }
    // Output depends on the current and the previous frame, so one bad frame marks two outputs: it
    // sets outBad now, again at the next step through prevBad, and is gone at the third. The shift
    // must follow this line, or the older frame would be lost.
    outBad = prevBad || curBad;
    prevBad = curBad;
    curBad = false;
    outNZ = prevNZ || curNZ;
    prevNZ = curNZ;
    curNZ = false;
    // Once cleared, snrZero stays false through later silent frames until reset or create.
    if (outNZ) snrZero = false;
    frameIndex += 1;
    if (frameIndex >= framesPerBlock) frameIndex = 0;
}

std::string Model::doaText() const {
    char text[VALUE_BUFFER];
    if (doaPresent != 0 || userDoaEnabled != 0)
        std::snprintf(text, sizeof text, "%.1f [deg]", currentDoa * 180.0 / PI);
    else
        std::snprintf(text, sizeof text, "No Input DOA Information");
    return text;
}

// Direction 1 has a single pin, and directions other than 0 and 1 have no text. Any input pin that
// is not a microphone gets the DOA text, even a number beyond the last pin.
std::string Model::pinName(std::int32_t pin, std::int32_t direction, bool& writes) const {
    writes = true;
    char text[128];
    if (direction == 1) {
        writes = pin == 0;
        return writes ? "Output" : "";
    }
    if (direction != 0) {
        writes = false;
        return "";
    }
    if (structure == 0 && pin < numMics)
        std::snprintf(text, sizeof text, "Mic[%d]", static_cast<int>(pin));
    else if (structure != 0 && pin == 0)
        std::snprintf(text, sizeof text, "All Mic");
    else
        std::snprintf(text, sizeof text, "DOA (%d sources X %d frames)", DOA_SOURCES,
                      static_cast<int>(framesPerBlock));
    return text;
}

void applyOperation(Model& m, const Op& op) {
    switch (op.kind) {
        case OpKind::SetInt:
        case OpKind::SetDouble:
        case OpKind::SetByte:
        case OpKind::SetText:
        case OpKind::SetRaw:
        case OpKind::SetFail: {
            // Zero-filled, so the 8 bytes set reads are defined even for a shorter value.
            std::uint8_t buffer[VALUE_BUFFER] = {};
            valueBytes(op, buffer);
            m.set(op.id, buffer, false, nullptr);
            break;
        }
        case OpKind::BlockSize:
            m.onBlockSize(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                          nullptr);
            break;
        case OpKind::SampleRate:
            m.onSampleRate(static_cast<std::int32_t>(op.i), static_cast<std::int32_t>(op.a),
                           nullptr);
            break;
        default:
            break;
    }
}

// The nested counterpart of applyOperation. Size and rate changes pass flag 1, so they take effect
// whenever the value differs, and the 8-byte buffer is just what set reads.
void applyNestedCall(Model& m, const Op& op) {
    std::uint8_t buffer[8] = {};
    switch (op.nest) {
        case Nest::SetInt: {
            const auto v = static_cast<std::int32_t>(op.nestI);
            std::memcpy(buffer, &v, 4);
            m.set(op.nestId, buffer, false, nullptr);
            break;
        }
        case Nest::SetDouble:
            std::memcpy(buffer, &op.nestD, 8);
            m.set(op.nestId, buffer, false, nullptr);
            break;
        case Nest::SetByte:
            buffer[0] = static_cast<std::uint8_t>(op.nestI);
            m.set(op.nestId, buffer, false, nullptr);
            break;
        case Nest::BlockSize:
            m.onBlockSize(static_cast<std::int32_t>(op.nestI), 1, nullptr);
            break;
        case Nest::SampleRate:
            m.onSampleRate(static_cast<std::int32_t>(op.nestI), 1, nullptr);
            break;
        case Nest::Reset:
            m.reset();
            break;
        default:
            break;
    }
}

}  // namespace zkhost::validate
