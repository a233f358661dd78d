// The recording host of one effect instance and its typed operations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/call_stack.h"
#include "harness/zkhost.h"

namespace zkhost {

namespace {

// Acts as the audio host of one effect: it creates the effect, calls its operations and records
// the calls the module makes back. create() hands the module hostCallback together with the
// instance's own address; a call from the module comes back through hostCallback into answer(),
// which decodes the arguments, lets the configured hook or the built-in rules decide the result,
// and appends a HostCall to calls_. Pin announcements also land in pins_, from which layout()
// derives the stream layout. The operations dispatch through effect_->ops, so they need a create()
// that succeeded and no unload() or freeing destroy() since.
CallbackHooks callbackHooks;

// Pins beyond this index are not kept in the table (a count this large is a
// fault of the module, not a layout).
constexpr std::int64_t MAX_TABLE_PINS = 1 << 16;
// Bounds the walk over a list whose length the module states: a list claiming 70 entries yields 64
// records, while optionList.count keeps the 70.
constexpr std::int32_t MAX_DECODED_OPTIONS = 64;

// Copies one option list entry by entry, reading the int32 each value points at.
void decodeOptions(ControlRecord& r) {
    const std::int32_t count = std::min(r.optionList.count, MAX_DECODED_OPTIONS);
    // A negative count survives the std::min above and must stop here, since the cast in reserve()
    // would turn it into a huge size.
    if (r.optionList.options == nullptr || count <= 0) return;
    r.options.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        OptionRecord o;
        std::memcpy(&o.raw, &r.optionList.options[i], sizeof o.raw);
        o.text = fieldText(o.raw.text, sizeof o.raw.text);
        o.valueAddress = reinterpret_cast<std::uintptr_t>(o.raw.value);
        if (o.raw.value != nullptr) {
            o.hasValue = true;
            std::memcpy(&o.value, o.raw.value, sizeof o.value);
        }
        r.options.push_back(std::move(o));
    }
}

// Copies the descriptor first and works on the copy, so the log entry stays readable after the
// module reuses its record. d must not be null; answer() checks that. Without an extra record the
// kind and size fields keep their initial values.
void decodeControl(const ControlDescriptor* d, ControlRecord& r) {
    std::memcpy(&r.raw, d, sizeof r.raw);
    r.label = fieldText(r.raw.label, sizeof r.raw.label);
    r.extraAddress = reinterpret_cast<std::uintptr_t>(r.raw.extra);
    if (r.raw.extra == nullptr) return;
    // Every extra record starts with kind and size; the rest is read by kind.
    const auto* head = static_cast<const std::uint8_t*>(r.raw.extra);
    std::memcpy(&r.extraKind, head, 4);
    std::memcpy(&r.extraSize, head + 4, 4);
    switch (r.extraKind) {
        case EXTRA_RANGE:
            // The record structs cover kind and size themselves, so the copy starts at head rather
            // than behind the eight bytes already read.
            std::memcpy(&r.range, head, sizeof r.range);
            break;
        case EXTRA_OPTION_LIST:
            std::memcpy(&r.optionList, head, sizeof r.optionList);
            decodeOptions(r);
            break;
        case EXTRA_BUTTON:
            std::memcpy(&r.button, head, sizeof r.button);
            r.caption = fieldText(r.button.caption, sizeof r.button.caption);
            break;
        case EXTRA_TOGGLE:
            std::memcpy(&r.toggle, head, sizeof r.toggle);
            r.onText = fieldText(r.toggle.onText, sizeof r.toggle.onText);
            r.offText = fieldText(r.toggle.offText, sizeof r.toggle.offText);
            break;
        default:
            break;
    }
}

// Pairs enter and leave around one callback, including the early returns and the catch path of
// hostCallback. Each pointer is tested by itself, so a caller may set one and leave the other
// null.
struct HookScope {
    HookScope() {
        if (callbackHooks.enter != nullptr) callbackHooks.enter();
    }
    ~HookScope() {
        if (callbackHooks.leave != nullptr) callbackHooks.leave();
    }
};

}  // namespace

// Takes effect for all instances, since the hooks are one global. HookScope reads it again when it
// closes, so a change made during a callback pairs the old enter with the new leave.
void setCallbackHooks(const CallbackHooks& hooks) {
    callbackHooks = hooks;
}

// Cycles through four shifts, each a multiple of 4: the first call gives 8, then 12, 16 and 4,
// then 8 again. The counter is shared by all callers.
std::size_t nextStackShift() {
    static std::size_t turn = 0;
    turn = (turn + 1) % 4;
    return 4 * (turn + 1);
}

// The sign test comes first because a negative pin cast to size_t would become a huge index.
bool PinTable::isDescribed(std::int32_t pin) const {
    return pin >= 0 && static_cast<std::size_t>(pin) < described.size() &&
           described[static_cast<std::size_t>(pin)];
}

// Room for the log is reserved before create(), because the module may already call back while it
// loads. The outcome of create() is not reported here; effect_ stays null when it fails.
Instance::Instance(const Module& module, const HostConfig& config)
    : module_(module), config_(config) {
    static std::size_t instances = 0;
    traceNumber_ = ++instances;
    calls_.reserve(config_.logReserve);
    create();
}

Instance::~Instance() {
    // After destroy() without bit 0, effect_ still holds an address, but the effect behind it has
    // already been destroyed, so unloading it here would destroy it twice.
    if (effect_ != nullptr && !destroyedKeepingMemory_) unload();
    appendTrace("destroyed");
}

void Instance::appendTrace(const char* why) {
    // Read on every call rather than once: a test may set it for a stretch.
    const char* path = std::getenv("ZKHOST_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::FILE* f = std::fopen(path, "ab");
    if (f == nullptr) return;
    std::fprintf(
        f, "instance %llu %s: %llu calls%s\n", static_cast<unsigned long long>(traceNumber_), why,
        static_cast<unsigned long long>(calls_.size()), foreignCall_ ? " (foreign call seen)" : "");
    for (const HostCall& c : calls_) std::fprintf(f, "  %s\n", traceLine(c).c_str());
    std::fclose(f);
}

// Loads a fresh effect and overwrites effect_, so a living one must be unloaded first. effect_ is
// null while loadEffect runs, which is how answer() knows not to compare the calling effect yet.
// Returns false if the module has no export bound or returned null.
bool Instance::create() {
    effect_ = nullptr;
    destroyedKeepingMemory_ = false;
    if (module_.loadEffect == nullptr) return false;
    ZKHOST_SHIFT_STACK();
    // The address of this object travels as an integer and comes back as effect->hostContext, so
    // the Instance must stay where it is while the effect lives.
    effect_ = module_.loadEffect(&Instance::hostCallback, reinterpret_cast<std::uintptr_t>(this),
                                 config_.hostData);
    return effect_ != nullptr;
}

std::int32_t ZK_STDCALL Instance::hostCallback(ZKEffect* effect, std::int32_t code, HostArg a,
                                               HostArg b) {
    HookScope hooks;
    if (effect == nullptr) return 0;
    auto* self = reinterpret_cast<Instance*>(effect->hostContext);
    if (self == nullptr) return 0;
    // Nothing may be thrown back into the module.
    try {
        return self->answer(effect, code, a, b);
    } catch (...) {
        // The entry is appended last in answer(), so a call that threw is missing from the log;
        // this mark is what remains of it.
        self->foreignCall_ = true;
        return 0;
    }
}

std::int32_t Instance::answer(ZKEffect* effect, std::int32_t code, HostArg a, HostArg b) {
    // While LoadEffect runs effect_ is still null; any effect is this one's.
    if (effect_ != nullptr && effect != effect_) foreignCall_ = true;

    HostCall call;
    call.index = calls_.size();
    call.effect = effect;
    call.code = code;
    call.a = a;
    call.b = b;
    auto* pin = reinterpret_cast<PinInfo*>(b);
    if ((code == HOST_SET_PIN_INFO || code == HOST_GET_PIN_INFO) && pin != nullptr) {
        call.hasPin = true;
        // Copied before anything is answered, since HOST_GET_PIN_INFO writes into the same record;
        // pinAnswered holds the state afterwards.
        std::memcpy(&call.pin, pin, sizeof call.pin);
    }
    if ((code == HOST_ADD_CONTROL || code == HOST_SET_CONTROL_STATE) && b != 0) {
        call.hasControl = true;
        decodeControl(reinterpret_cast<const ControlDescriptor*>(b), call.control);
    }

    const auto configured = [&](std::int32_t c) {
        const auto it = config_.answers.find(c);
        return it != config_.answers.end() ? it->second : config_.defaultAnswer;
    };

    std::int32_t result = 0;
    // Saved and put back, so that a callback nested inside the hook leaves the outer effect in
    // place when it returns.
    ZKEffect* const outerEffect = callbackEffect_;
    callbackEffect_ = effect;
    // What the hook stores in result counts when it returns true; otherwise the switch below
    // assigns result anew in every branch.
    const bool hooked = config_.hook && config_.hook(*this, code, a, b, result);
    callbackEffect_ = outerEffect;
    if (hooked) {
        // taken over
    } else {
        switch (code) {
            case HOST_GET_STREAM_INFO:
                result = a == 0   ? config_.blockSize
                         : a == 1 ? config_.sampleRate
                                  : configured(code);
                break;
            case HOST_GET_SAMPLE_FORMAT:
                result = config_.sampleFormat;
                break;
            case HOST_SET_INPUT_COUNT:
                // A new layout: every pin must be described again.
                if (a >= 0 && a <= MAX_TABLE_PINS) {
                    // A count of 5 gives five blank, undescribed pins. An out-of-range count
                    // leaves the table as it was but is still logged and answered.
                    pins_.inputCount = static_cast<std::int32_t>(a);
                    pins_.inputs.assign(static_cast<std::size_t>(a), PinInfo{});
                    pins_.described.assign(static_cast<std::size_t>(a), false);
                }
                result = configured(code);
                break;
            case HOST_SET_OUTPUT_COUNT:
                pins_.outputCount = static_cast<std::int32_t>(a);
                result = configured(code);
                break;
            case HOST_SET_PIN_INFO:
                if (pin != nullptr && a >= 0 && a < MAX_TABLE_PINS) {
                    const auto i = static_cast<std::size_t>(a);
                    // A pin beyond the announced count grows both lists together: with 2 entries,
                    // describing pin 5 makes 6, and pins 2 to 4 stay undescribed. inputCount is
                    // not touched.
                    if (i >= pins_.inputs.size()) {
                        pins_.inputs.resize(i + 1);
                        pins_.described.resize(i + 1, false);
                    }
                    std::memcpy(&pins_.inputs[i], pin, sizeof(PinInfo));
                    pins_.described[i] = true;
                }
                result = configured(code);
                break;
            case HOST_GET_PIN_INFO:
                if (config_.getPinInfo) {
                    if (pin != nullptr) {
                        result = config_.getPinInfo(static_cast<std::int32_t>(a), *pin);
                    } else {
                        PinInfo scratch{};
                        result = config_.getPinInfo(static_cast<std::int32_t>(a), scratch);
                    }
                } else {
                    // An undescribed pin leaves the caller's record as it was, while the answer is
                    // the same as for a described one.
                    if (pin != nullptr && pins_.isDescribed(static_cast<std::int32_t>(a)))
                        std::memcpy(pin, &pins_.inputs[static_cast<std::size_t>(a)],
                                    sizeof(PinInfo));
                    result = configured(code);
                }
                break;
            default:
                result = configured(code);
                break;
        }
    }
    if (code == HOST_GET_PIN_INFO && pin != nullptr)
        std::memcpy(&call.pinAnswered, pin, sizeof(PinInfo));
    call.answer = result;
    calls_.push_back(std::move(call));
    return result;
}

std::vector<HostCall> Instance::callsWithCode(std::int32_t code) const {
    std::vector<HostCall> out;
    for (const HostCall& c : calls_)
        if (c.code == code) out.push_back(c);
    return out;
}

std::size_t Instance::countCode(std::int32_t code) const {
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [code](const HostCall& c) { return c.code == code; }));
}

void Instance::clearCalls() {
    // Traced first, because the entries are gone afterwards. foreignCall_ survives the clearing,
    // and clear() keeps the reserved capacity.
    appendTrace("cleared");
    calls_.clear();
}

// Derives the layout from what the module announced. Five input pins read as four parallel
// microphones plus the DOA pin. Two pins are ambiguous, so the type of pin 0 decides: sized means
// serial, and 4096 values at block size 1024 make 4 microphones.
StreamLayout Instance::layout() const {
    const std::int32_t bs = config_.blockSize;
    if (pins_.inputCount < 1) {
        // No layout announced yet, but the module may already have resized
        // the DOA pin (a frame-length or block-size change does that alone).
        StreamLayout l = defaultLayout(bs);
        if (pins_.isDescribed(l.doaPinIndex()))
            l.doaValues = std::max<std::int32_t>(
                0, pins_.inputs[static_cast<std::size_t>(l.doaPinIndex())].primarySize);
        return l;
    }
    StreamLayout l;
    l.blockSize = bs;
    const std::int32_t n = pins_.inputCount;
    if (n == 2 && pins_.isDescribed(0) && pins_.inputs[0].pinType == PIN_TYPE_SIZED) {
        l.serial = true;
        // A block size of 0 would divide by zero, so it yields one microphone.
        l.numMics = bs > 0 ? pins_.inputs[0].primarySize / bs : 1;
        if (l.numMics < 1) l.numMics = 1;
    } else {
        l.serial = false;
        l.numMics = n - 1;
    }
    l.doaValues = pins_.isDescribed(n - 1)
                      ? pins_.inputs[static_cast<std::size_t>(n - 1)].primarySize
                      : defaultLayout(bs).doaValues;
    if (l.doaValues < 0) l.doaValues = 0;
    return l;
}

// ---------------------------------------------------------------------------
// Operations

ZKEffect* Instance::destroy(std::uint32_t flags) {
    ZKHOST_SHIFT_STACK();
    ZKEffect* result = effect_->ops->Destroy(effect_, flags);
    // Flags 1 and 3 have bit 0 set and end the hold on the address. With 0 or 2 effect_ is kept,
    // and the mark stops the destructor from unloading it.
    if (flags & 1u) {
        effect_ = nullptr;
        destroyedKeepingMemory_ = false;
    } else {
        destroyedKeepingMemory_ = true;
    }
    return result;
}

std::int32_t Instance::unload() {
    ZKHOST_SHIFT_STACK();
    const std::int32_t r = module_.unLoadEffect(effect_);
    effect_ = nullptr;
    destroyedKeepingMemory_ = false;
    return r;
}

void Instance::getName(char* text) {
    ZKHOST_SHIFT_STACK();
    effect_->ops->GetName(effect_, text);
}

std::string Instance::name() {
    char text[64] = {};
    getName(text);
    return fieldText(text, sizeof text);
}

void Instance::reset() {
    ZKHOST_SHIFT_STACK();
    effect_->ops->Reset(effect_);
}

std::int32_t Instance::process(PinBuffer** inputs, PinBuffer** outputs, std::int32_t reserved) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Process(effect_, inputs, outputs, reserved);
}

std::int32_t Instance::process(BlockBuffers& block, std::int32_t reserved) {
    PinBuffer** in = block.inputs();
    PinBuffer** out = block.outputs();
    // Comes after the arrays are fetched, so nothing but the module call follows the shift.
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Process(effect_, in, out, reserved);
}

void Instance::reserved4() {
    ZKHOST_SHIFT_STACK();
    effect_->ops->Reserved4(effect_);
}

std::uint8_t Instance::getPinName(std::int32_t pin, std::int32_t direction, char* text) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->GetPinName(effect_, pin, direction, text);
}

std::string Instance::pinName(std::int32_t pin, std::int32_t direction, std::uint8_t* flag) {
    char text[CONTROL_TEXT_SIZE] = {};
    const std::uint8_t f = getPinName(pin, direction, text);
    if (flag != nullptr) *flag = f;
    return fieldText(text, sizeof text);
}

std::int32_t Instance::raiseEvent129() {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->RaiseEvent129(effect_);
}
std::int32_t Instance::raiseEvent130() {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->RaiseEvent130(effect_);
}
std::int32_t Instance::setInputCount(HostArg a, HostArg b) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->SetInputCount(effect_, a, b);
}
std::int32_t Instance::setOutputCount(HostArg a, HostArg b) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->SetOutputCount(effect_, a, b);
}

// The value goes to the module as a bare address, so its width has to match what the control
// expects. The typed setters below pass the address of a local that lives until the call returns.
void Instance::setParameter(ControlId id, const void* value, std::int32_t reserved) {
    ZKHOST_SHIFT_STACK();
    effect_->ops->SetParameter(effect_, id, value, reserved);
}
void Instance::setInt32(ControlId id, std::int32_t value) {
    setParameter(id, &value);
}
void Instance::setDouble(ControlId id, double value) {
    setParameter(id, &value);
}
void Instance::setByte(ControlId id, std::uint8_t value) {
    setParameter(id, &value);
}
void Instance::setText(ControlId id, const std::string& text) {
    char buffer[CONTROL_TEXT_SIZE] = {};
    // Cuts the text one short of the field, so the zero-filled buffer keeps a terminator.
    std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
    setParameter(id, buffer);
}

std::int32_t Instance::getParameter(ControlId id, void* out) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->GetParameter(effect_, id, out);
}
// The prefill is placed where the module writes, so a caller can tell a value the module stored
// from one it left alone.
Got<std::int32_t> Instance::getInt32(ControlId id, std::int32_t prefill) {
    Got<std::int32_t> g;
    g.value = prefill;
    g.answer = getParameter(id, &g.value);
    return g;
}
Got<double> Instance::getDouble(ControlId id, double prefill) {
    Got<double> g;
    g.value = prefill;
    g.answer = getParameter(id, &g.value);
    return g;
}
Got<std::uint8_t> Instance::getByte(ControlId id, std::uint8_t prefill) {
    Got<std::uint8_t> g;
    g.value = prefill;
    g.answer = getParameter(id, &g.value);
    return g;
}
Got<std::string> Instance::getText(ControlId id) {
    char buffer[CONTROL_TEXT_SIZE] = {};
    Got<std::string> g;
    g.answer = getParameter(id, buffer);
    g.value = fieldText(buffer, sizeof buffer);
    return g;
}

std::int32_t Instance::getPinInfo(std::int32_t pin, std::int32_t direction, PinInfo* info) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->GetPinInfo(effect_, pin, direction, info);
}

std::int32_t Instance::reserved13() {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved13(effect_);
}
std::int32_t Instance::reserved14(std::int32_t v0) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved14(effect_, v0);
}
std::int32_t Instance::reserved15(std::int32_t v0, std::int32_t v1, std::int32_t v2,
                                  std::int32_t v3, std::int32_t v4, std::int32_t v5,
                                  std::int32_t v6) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved15(effect_, v0, v1, v2, v3, v4, v5, v6);
}
std::int32_t Instance::reserved16(std::int32_t v0, std::int32_t v1) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved16(effect_, v0, v1);
}
void Instance::reserved17() {
    ZKHOST_SHIFT_STACK();
    effect_->ops->Reserved17(effect_);
}
void Instance::reserved18() {
    ZKHOST_SHIFT_STACK();
    effect_->ops->Reserved18(effect_);
}

void Instance::onSampleRateChanged(std::int32_t rate, std::int32_t flag) {
    // The configuration changes before the module is told, so a HOST_GET_STREAM_INFO query sent
    // from inside the call already gets the new rate. With another flag the module hears of a rate
    // the host has not taken over.
    if (flag == 1) config_.sampleRate = rate;
    ZKHOST_SHIFT_STACK();
    effect_->ops->OnSampleRateChanged(effect_, rate, flag);
}
void Instance::onBlockSizeChanged(std::int32_t size, std::int32_t flag) {
    if (flag == 1) config_.blockSize = size;
    ZKHOST_SHIFT_STACK();
    effect_->ops->OnBlockSizeChanged(effect_, size, flag);
}

void Instance::reserved21(std::int32_t v0, std::int32_t v1, std::int32_t v2) {
    ZKHOST_SHIFT_STACK();
    effect_->ops->Reserved21(effect_, v0, v1, v2);
}
std::int32_t Instance::reserved22(std::int32_t v0, std::int32_t v1, std::int32_t v2) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved22(effect_, v0, v1, v2);
}
std::int32_t Instance::reserved23(const std::array<std::int32_t, 11>& v) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved23(effect_, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                    v[9], v[10]);
}
std::int32_t Instance::reserved24(std::int32_t v0, std::int32_t v1, std::int32_t v2,
                                  std::int32_t v3) {
    ZKHOST_SHIFT_STACK();
    return effect_->ops->Reserved24(effect_, v0, v1, v2, v3);
}
// Returns nothing itself; the controls arrive as HOST_ADD_CONTROL callbacks, which answer()
// decodes into calls_.
void Instance::registerControls() {
    ZKHOST_SHIFT_STACK();
    effect_->ops->RegisterControls(effect_);
}

}  // namespace zkhost
