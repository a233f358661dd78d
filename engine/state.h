// The beamformer instance's own fields, as the engine sees them.
//
// The effect class derives from the host-visible base first and from this
// record second, so these fields follow the base fields in the object. The
// engine works on this record only and knows nothing of the host interface.
#pragma once

#include <cstdint>

struct FftSpec;

inline constexpr double SPEED_OF_SOUND = 343.7;          // m/s
inline constexpr double PI = 3.141592653589793;
inline constexpr int DOA_SOURCES = 4;                    // DOA table columns per frame
inline constexpr int MIN_FFT_LENGTH = 16;
inline constexpr int MAX_FFT_LENGTH = 8192;
inline constexpr int MIN_MICS = 1;
inline constexpr int MAX_MICS = 500;

struct InstanceState {
    std::int32_t blockSize = 0;
    std::int32_t sampleRate = 0;
    std::int32_t numMics = 0;
    std::int32_t fftLength = 0;
    std::uint8_t inputStructure = 0;
    std::uint8_t userDoaEnabled = 0;
    double micDistance = 0;
    double spacingLimit = 0;
    double currentDoa = 0;
    double userDoa = 0;
    double deltaDoa = 0;
    double powerRatioFloor = 0;
    double snrFloorDb = 0;
    std::int32_t amplitudeProfile = 0;
    std::int32_t fieldModel = 0;
    std::int32_t blockPos = 0;
    std::int32_t frameFill = 0;
    double reservedLevel = 0;
    double sourceDistance = 0;
    double snrDb = 0;
    double signalPower = 0;
    double noisePower = 0;
    double** frameBuffers = nullptr;
    double* outputBuffer = nullptr;
    double** micSpectra = nullptr;
    double* scratch = nullptr;
    double** steeringFilters = nullptr;
    std::int32_t framesPerBlock = 0;
    std::int32_t frameIndex = 0;
    std::int32_t currentSource = 0;
    std::uint8_t doaInputPresent = 0;
    std::int32_t doaPinIndex = 0;
    FftSpec* fftSpec2N = nullptr;
    FftSpec* fftSpecN = nullptr;
    std::uint8_t* fftWork2N = nullptr;
    std::uint8_t* fftWorkN = nullptr;
    double floorSmoothing = 0;
    double activityThreshold = 0;
    double energyFloor = 0;
    double energyFloorMin = 0;
    std::uint8_t speechActive = 0;
    double fullScale = 0;
    std::uint8_t nearFieldControlOn = 0;
    std::uint8_t userDoaControlOn = 0;
    std::int32_t optionFarField = 0;
    std::int32_t optionNearField = 0;
    std::int32_t optionConstantAmplitude = 0;
    std::int32_t optionSincProfile = 0;

    // The running sum of squares over microphone 0's first N frame samples,
    // which the activity decision's energy starts with. After a frame step
    // those samples are the frame's second half, which that step has just
    // squared and summed, so it keeps the sum for the next one. Anything else
    // that writes the frame buffers (a restart, new buffers) clears
    // `lowerFrameEnergyKnown`, and the next frame step sums them afresh.
    double lowerFrameEnergy = 0;
    std::uint8_t lowerFrameEnergyKnown = 0;
};
