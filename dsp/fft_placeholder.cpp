// PLACEHOLDER until the transforms land: specs are created and freed, no
// transform is computed. Delete this file when dsp/fft*.cpp exist.
#include <cstdlib>
#include "dsp/aligned.h"
#include "dsp/fft.h"
// Hands out a bare, aligned record that carries only its kind, order and hint. The record is its
// own memoryBlock, which FftSpecFree releases after clearing the kind. Both failure returns leave
// *spec unwritten. The work size is zero, and the three transform calls return success without
// reading or writing their arrays.
Status FftSpecCreate(FftSpec** spec, std::int32_t order, std::int32_t scaling, std::int32_t hint) {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    (void)scaling;
    auto* s = static_cast<FftSpec*>(alignedAlloc(sizeof(FftSpec)));
    if (s == nullptr) return STATUS_NO_MEMORY;
    *s = FftSpec{};
    s->specKind = SPEC_KIND_REAL_FFT;
    s->order = order;
    s->algorithmHint = hint;
    s->memoryBlock = s;
    *spec = s;
    return STATUS_OK;
}
Status FftWorkBufferSize(const FftSpec*, std::int32_t* size) { *size = 0; return STATUS_OK; }
Status FftSpecFree(FftSpec* spec) { spec->specKind = 0; alignedFree(spec->memoryBlock); return STATUS_OK; }
Status FftForwardToPacked(const double*, double*, const FftSpec*, std::uint8_t*) { return STATUS_OK; }
Status FftForwardToPackedInPlace(double*, const FftSpec*, std::uint8_t*) { return STATUS_OK; }
Status FftInverseFromPackedInPlace(double*, const FftSpec*, std::uint8_t*) { return STATUS_OK; }
