// Multichannel audio in (anything libsndfile reads: WAV, FLAC, AIFF, ...) and
// out in the container the output's name asks for, with samples as doubles
// where 1.0 is digital full scale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"

struct sf_private_tag;

namespace beamform {

enum class SampleFormat { Pcm16, Pcm24, Pcm32, Float, Double };

const char* sampleFormatName(SampleFormat f);
// "pcm16", "pcm24", "pcm32", "float", "double"; throws UserError otherwise.
SampleFormat parseSampleFormat(const std::string& name);

// Containers an output can be written in. WAV, W64, RF64, AIFF and CAF
// need to seek back to their header and so cannot go to a pipe; FLAC, OGG
// (Vorbis) and AU stream.
enum class AudioContainer { Wav, W64, Rf64, Flac, Aiff, Caf, Ogg, Au };

const char* containerName(AudioContainer c);  // "WAV", "FLAC", ...
bool containerStreams(AudioContainer c);
// The --type names this build of libsndfile writes, as "wav, w64, ...".
std::string audioTypeList();
// The container of an output: `type` (a --type name) when given, else the
// extension of the name, else WAV (as for "-"). Throws UserError naming what
// is supported for an unknown type or extension, and when the two disagree.
AudioContainer audioContainerFor(const std::string& path, const std::string& type);

struct AudioFormat {
    AudioContainer container = AudioContainer::Wav;
    SampleFormat sample = SampleFormat::Float;  // unused for OGG (Vorbis)
};

// The container as above and the sample format: `asked` (--format), which
// must be one the container holds (UserError naming those it does), or else
// the input's own, or the nearest below it that the container holds.
AudioFormat outputAudioFormat(const std::string& path, const std::string& type,
                              std::optional<SampleFormat> asked, SampleFormat native);

class AudioReader {
public:
    // "-" reads standard input. Throws UserError for a missing or unreadable
    // file, and for a container that libsndfile cannot read from a pipe.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    // As libsndfile reports it; a huge count when the length is not known.
    std::int64_t frames() const { return frames_; }
    // The closest of the output sample formats to the file's own.
    SampleFormat nativeFormat() const { return native_; }
    const std::string& path() const { return path_; }
    // "standard input" for "-", else the path.
    std::string name() const;

    // Reads up to n frames, interleaved; returns the frames read (0 at the end).
    // Throws UserError on a read error.
    std::size_t read(double* interleaved, std::size_t n);

    // Once read to the end: "NAME declares D frames, R were read" when the
    // file held fewer frames than its header announced, else empty.
    std::string shortfall() const;

private:
    void open();  // the rest of the constructor, once the file is open

    std::string path_;
    int fd_ = -1;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    int sampleRate_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t declared_ = -1;  // from the header; -1 when not known
    std::int64_t read_ = 0;
    SampleFormat native_ = SampleFormat::Float;
};

// An audio file written through an OutputFile; nothing appears at the target
// until commit().
class AudioWriter {
public:
    // expectedFrames: the length when it is known, else negative. A WAV that
    // could pass 4 GiB (the limit of its 32-bit sizes) is opened as RF64,
    // which libsndfile turns back into a plain WAV on closing if it stayed
    // below; one known to fit is a plain WAV from the start. Throws
    // UserError, before opening the target, for a container that cannot go
    // to the pipe or FIFO named.
    AudioWriter(const std::string& path, const AudioFormat& format, int channels, int sampleRate,
                std::int64_t expectedFrames = -1);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved frames; integer formats clip at full scale.
    void write(const double* interleaved, std::size_t frames);
    void commit();
    std::size_t clippedSamples() const { return clipped_; }
    // After commit(): the WAV passed 4 GiB and stayed RF64.
    bool becameRf64() const { return becameRf64_; }

private:
    std::unique_ptr<OutputFile> out_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 0;
    bool integer_ = false;
    bool mayBecomeRf64_ = false;
    bool becameRf64_ = false;
    std::int64_t bytesPerFrame_ = 0;
    std::int64_t written_ = 0;
    std::size_t clipped_ = 0;
};

// Writes a whole multichannel signal (channels[i] = channel i) at once as WAV.
void writeWav(const std::string& path, const std::vector<std::vector<double>>& channels,
              int sampleRate, SampleFormat format);

}  // namespace beamform
