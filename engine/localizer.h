// Where sound comes from: a steered-response-power map with phase-transform
// weighting (SRP-PHAT) per frame, its strongest peaks, and tracks over
// frames.
//
// A Localizer reads the frame spectra a Beamformer computes anyway
// (Beamformer::attach): each microphone's 2N-point spectrum, right after its
// forward transform. Every bin of the band is brought to unit magnitude (the
// phase transform); the power of a direction is then the sum over microphone
// pairs and bins of Re(Y_a conj(Y_b) e^{j w (t_a - t_b)}), t_m the travel
// time to microphone m from that direction, divided by pairs x bins: 1 when
// every pair is in phase at every bin, about 0 for uncorrelated noise.
//
// How a frame is computed. Pairs whose microphones are the same vector apart
// (every pair one spacing apart on a uniform line, say) hear the same lag
// from every far-field direction, so their cross spectra are summed first
// and treated as one. Each such group's lag function
// R(x) = sum_k Re(S_k e^{j w_k x}) is computed at lags h apart up to its
// largest possible lag (|x| <= baseline / c), h = 1 / (5 f_top), from a
// table of cosines and sines; between those samples an 8-tap windowed sinc
// interpolates (the band ends at f_top, so R is oversampled 2.5 times).
// The map sums, at every grid direction, each group's R at that direction's
// lag: read from a 32-times upsampled copy by linear interpolation, or
// interpolated directly where the grid is small (a line's); the configured
// tables decide which is cheaper. Peaks are local maxima of the map,
// strongest first, at least minSeparationDegrees apart, each refined off the
// grid by a few quadratic fits to the interpolated power around it. All
// tables are made at configure(); a frame allocates nothing and takes no
// lock.
//
// The grid follows what the array can tell apart (engine/direction_grid.h):
// a line scans 0 to 180 degrees from its axis (for a line along x: azimuth 0
// to 180 at elevation 0), a plane the hemisphere on its normal's side (for
// the x-y plane: elevations 0 to 90), a volume the whole sphere. In the near
// field the same directions hold a source at sourceDistance from
// microphone 0.
// Calls on one instance must not overlap; instances share nothing.
#pragma once

#include <cstdint>

#include "dsp/status.h"
#include "engine/buffers.h"
#include "engine/config.h"
#include "engine/direction_grid.h"
#include "engine/tracker.h"

namespace zkloc {
struct LocalizerKernels;
}

inline constexpr std::int32_t MAX_LOCALIZER_SOURCES = 4;

struct LocalizerSettings {
    std::int32_t maxSources = 1;  // peaks per frame, 1 .. MAX_LOCALIZER_SOURCES
    // Grid spacing, 0.1 to 45 degrees; 0: 1 degree on a line, 2 elsewhere.
    double gridStepDegrees = 0.0;
    double minFrequency = 200.0;         // Hz, above 0: the band the power sums over
    double maxFrequency = 8000.0;        // Hz; above half the sample rate means up to it
    double minSeparationDegrees = 20.0;  // 0 .. 180, between the peaks of one frame
    double minPeakRatio = 0.5;           // 0 .. 1: a further peak's power against the first's
    TrackerSettings tracker;
    bool operator==(const LocalizerSettings&) const = default;
};

struct LocalizerPeak {
    MicPosition unit;       // towards the source
    Direction direction;    // the same as azimuth and elevation (global axes)
    double power = 0.0;     // the normalised power there (1 at most)
    std::int32_t cell = 0;  // the grid point the peak was found at
};

class Localizer {
public:
    Localizer() noexcept = default;
    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    // Takes the array (numMics, frameLength, sampleRate, geometry, field and
    // sourceDistance of a beamformer's configuration; the rest is not read)
    // and the localizer's own settings, and makes every table. Out of range
    // (fewer than two microphones or all at one point, a band without a bin,
    // settings outside the ranges above): STATUS_SIZE_ERROR; a table that
    // cannot be had: STATUS_NO_MEMORY. Either way nothing changes. Success
    // forgets the tracks and the last frame.
    Status configure(const BeamformerConfig& array, const LocalizerSettings& settings) noexcept;
    // Gives back every table: unconfigured again.
    void release() noexcept;
    // Forgets the tracks, the peaks and the map.
    void reset() noexcept;

    bool configured() const noexcept { return t_.numMics > 0; }
    // Whether a beamformer of this configuration makes the spectra this
    // localizer was configured for (same array, rate and frame length).
    bool fits(const BeamformerConfig& config) const noexcept;
    const BeamformerConfig& array() const noexcept { return t_.array; }
    const LocalizerSettings& settings() const noexcept { return t_.settings; }

    // One frame: beginFrame(), addSpectrum() for every microphone (its
    // packed 2N-point spectrum, dsp/fft.h; only read), endFrame() with the
    // frame's activity decision. A frame whose spectra did not all arrive is
    // dropped: no map, no peaks, the tracks untouched. Each call allocates
    // nothing.
    void beginFrame() noexcept;
    void addSpectrum(std::int32_t mic, const double* packed) noexcept;
    void endFrame(bool active) noexcept;

    // After each frame: its peaks (strongest first; none in silence), the
    // tracks, the map over the grid.
    std::int32_t peakCount() const noexcept { return peakCount_; }
    const LocalizerPeak* peaks() const noexcept { return peaks_; }
    std::int32_t trackCount() const noexcept { return tracker_.count(); }
    const Track* tracks() const noexcept { return tracker_.tracks(); }
    const DirectionGrid& grid() const noexcept { return t_.grid; }
    // grid().size() values, the normalised power at each grid point.
    const float* map() const noexcept { return t_.map.data(); }
    // Frames computed, and whether the last was judged active.
    std::int64_t frames() const noexcept { return frames_; }
    bool frameActive() const noexcept { return active_; }

    // The band summed over (Hz, at the bins used) and its number of bins.
    double lowFrequency() const noexcept;
    double highFrequency() const noexcept;
    std::int32_t bins() const noexcept { return t_.bins; }
    // Pairs of microphones summed over, and the groups they make.
    std::int32_t pairCount() const noexcept { return t_.pairCount; }
    std::int32_t groupCount() const noexcept { return t_.groupCount; }

    // The last frame's normalised power towards any unit vector (0 before
    // the first frame).
    double powerAt(const MicPosition& unit) const noexcept;

    // For tests: run the frame on the plain loops even where the processor
    // has the AVX2 ones (each gives the other's results to float rounding).
    void usePlainLoops(bool plain) noexcept;

private:
    // One or more pairs whose microphones are the same vector apart.
    struct Group {
        std::int32_t firstPair = 0;  // into pairs
        std::int32_t pairs = 0;
        std::int32_t a = 0, b = 0;  // the pair whose delays stand for all of them
        // Far field: (p_a - p_b) / (c h), so that the lag towards u is
        // -baseline . u steps.
        MicPosition baseline;
        std::int32_t reach = 0;      // lag samples each side of lag 0
        std::int32_t fineStart = 0;  // the upsampled copy spans lags -fineStart .. fineStart
        std::size_t fineStride = 0;  // floats per phase row of the copy
        std::size_t sums = 0;        // lag 0 in sums
        std::size_t fine = 0;        // the upsampled copy in fine
    };

    // Everything configure() builds, built whole before it replaces the
    // tables in use.
    struct Tables {
        BeamformerConfig array;
        LocalizerSettings settings;
        AlignedArray<MicPosition> mics;  // every microphone's position
        DirectionGrid grid;
        std::int32_t numMics = 0;
        std::int32_t lowBin = 0;
        std::int32_t bins = 0;        // bins in the band
        std::int32_t paddedBins = 0;  // a multiple of LOCALIZER_LANES
        double lagStep = 0.0;         // h, seconds
        std::int32_t pairCount = 0;
        std::int32_t groupCount = 0;
        std::int32_t paddedCells = 0;
        bool upsampled = false;  // the map reads upsampled copies
        double normalisation = 0.0;

        AlignedArray<float> spectra;   // per microphone: re then im, paddedBins each
        AlignedArray<float> cross;     // one group's cross spectrum
        AlignedArray<float> lagTable;  // per lag step q: cos then sin rows
        AlignedArray<float> taps;      // (LOCALIZER_PHASES + 1) x LOCALIZER_TAPS
        AlignedArray<float> sums;      // every group's lag samples
        AlignedArray<float> fine;      // every group's upsampled copy
        AlignedArray<float> fineRows;  // one copy's rows while it is made
        AlignedArray<float> delays;    // per microphone and grid point, in lag steps
        AlignedArray<float> map;
        AlignedArray<std::int32_t> pairs;       // a, b per pair, grouped
        AlignedArray<std::int32_t> candidates;  // a frame's local maxima
        AlignedArray<Group> groups;
    };

    Status build(const BeamformerConfig& array, const LocalizerSettings& settings,
                 Tables& t) noexcept;
    double lagOf(const Group& g, const MicPosition& unit) const noexcept;
    void computeMap() noexcept;
    void findPeaks() noexcept;
    LocalizerPeak refine(std::int32_t cell) const noexcept;

    Tables t_;
    DirectionTracker tracker_;
    const zkloc::LocalizerKernels* kernels_ = nullptr;

    std::int32_t fed_ = 0;  // spectra of the frame so far
    std::int64_t frames_ = 0;
    bool active_ = false;
    bool computed_ = false;  // a frame has filled the lag samples
    LocalizerPeak peaks_[MAX_LOCALIZER_SOURCES];
    std::int32_t peakCount_ = 0;
};
