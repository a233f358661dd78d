// A beamformer of its own for the frame and activity tests: configured and
// steered the way a front end starts one, plus the blocks a front end hands
// it (one channel pointer per microphone, or every channel in one buffer)
// and a reproducible input.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/fft.h"
#include "engine/beamformer.h"
#include "engine/buffers.h"

namespace frametest {

struct Settings {
    std::int32_t numMics = 4;
    std::int32_t fftLength = 16;
    std::int32_t blockSize = 16;
    std::int32_t sampleRate = 16000;
    double micDistance = 0.01;
    double deltaDoa = 1.0;
    std::int32_t amplitudeProfile = 1;  // 1: sinc
    std::int32_t fieldModel = 0;        // 1: near field
    double sourceDistance = 1.0;
    bool serial = false;  // every microphone's block in one buffer, one after another
    double fullScale = 1024.0;
    double powerRatioFloor = 3.0517578125e-05;

    BeamformerConfig config() const {
        BeamformerConfig c;
        c.numMics = numMics;
        c.frameLength = fftLength;
        c.sampleRate = sampleRate;
        c.micSpacing = micDistance;
        c.deltaDoa = deltaDoa;
        c.field = fieldModel == 1 ? FieldModel::Near : FieldModel::Far;
        c.sourceDistance = sourceDistance;
        c.profile = amplitudeProfile == 1 ? AmplitudeProfile::Sinc : AmplitudeProfile::Constant;
        c.scale.fullScale = fullScale;
        c.scale.powerRatioFloor = powerRatioFloor;
        return c;
    }
};

// One block as a front end delivers it: a channel pointer per microphone
// (parallel: a buffer each; serial: offsets i x blockSize into one buffer),
// the direction table and the output. Every buffer is exactly its size, so
// a read or write past it shows under the address sanitizer.
class Block {
public:
    Block(std::int32_t numMics, std::int32_t blockSize, bool serial)
        : numMics_(numMics), blockSize_(blockSize > 0 ? blockSize : 0), serial_(serial) {
        const std::size_t len = static_cast<std::size_t>(blockSize_);
        const std::size_t mics = static_cast<std::size_t>(numMics);
        if (serial) {
            data_.assign(1, std::vector<double>(mics * len));
            for (std::size_t i = 0; i < mics; ++i) channels_.push_back(data_[0].data() + i * len);
        } else {
            data_.assign(mics, std::vector<double>(len));
            for (auto& d : data_) channels_.push_back(d.data());
        }
        output_.assign(len, 0.0);
        out_ = output_.data();
    }
    // The channel table points into this block's own storage.
    Block(Block&&) = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::int32_t length() const { return blockSize_; }
    std::int32_t mics() const { return numMics_; }

    // Microphone i's samples (writable even while its channel is dropped).
    double* mic(std::int32_t i) {
        const std::size_t len = static_cast<std::size_t>(blockSize_);
        return serial_ ? data_[0].data() + static_cast<std::size_t>(i) * len
                       : data_[static_cast<std::size_t>(i)].data();
    }
    // Copies the table, into storage of exactly its size.
    void setDoa(const std::vector<double>& table) {
        doa_ = table;
        hasDoa_ = !doa_.empty();
    }
    void clearDoa() { hasDoa_ = false; }
    // The table's storage, to change in place (null: none set).
    double* doa() { return hasDoa_ ? doa_.data() : nullptr; }
    // Microphone i delivers nothing for this block.
    void silence(std::int32_t i) { channels_[static_cast<std::size_t>(i)] = nullptr; }
    // The block carries no channel array at all.
    void dropChannels() { dropped_ = true; }

    std::vector<double>& output() { return output_; }
    // Where the output goes instead (null: nowhere).
    void setOutput(double* out) { out_ = out; }

    BeamformerBlock view(std::int32_t source) const {
        BeamformerBlock b;
        b.channels = dropped_ ? nullptr : channels_.data();
        b.length = blockSize_;
        b.table.degrees = hasDoa_ ? doa_.data() : nullptr;
        b.table.source = source;
        return b;
    }
    double* out() const { return out_; }

private:
    std::int32_t numMics_;
    std::int32_t blockSize_;
    bool serial_;
    std::vector<std::vector<double>> data_;
    std::vector<const double*> channels_;
    bool dropped_ = false;
    std::vector<double> doa_;
    bool hasDoa_ = false;
    std::vector<double> output_;
    double* out_ = nullptr;
};

// A beamformer configured for the settings, following the direction table,
// steered to broadside; blocks of blockSize samples through the table column
// `source`.
class Engine {
public:
    explicit Engine(const Settings& settings)
        : blockSize(settings.blockSize), serial(settings.serial), settings_(settings) {
        EXPECT_EQ(bf.configure(settings.config()), STATUS_OK);
        bf.setDirectionSource(DirectionSource::Table);
        bf.steer(0.0);
        EXPECT_EQ(taps_.create(frameTransformOrder(settings.fftLength)), STATUS_OK);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Settings& settings() const { return settings_; }
    std::int32_t n() const { return bf.config().frameLength; }
    std::int32_t mics() const { return bf.config().numMics; }
    // Rows of the direction table of one of this engine's blocks.
    std::int32_t rows() const { return bf.framesPerBlock(blockSize); }
    Block block() const { return Block(mics(), blockSize, serial); }

    void process(const Block& block) { bf.process(block.view(source), block.out()); }

    // The 2N-sample filter sequences in force: the stored spectra brought
    // back to the time domain (overwrites `taps`, M x 2N).
    void filterTaps(std::vector<double>& taps) const {
        const std::size_t len = 2 * static_cast<std::size_t>(n());
        taps.resize(len * static_cast<std::size_t>(mics()));
        for (std::int32_t i = 0; i < mics(); ++i) {
            double* t = taps.data() + len * static_cast<std::size_t>(i);
            std::memcpy(t, bf.filter(i), len * sizeof(double));
            EXPECT_EQ(FftInverseFromPackedInPlace(t, taps_.spec(), taps_.work()), STATUS_OK);
        }
    }

    std::vector<double> filterCopy() const {
        const std::size_t len = 2 * static_cast<std::size_t>(n());
        std::vector<double> all(len * static_cast<std::size_t>(mics()));
        for (std::int32_t i = 0; i < mics(); ++i)
            std::memcpy(all.data() + len * static_cast<std::size_t>(i), bf.filter(i),
                        len * sizeof(double));
        return all;
    }

    // Every microphone's frame buffer (2N each), one after another.
    std::vector<double> frameCopy() const {
        const std::size_t len = 2 * static_cast<std::size_t>(n());
        std::vector<double> all(len * static_cast<std::size_t>(mics()));
        for (std::int32_t i = 0; i < mics(); ++i)
            std::memcpy(all.data() + len * static_cast<std::size_t>(i), bf.frame(i),
                        len * sizeof(double));
        return all;
    }

    std::vector<double> outputCopy() const {
        return std::vector<double>(bf.output(), bf.output() + n());
    }

    Beamformer bf;
    std::int32_t blockSize;
    bool serial;
    std::int32_t source = 1;

private:
    Settings settings_;
    Transform taps_;  // the test's own, so that reading filters leaves the engine's alone
};

// A reproducible sample stream: uniform in [-1, 1), a pure function of
// (seed, microphone, time), so no test has to keep long inputs around.
inline std::uint64_t mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
inline double noiseSample(std::uint64_t seed, std::int64_t mic, std::int64_t t) {
    const std::uint64_t h = mix(seed ^ mix(static_cast<std::uint64_t>(mic) * 0x100000001B3ull ^
                                           mix(static_cast<std::uint64_t>(t))));
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

}  // namespace frametest
