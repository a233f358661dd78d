// An engine instance of its own for the frame and activity tests: the
// instance record with every buffer and transform it needs, set up the way
// the effect's construction does, plus pin arrays and a reproducible input.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "engine/engine.h"

namespace frametest {

struct Settings {
    std::int32_t numMics = 4;
    std::int32_t fftLength = 16;
    std::int32_t blockSize = 16;
    std::int32_t sampleRate = 16000;
    double micDistance = 0.01;
    double deltaDoa = 1.0;
    std::int32_t amplitudeProfile = 1;
    std::int32_t fieldModel = 0;
    double sourceDistance = 1.0;
    std::uint8_t inputStructure = 0;
    double fullScale = 1024.0;
    double powerRatioFloor = 3.0517578125e-05;
};

inline int orderOf(std::int32_t length) {
    int order = 0;
    while ((1 << order) < length) ++order;
    return order;
}

// Owns an InstanceState and everything it points at.
class Engine {
public:
    explicit Engine(const Settings& settings) {
        InstanceState& st = s;
        st.blockSize = settings.blockSize;
        st.sampleRate = settings.sampleRate;
        st.numMics = settings.numMics;
        st.fftLength = settings.fftLength;
        st.inputStructure = settings.inputStructure;
        st.userDoaEnabled = 0;
        st.micDistance = settings.micDistance;
        st.spacingLimit = 687.4 / settings.sampleRate;
        st.deltaDoa = settings.deltaDoa;
        st.powerRatioFloor = settings.powerRatioFloor;
        st.snrFloorDb = 10.0 * std::log10(settings.powerRatioFloor);
        st.amplitudeProfile = settings.amplitudeProfile;
        st.fieldModel = settings.fieldModel;
        st.sourceDistance = settings.sourceDistance;
        st.framesPerBlock = settings.blockSize / settings.fftLength;
        st.currentSource = 1;
        st.doaInputPresent = 1;
        st.doaPinIndex = settings.inputStructure == 1 ? 1 : settings.numMics;
        st.floorSmoothing = 0.75;
        st.activityThreshold = 4.0;
        st.fullScale = settings.fullScale;
        restartEstimates(st);

        const std::int32_t n = settings.fftLength;
        st.outputBuffer = samples(n);
        st.scratch = samples(2 * n);
        st.frameBuffers = array(settings.numMics, 2 * n);
        st.micSpectra = array(settings.numMics, 2 * n);
        st.steeringFilters = array(settings.numMics, 2 * n);
        const int order = orderOf(2 * n);
        EXPECT_EQ(FftSpecCreate(&st.fftSpec2N, order, FFT_SCALE_INVERSE, 0), STATUS_OK);
        EXPECT_EQ(FftSpecCreate(&st.fftSpecN, order - 1, FFT_SCALE_INVERSE, 0), STATUS_OK);
        st.fftWork2N = work(st.fftSpec2N);
        st.fftWorkN = work(st.fftSpecN);
        designSteeringFilters(st, st.currentDoa);
    }
    ~Engine() {
        for (void* p : owned_) alignedFree(p);
        FftSpecFree(s.fftSpec2N);
        FftSpecFree(s.fftSpecN);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::int32_t n() const { return s.fftLength; }
    std::int32_t mics() const { return s.numMics; }

    // The 2N-sample filter sequences in force: the stored spectra brought
    // back to the time domain (overwrites `taps`, M x 2N).
    void filterTaps(std::vector<double>& taps) const {
        const std::size_t len = 2 * static_cast<std::size_t>(s.fftLength);
        taps.resize(len * static_cast<std::size_t>(s.numMics));
        for (std::int32_t i = 0; i < s.numMics; ++i) {
            double* t = taps.data() + len * static_cast<std::size_t>(i);
            std::memcpy(t, s.steeringFilters[i], len * sizeof(double));
            FftInverseFromPackedInPlace(t, s.fftSpec2N, s.fftWork2N);
        }
    }

    std::vector<double> filterCopy() const {
        const std::size_t len = 2 * static_cast<std::size_t>(s.fftLength);
        std::vector<double> all(len * static_cast<std::size_t>(s.numMics));
        for (std::int32_t i = 0; i < s.numMics; ++i)
            std::memcpy(all.data() + len * static_cast<std::size_t>(i), s.steeringFilters[i],
                        len * sizeof(double));
        return all;
    }

    InstanceState s;

private:
    double* samples(std::int32_t count) {
        auto* p =
            static_cast<double*>(alignedAlloc(sizeof(double) * static_cast<std::size_t>(count)));
        std::memset(p, 0, sizeof(double) * static_cast<std::size_t>(count));
        owned_.push_back(p);
        return p;
    }
    double** array(std::int32_t count, std::int32_t length) {
        auto** a =
            static_cast<double**>(alignedAlloc(sizeof(double*) * static_cast<std::size_t>(count)));
        owned_.push_back(a);
        for (std::int32_t i = 0; i < count; ++i) a[i] = samples(length);
        return a;
    }
    std::uint8_t* work(const FftSpec* spec) {
        std::int32_t bytes = 0;
        FftWorkBufferSize(spec, &bytes);
        if (bytes <= 0) return nullptr;
        auto* p = static_cast<std::uint8_t*>(alignedAlloc(static_cast<std::size_t>(bytes)));
        owned_.push_back(p);
        return p;
    }
    std::vector<void*> owned_;
};

// The host's pin arrays for one Process call: input pins in the engine's
// layout for the structure, the DOA pin, and output pin 0.
class Pins {
public:
    Pins(std::int32_t numMics, std::int32_t blockSize, bool serial)
        : numMics_(numMics), blockSize_(blockSize), serial_(serial) {
        const std::int32_t micPins = serial ? 1 : numMics;
        const std::int32_t perPin = serial ? numMics * blockSize : blockSize;
        data_.assign(static_cast<std::size_t>(micPins),
                     std::vector<double>(static_cast<std::size_t>(perPin > 0 ? perPin : 0)));
        records_.resize(static_cast<std::size_t>(micPins) + 1);
        inputs_.resize(static_cast<std::size_t>(micPins) + 1);
        for (std::int32_t p = 0; p < micPins; ++p) {
            records_[static_cast<std::size_t>(p)].samples =
                data_[static_cast<std::size_t>(p)].data();
            inputs_[static_cast<std::size_t>(p)] = &records_[static_cast<std::size_t>(p)];
        }
        inputs_.back() = &records_.back();
        records_.back().samples = nullptr;  // no DOA table until one is set
        output_.assign(static_cast<std::size_t>(blockSize > 0 ? blockSize : 0), 0.0);
        outRecord_.samples = output_.data();
        outputs_[0] = &outRecord_;
    }

    double* mic(std::int32_t i) {
        return serial_ ? data_[0].data() +
                             static_cast<std::size_t>(i) * static_cast<std::size_t>(blockSize_)
                       : data_[static_cast<std::size_t>(i)].data();
    }
    // Copies the table (the pin's storage is exactly its size, so a read past
    // it shows under the address sanitizer).
    void setDoa(const std::vector<double>& table) {
        doa_ = table;
        records_.back().samples = doa_.empty() ? nullptr : doa_.data();
    }
    void clearDoa() { records_.back().samples = nullptr; }
    EnginePin& record(std::int32_t pin) { return records_[static_cast<std::size_t>(pin)]; }
    void nullEntry(std::int32_t pin) { inputs_[static_cast<std::size_t>(pin)] = nullptr; }
    std::vector<double>& output() { return output_; }
    EnginePin& outputRecord() { return outRecord_; }
    void nullOutputEntry() { outputs_[0] = nullptr; }

    EnginePin* const* inputs() const { return inputs_.data(); }
    EnginePin* const* outputs() const { return outputs_; }

private:
    std::int32_t numMics_;
    std::int32_t blockSize_;
    bool serial_;
    std::vector<std::vector<double>> data_;
    std::vector<double> doa_;
    std::vector<EnginePin> records_;
    std::vector<EnginePin*> inputs_;
    std::vector<double> output_;
    EnginePin outRecord_{};
    EnginePin* outputs_[1] = {nullptr};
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
