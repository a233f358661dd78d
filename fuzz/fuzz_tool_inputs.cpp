// bytes -> the tool's input parsers: the DOA track text in its three column
// layouts, the geometry file and the audio reader (a file of the bytes, read
// to its end in blocks). A malformed input
// must end in the tool's one kind of user-facing error, never in a crash, a
// hang or any other exception.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "array_geometry.h"
#include "audio_io.h"
#include "doa_track.h"
#include "errors.h"

namespace {

void track(const std::uint8_t* data, std::size_t size, beamform::TrackColumns columns) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const bool linear = columns == beamform::TrackColumns::LinearDoa;
    try {
        const beamform::DoaTrack t = beamform::parseDoaTrack(in, "fuzz.txt", columns);
        // What was accepted holds what the format promises.
        if (t.sources < 1 || t.sources > 4 || t.times.size() != t.rows.size() ||
            t.elevations.size() != t.rows.size() || t.times.empty())
            std::abort();
        for (std::size_t k = 0; k < t.rows.size(); ++k) {
            if (k > 0 && !(t.times[k] > t.times[k - 1])) std::abort();
            for (int s = 0; s < t.sources; ++s) {
                const double v = t.rows[k][static_cast<std::size_t>(s)];
                const double e = t.elevations[k][static_cast<std::size_t>(s)];
                if (!(linear ? v >= -90.0 && v <= 90.0 : v >= 0.0 && v <= 360.0)) std::abort();
                if (!(e >= -90.0 && e <= 90.0)) std::abort();
            }
        }
        t.at(t.times.back() + 1.0);
        t.at(-1.0);
    } catch (const beamform::UserError&) {
    }
}

void geometry(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const beamform::ArrayGeometry g = beamform::parseGeometry(in, "fuzz.txt");
        if (g.count() < 1 || g.count() > beamform::kMaxGeometryMics) std::abort();
        for (std::size_t i = 0; i < g.positions.size(); ++i)
            for (std::size_t j = i + 1; j < g.positions.size(); ++j)
                if (g.positions[i] == g.positions[j]) std::abort();
        if (!(g.closestPair() >= 0.0 && g.aperture() >= g.closestPair())) std::abort();
        (void)g.describe();
    } catch (const beamform::UserError&) {
    }
}

void audio(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/fuzz-audio-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        try {
            beamform::AudioReader reader(path);
            // A header may announce up to 500 channels; blocks of 64 frames
            // keep the buffer small whatever it says.
            std::vector<double> block(static_cast<std::size_t>(reader.channels()) * 64);
            std::size_t total = 0;
            for (std::size_t got; (got = reader.read(block.data(), 64)) > 0;) {
                total += got;
                if (total > (std::size_t{1} << 22)) break;  // a long file of noise: enough
            }
        } catch (const beamform::UserError&) {
        }
    }
    unlink(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the parser: odd for audio; else its next two bits
    // pick the track layout or the geometry file.
    if (data[0] & 1) {
        audio(data + 1, size - 1);
        return 0;
    }
    switch ((data[0] >> 1) & 3) {
        case 0: track(data + 1, size - 1, beamform::TrackColumns::LinearDoa); break;
        case 1: track(data + 1, size - 1, beamform::TrackColumns::Azimuth); break;
        case 2: track(data + 1, size - 1, beamform::TrackColumns::AzimuthElevation); break;
        default: geometry(data + 1, size - 1); break;
    }
    return 0;
}
