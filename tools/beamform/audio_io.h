// Multichannel audio in (anything libsndfile reads: WAV, FLAC, AIFF, ...) and
// WAV out, with samples as doubles where 1.0 is digital full scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

struct sf_private_tag;

namespace beamform {

enum class SampleFormat { Pcm16, Pcm24, Pcm32, Float, Double };

const char* sampleFormatName(SampleFormat f);
// "pcm16", "pcm24", "pcm32", "float", "double"; throws UserError otherwise.
SampleFormat parseSampleFormat(const std::string& name);

class AudioReader {
public:
    // Throws UserError for a missing or unreadable file.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    std::int64_t frames() const { return frames_; }
    // The closest WAV sample format to the file's own.
    SampleFormat nativeFormat() const { return native_; }
    const std::string& path() const { return path_; }

    // Reads up to n frames, interleaved; returns the frames read (0 at the end).
    // Throws UserError on a read error.
    std::size_t read(double* interleaved, std::size_t n);

private:
    std::string path_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    int sampleRate_ = 0;
    std::int64_t frames_ = 0;
    SampleFormat native_ = SampleFormat::Float;
};

// A WAV file written through an OutputFile; nothing appears at the target
// until commit().
class WavWriter {
public:
    WavWriter(const std::string& path, int channels, int sampleRate, SampleFormat format);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Interleaved frames; integer formats clip at full scale.
    void write(const double* interleaved, std::size_t frames);
    void commit();
    std::size_t clippedSamples() const { return clipped_; }

private:
    std::unique_ptr<OutputFile> out_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    bool integer_ = false;
    std::size_t clipped_ = 0;
};

// Writes a whole multichannel signal (channels[i] = channel i) at once.
void writeWav(const std::string& path, const std::vector<std::vector<double>>& channels,
              int sampleRate, SampleFormat format);

}  // namespace beamform
