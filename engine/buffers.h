// The memory a beamformer computes in, as owning values: each is built whole
// into a fresh object (or not at all) and then moved into place, so a
// reconfiguration that runs out of memory leaves the old buffers untouched.
// Nothing here throws; the module that hosts the engine is built without
// exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/aligned.h"
#include "dsp/fft.h"

// A zeroed, 64-byte aligned block of doubles that frees itself.
class SampleBuffer {
public:
    SampleBuffer() noexcept = default;
    ~SampleBuffer() { release(); }
    SampleBuffer(SampleBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    SampleBuffer& operator=(SampleBuffer&& other) noexcept;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // False when the memory cannot be had; the buffer is then empty.
    bool allocate(std::int32_t count) noexcept;
    double* data() const noexcept { return data_; }

private:
    void release() noexcept;
    double* data_ = nullptr;
};

// A zeroed, 64-byte aligned array of plain values that frees itself.
template <typename T>
class AlignedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    AlignedArray() noexcept = default;
    ~AlignedArray() { alignedFree(data_); }
    AlignedArray(AlignedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedArray& operator=(AlignedArray&& other) noexcept {
        if (this != &other) {
            alignedFree(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;

    // False when the memory cannot be had (or the count overflows); the
    // array is then empty. A count of 0 gives an empty array and true.
    bool allocate(std::size_t count) noexcept {
        alignedFree(data_);
        data_ = nullptr;
        size_ = 0;
        if (count == 0) return true;
        if (count > SIZE_MAX / sizeof(T)) return false;
        data_ = static_cast<T*>(alignedAlloc(count * sizeof(T)));
        if (data_ == nullptr) return false;
        std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
        size_ = count;
        return true;
    }
    T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// A real-FFT spec of one order with the work area it asks for.
class Transform {
public:
    Transform() noexcept = default;
    ~Transform() { release(); }
    Transform(Transform&& other) noexcept;
    Transform& operator=(Transform&& other) noexcept;
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    // The spec's status when it cannot be created, STATUS_NO_MEMORY when its
    // work area cannot be had; the transform is then empty.
    Status create(std::int32_t order) noexcept;
    const FftSpec* spec() const noexcept { return spec_; }
    std::uint8_t* work() const noexcept { return work_; }

private:
    void release() noexcept;
    FftSpec* spec_ = nullptr;
    std::uint8_t* work_ = nullptr;
};

// Everything sized by the frame length N alone: the output of the last frame
// (N), a scratch spectrum (2N), the 2N-point transform of the frames and the
// N-point transform of the filter design.
class FrameBuffers {
public:
    Status build(std::int32_t frameLength) noexcept;

    std::int32_t length() const noexcept { return length_; }
    double* output() const noexcept { return output_.data(); }
    double* scratch() const noexcept { return scratch_.data(); }
    const Transform& frameTransform() const noexcept { return twoN_; }
    const Transform& designTransform() const noexcept { return oneN_; }

private:
    std::int32_t length_ = 0;
    SampleBuffer output_;
    SampleBuffer scratch_;
    Transform twoN_;
    Transform oneN_;
};

// One zeroed buffer of 2N doubles per microphone for its frames, and one for
// its filter.
class MicBuffers {
public:
    MicBuffers() noexcept = default;
    ~MicBuffers() { release(); }
    MicBuffers(MicBuffers&& other) noexcept;
    MicBuffers& operator=(MicBuffers&& other) noexcept;
    MicBuffers(const MicBuffers&) = delete;
    MicBuffers& operator=(const MicBuffers&) = delete;

    Status build(std::int32_t numMics, std::int32_t frameLength) noexcept;

    std::int32_t count() const noexcept { return count_; }
    double* frame(std::int32_t mic) const noexcept { return frames_[mic]; }
    double* filter(std::int32_t mic) const noexcept { return filters_[mic]; }
    double* const* frames() const noexcept { return frames_; }
    double* const* filters() const noexcept { return filters_; }

private:
    void release() noexcept;
    std::int32_t count_ = 0;
    double** frames_ = nullptr;
    double** filters_ = nullptr;
};

struct MicPosition;

// A copy of the microphone positions of a configuration.
class PositionBuffer {
public:
    PositionBuffer() noexcept = default;
    ~PositionBuffer() { release(); }
    PositionBuffer(PositionBuffer&& other) noexcept;
    PositionBuffer& operator=(PositionBuffer&& other) noexcept;
    PositionBuffer(const PositionBuffer&) = delete;
    PositionBuffer& operator=(const PositionBuffer&) = delete;

    // Copies count positions; false when the memory cannot be had.
    bool assign(const MicPosition* positions, std::int32_t count) noexcept;
    const MicPosition* data() const noexcept { return data_; }

private:
    void release() noexcept;
    MicPosition* data_ = nullptr;
};

// The order of the transform of 2N points.
std::int32_t frameTransformOrder(std::int32_t frameLength) noexcept;
