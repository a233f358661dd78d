// The beamformer instance: construction, buffers, teardown, and the thin
// operation table that the host calls through.
#include "beamformer/plugin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "engine/engine.h"
#include "host/effect_base.h"

namespace {

double* allocateSamples(std::int32_t count) noexcept {
    auto* p = static_cast<double*>(alignedAlloc(sizeof(double) * static_cast<std::size_t>(count)));
    if (p != nullptr) std::memset(p, 0, sizeof(double) * static_cast<std::size_t>(count));
    return p;
}

void releaseSamples(double*& p) noexcept {
    if (p != nullptr) {
        alignedFree(p);
        p = nullptr;
    }
}

// One array of count null pointers, then one zeroed buffer of length doubles
// per entry. On failure the array stays, with null entries from the first
// buffer that could not be obtained; the release routine copes with that.
bool allocateBufferArray(double**& array, std::int32_t count, std::int32_t length) noexcept {
    if (array != nullptr) return true;
    array = static_cast<double**>(std::calloc(static_cast<std::size_t>(count), sizeof(double*)));
    if (array == nullptr) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        array[i] = allocateSamples(length);
        if (array[i] == nullptr) return false;
    }
    return true;
}

void releaseBufferArray(double**& array, std::int32_t count) noexcept {
    if (array == nullptr) return;
    for (std::int32_t i = 0; i < count; ++i) releaseSamples(array[i]);
    std::free(array);
    array = nullptr;
}

// Creates a spec and the work area it asks for.
bool createTransform(FftSpec*& spec, std::uint8_t*& work, std::int32_t order) noexcept {
    if (FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK) {
        spec = nullptr;
        return false;
    }
    std::int32_t bytes = 0;
    if (FftWorkBufferSize(spec, &bytes) != STATUS_OK) return false;
    if (bytes > 0) {
        work = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
        if (work == nullptr) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operation table. Each function is entered from the host; the comment says
// when the host may call it.

namespace {

static_assert(sizeof(EnginePin) == sizeof(PinBuffer) && offsetof(PinBuffer, samples) == 0);

// Any time, also during teardown by UnLoadEffect.
ZKEffect* ZK_THISCALL opDestroy(ZKEffect* self, std::uint32_t flags) noexcept {
    asPlugIn(self)->releaseBuffers();
    return base_ops::Destroy(self, flags);
}

// Control thread.
void ZK_STDCALL opGetName(ZKEffect*, char* text) noexcept {
    static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&&T";
    if (text != nullptr) std::memcpy(text, name, sizeof name);
}

// Audio thread, never concurrently with another operation.
void ZK_STDCALL opReset(ZKEffect* self) noexcept { resetStream(*asPlugIn(self)); }

// Audio thread: once per block.
std::int32_t ZK_STDCALL opProcess(ZKEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                  std::int32_t) noexcept {
    return processBlock(*asPlugIn(self), reinterpret_cast<EnginePin* const*>(inputs),
                        reinterpret_cast<EnginePin* const*>(outputs));
}

std::uint8_t ZK_STDCALL opGetPinName(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                     char* text) noexcept {
    return asPlugIn(self)->getPinName(pin, direction, text);
}

// The counts are the module's to announce; these only raise the events,
// through the table as the host would.
std::int32_t ZK_STDCALL opSetInputCount(ZKEffect* self, HostArg, HostArg) noexcept {
    return self->ops->RaiseEvent129(self);
}
std::int32_t ZK_STDCALL opSetOutputCount(ZKEffect* self, HostArg, HostArg) noexcept {
    return self->ops->RaiseEvent130(self);
}

// Control thread.
void ZK_STDCALL opSetParameter(ZKEffect* self, ControlId id, const void* value,
                               std::int32_t) noexcept {
    asPlugIn(self)->setParameter(id, value);
}
std::int32_t ZK_STDCALL opGetParameter(ZKEffect* self, ControlId id, void* out) noexcept {
    return asPlugIn(self)->getParameter(id, out);
}
std::int32_t ZK_STDCALL opGetPinInfo(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                     PinInfo* info) noexcept {
    return asPlugIn(self)->getPinInfo(pin, direction, info);
}
void ZK_STDCALL opOnSampleRateChanged(ZKEffect* self, std::int32_t rate,
                                      std::int32_t flag) noexcept {
    asPlugIn(self)->onSampleRateChanged(rate, flag);
}
void ZK_STDCALL opOnBlockSizeChanged(ZKEffect* self, std::int32_t size,
                                     std::int32_t flag) noexcept {
    asPlugIn(self)->onBlockSizeChanged(size, flag);
}
void ZK_STDCALL opRegisterControls(ZKEffect* self) noexcept {
    asPlugIn(self)->registerControls();
}

constinit const EffectOps plugInOps = {
    opDestroy,
    opGetName,
    opReset,
    opProcess,
    base_ops::Reserved4,
    opGetPinName,
    base_ops::RaiseEvent129,
    base_ops::RaiseEvent130,
    opSetInputCount,
    opSetOutputCount,
    opSetParameter,
    opGetParameter,
    opGetPinInfo,
    base_ops::Reserved13,
    base_ops::Reserved14,
    base_ops::Reserved15,
    base_ops::Reserved16,
    base_ops::Reserved17,
    base_ops::Reserved18,
    opOnSampleRateChanged,
    opOnBlockSizeChanged,
    base_ops::Reserved21,
    base_ops::Reserved22,
    base_ops::Reserved23,
    base_ops::Reserved24,
    opRegisterControls,
};

}  // namespace

bool PlugIn::construct(HostCallback callback, std::uintptr_t context, std::uintptr_t data) noexcept {
    initEffectBase(this, callback, context, data);
    ops = &plugInOps;

    optionFarField = 0;
    optionNearField = 1;
    optionConstantAmplitude = 0;
    optionSincProfile = 1;

    blockSize = host(HOST_GET_STREAM_INFO, 0, 1);
    sampleRate = host(HOST_GET_STREAM_INFO, 1, 1);

    micDistance = 0.01;
    spacingLimit = 687.4 / static_cast<double>(sampleRate);

    numMics = 4;
    doaPinIndex = 4;
    fftLength = 1024;
    framesPerBlock = blockSize / 1024;
    inputStructure = 0;
    userDoaEnabled = 0;
    amplitudeProfile = 1;
    fieldModel = 0;
    nearFieldControlOn = 0;
    userDoaControlOn = 0;
    doaInputPresent = 1;
    currentSource = 1;
    currentDoa = 0;
    userDoa = 0;
    deltaDoa = 1;
    sourceDistance = 1;
    reservedLevel = 0;
    snrDb = 0;

    const std::int32_t format = host(HOST_GET_SAMPLE_FORMAT, 1, 0);
    if (format == SAMPLE_FORMAT_HIGH_RESOLUTION) {
        fullScale = 67108860.0;
        powerRatioFloor = 4.656613428188971e-10;  // nearest double to 1 / 2147483392
    } else {
        fullScale = 1024.0;
        powerRatioFloor = 3.0517578125e-05;  // 2^-15
    }
    snrFloorDb = 10.0 * std::log10(powerRatioFloor);

    frameBuffers = nullptr;
    outputBuffer = nullptr;
    micSpectra = nullptr;
    scratch = nullptr;
    steeringFilters = nullptr;
    fftSpec2N = nullptr;
    fftSpecN = nullptr;
    fftWork2N = nullptr;
    fftWorkN = nullptr;
    floorSmoothing = 0.75;
    activityThreshold = 4.0;

    energyFloor = fullScale * fullScale * 2.0 * fftLength;
    energyFloorMin = energyFloor * 0.015625;

    blockPos = 0;
    frameFill = 0;
    frameIndex = 0;
    signalPower = 0;
    noisePower = 0;
    speechActive = 0;

    if (!allocateBuffers()) return false;
    designSteeringFilters(*this, currentDoa);
    return true;
}

bool PlugIn::allocateBuffers() noexcept {
    const std::int32_t n = fftLength;
    outputBuffer = allocateSamples(n);
    if (outputBuffer == nullptr) return false;
    scratch = allocateSamples(2 * n);
    if (scratch == nullptr) return false;

    const auto order = static_cast<std::int32_t>(std::log10(2.0 * n) / std::log10(2.0) + 0.0001);
    if (!createTransform(fftSpec2N, fftWork2N, order)) return false;
    if (!createTransform(fftSpecN, fftWorkN, order - 1)) return false;
    return allocateMicBuffers();
}

bool PlugIn::allocateMicBuffers() noexcept {
    const std::int32_t length = 2 * fftLength;
    lowerFrameEnergyKnown = 0;
    return allocateBufferArray(frameBuffers, numMics, length) &&
           allocateBufferArray(micSpectra, numMics, length) &&
           allocateBufferArray(steeringFilters, numMics, length);
}

void PlugIn::releaseBuffers() noexcept {
    releaseSamples(outputBuffer);
    if (fftSpec2N != nullptr) {
        FftSpecFree(fftSpec2N);
        fftSpec2N = nullptr;
    }
    std::free(fftWork2N);
    fftWork2N = nullptr;
    if (fftSpecN != nullptr) {
        FftSpecFree(fftSpecN);
        fftSpecN = nullptr;
    }
    std::free(fftWorkN);
    fftWorkN = nullptr;
    releaseSamples(scratch);
    releaseMicBuffers();
}

void PlugIn::releaseMicBuffers() noexcept {
    releaseBufferArray(frameBuffers, numMics);
    releaseBufferArray(micSpectra, numMics);
    releaseBufferArray(steeringFilters, numMics);
}

ZKEffect* createEffect(HostCallback callback, std::uintptr_t hostContext,
                       std::uintptr_t hostData) noexcept {
    void* memory = std::malloc(sizeof(PlugIn));
    if (memory == nullptr) return nullptr;
    auto* plugIn = new (memory) PlugIn;
    if (!plugIn->construct(callback, hostContext, hostData)) {
        plugIn->releaseBuffers();
        std::free(memory);
        return nullptr;
    }
    return plugIn;
}
