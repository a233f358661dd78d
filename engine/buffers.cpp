/*
 * Obtains, hands over and frees the memory and FFT specs behind the beamformer's buffers. Null
 * pointers mark an empty object: a move leaves null in its source, so the destructor there frees
 * nothing, and each release restores the nulls so that it can run again. A builder first drops
 * what the object held and, when a later step fails, gives back what it has obtained so far, which
 * leaves the object empty rather than half built.
 */
#include "engine/buffers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dsp/aligned.h"
#include "engine/geometry.h"

namespace {

std::size_t bytesOf(std::int32_t count) noexcept {
    return sizeof(double) * static_cast<std::size_t>(count);
}

double* zeroedSamples(std::int32_t count) noexcept {
    auto* p = static_cast<double*>(alignedAlloc(bytesOf(count)));
    if (p != nullptr) std::memset(p, 0, bytesOf(count));
    return p;
}

// An array of count zeroed buffers of length doubles; null when any part of
// it cannot be had (what was obtained is given back).
double** zeroedRows(std::int32_t count, std::int32_t length) noexcept {
    auto** rows = static_cast<double**>(std::calloc(static_cast<std::size_t>(count), sizeof(double*)));
    if (rows == nullptr) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        rows[i] = zeroedSamples(length);
        if (rows[i] == nullptr) {
            // Only the rows before the failed one exist: a failure at i = 2 frees rows 0 and 1,
            // then the pointer array.
            for (std::int32_t j = 0; j < i; ++j) alignedFree(rows[j]);
            std::free(rows);
            return nullptr;
        }
    }
    return rows;
}

// The count must be the one the rows were built with. The pointer is taken by reference so that it
// can be nulled here, which makes a second call do nothing.
void releaseRows(double**& rows, std::int32_t count) noexcept {
    if (rows == nullptr) return;
    for (std::int32_t i = 0; i < count; ++i) alignedFree(rows[i]);
    std::free(rows);
    rows = nullptr;
}

}  // namespace

SampleBuffer& SampleBuffer::operator=(SampleBuffer&& other) noexcept {
    if (this != &other) {
        // The old block must go before its pointer is overwritten, or it would leak; the
        // self-assignment test keeps this from freeing the very block being moved.
        release();
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

bool SampleBuffer::allocate(std::int32_t count) noexcept {
    release();
    data_ = zeroedSamples(count);
    return data_ != nullptr;
}

void SampleBuffer::release() noexcept {
    alignedFree(data_);
    data_ = nullptr;
}

Transform::Transform(Transform&& other) noexcept
    : spec_(std::exchange(other.spec_, nullptr)), work_(std::exchange(other.work_, nullptr)) {}

Transform& Transform::operator=(Transform&& other) noexcept {
    if (this != &other) {
        release();
        spec_ = std::exchange(other.spec_, nullptr);
        work_ = std::exchange(other.work_, nullptr);
    }
    return *this;
}

Status Transform::create(std::int32_t order) noexcept {
    release();
    FftSpec* spec = nullptr;
    const Status created = FftSpecCreate(&spec, order, FFT_SCALE_INVERSE, 0);
    if (created != STATUS_OK) return created;
    // The spec is stored before the size query so that release() can free it on either failure
    // below.
    spec_ = spec;
    std::int32_t bytes = 0;
    const Status sized = FftWorkBufferSize(spec_, &bytes);
    if (sized != STATUS_OK) {
        release();
        return sized;
    }
    // A spec that needs no work area leaves work_ null and still succeeds, so a null work() does
    // not mean an empty transform; spec() tells that.
    if (bytes > 0) {
        work_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
        if (work_ == nullptr) {
            release();
            return STATUS_NO_MEMORY;
        }
    }
    return STATUS_OK;
}

void Transform::release() noexcept {
    if (spec_ != nullptr) {
        const Status freed = FftSpecFree(spec_);
        // A spec this object created is always one FftSpecFree takes.
        if (freed != STATUS_OK) std::abort();
        spec_ = nullptr;
    }
    std::free(work_);
    work_ = nullptr;
}

std::int32_t frameTransformOrder(std::int32_t frameLength) noexcept {
    // log2 of 2N, with a margin against log10's rounding.
    return static_cast<std::int32_t>(std::log10(2.0 * frameLength) / std::log10(2.0) + 0.0001);
}

Status FrameBuffers::build(std::int32_t frameLength) noexcept {
    *this = FrameBuffers{};
    if (!output_.allocate(frameLength) || !scratch_.allocate(2 * frameLength))
        return STATUS_NO_MEMORY;
    const std::int32_t order = frameTransformOrder(frameLength);
    Status status = twoN_.create(order);
    // One order less halves the points: N = 256 gives order 9 for the 512-point transform and
    // order 8 for the 256-point one.
    if (status == STATUS_OK) status = oneN_.create(order - 1);
    if (status != STATUS_OK) {
        *this = FrameBuffers{};
        return status;
    }
    // Set last, so a failed build leaves the length at 0.
    length_ = frameLength;
    return STATUS_OK;
}

MicBuffers::MicBuffers(MicBuffers&& other) noexcept
    : count_(std::exchange(other.count_, 0)),
      frames_(std::exchange(other.frames_, nullptr)),
      filters_(std::exchange(other.filters_, nullptr)) {}

MicBuffers& MicBuffers::operator=(MicBuffers&& other) noexcept {
    if (this != &other) {
        release();
        count_ = std::exchange(other.count_, 0);
        frames_ = std::exchange(other.frames_, nullptr);
        filters_ = std::exchange(other.filters_, nullptr);
    }
    return *this;
}

Status MicBuffers::build(std::int32_t numMics, std::int32_t frameLength) noexcept {
    release();
    frames_ = zeroedRows(numMics, 2 * frameLength);
    filters_ = frames_ != nullptr ? zeroedRows(numMics, 2 * frameLength) : nullptr;
    if (filters_ == nullptr) {
        // count_ is still 0 here, so the count is passed explicitly; release() would free none of
        // the rows. When the frames themselves failed, the pointer is null and this does nothing.
        releaseRows(frames_, numMics);
        return STATUS_NO_MEMORY;
    }
    count_ = numMics;
    return STATUS_OK;
}

void MicBuffers::release() noexcept {
    releaseRows(frames_, count_);
    releaseRows(filters_, count_);
    // Cleared only after both calls above, which need it to reach every row.
    count_ = 0;
}

PositionBuffer::PositionBuffer(PositionBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)) {}

PositionBuffer& PositionBuffer::operator=(PositionBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

bool PositionBuffer::assign(const MicPosition* positions, std::int32_t count) noexcept {
    // The old copy is freed before the new one is read, so positions must not be this object's own
    // data().
    release();
    const std::size_t bytes = sizeof(MicPosition) * static_cast<std::size_t>(count);
    data_ = static_cast<MicPosition*>(std::malloc(bytes));
    if (data_ == nullptr) return false;
    std::memcpy(static_cast<void*>(data_), positions, bytes);
    return true;
}

void PositionBuffer::release() noexcept {
    std::free(data_);
    data_ = nullptr;
}
