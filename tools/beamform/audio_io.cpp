#include "audio_io.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "errors.h"

namespace beamform {

const char* sampleFormatName(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm16:
            return "pcm16";
        case SampleFormat::Pcm24:
            return "pcm24";
        case SampleFormat::Pcm32:
            return "pcm32";
        case SampleFormat::Float:
            return "float";
        case SampleFormat::Double:
            return "double";
    }
    return "?";
}

SampleFormat parseSampleFormat(const std::string& name) {
    for (SampleFormat f : {SampleFormat::Pcm16, SampleFormat::Pcm24, SampleFormat::Pcm32,
                           SampleFormat::Float, SampleFormat::Double})
        if (name == sampleFormatName(f)) return f;
    throw UserError("--format " + name + ": expected pcm16, pcm24, pcm32, float or double");
}

namespace {

int sndfileSubtype(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::Pcm24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::Pcm32:
            return SF_FORMAT_PCM_32;
        case SampleFormat::Float:
            return SF_FORMAT_FLOAT;
        case SampleFormat::Double:
            return SF_FORMAT_DOUBLE;
    }
    return SF_FORMAT_FLOAT;
}

SampleFormat formatFromSubtype(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return SampleFormat::Pcm16;
        case SF_FORMAT_PCM_24:
            return SampleFormat::Pcm24;
        case SF_FORMAT_PCM_32:
            return SampleFormat::Pcm32;
        case SF_FORMAT_DOUBLE:
            return SampleFormat::Double;
        default:
            return SampleFormat::Float;
    }
}

}  // namespace

AudioReader::AudioReader(const std::string& path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw UserError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw UserError("cannot read " + path + ": it is a directory");
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_) {
        std::string why = sf_strerror(nullptr);
        // libsndfile's text may span lines; keep the first.
        why = why.substr(0, why.find('\n'));
        throw UserError("cannot read " + path + " as audio: " + why);
    }
    channels_ = info.channels;
    sampleRate_ = info.samplerate;
    frames_ = info.frames;
    native_ = formatFromSubtype(info.format & SF_FORMAT_SUBMASK);
    if (channels_ < 1 || channels_ > 500) {
        sf_close(file_);
        file_ = nullptr;
        throw UserError(path + ": " + std::to_string(channels_) +
                        " channels; beamform takes 1 to 500 (one channel per microphone)");
    }
    if (sampleRate_ <= 0) {
        sf_close(file_);
        file_ = nullptr;
        throw UserError(path + ": sample rate " + std::to_string(sampleRate_) +
                        " Hz is not usable");
    }
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

std::size_t AudioReader::read(double* interleaved, std::size_t n) {
    const sf_count_t got = sf_readf_double(file_, interleaved, static_cast<sf_count_t>(n));
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
        throw UserError("cannot read " + path_ + ": " + sf_strerror(file_));
    return static_cast<std::size_t>(got);
}

WavWriter::WavWriter(const std::string& path, int channels, int sampleRate, SampleFormat format)
    : out_(std::make_unique<OutputFile>(path)), channels_(channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_WAV | sndfileSubtype(format);
    file_ = sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw UserError("cannot write " + path + ": " + sf_strerror(nullptr));
    integer_ = format == SampleFormat::Pcm16 || format == SampleFormat::Pcm24 ||
               format == SampleFormat::Pcm32;
    if (integer_) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() {
    if (file_) sf_close(file_);
}

void WavWriter::write(const double* interleaved, std::size_t frames) {
    if (integer_) {
        const std::size_t n = frames * static_cast<std::size_t>(channels_);
        for (std::size_t i = 0; i < n; ++i)
            if (std::abs(interleaved[i]) > 1.0) ++clipped_;
    }
    const sf_count_t put = sf_writef_double(file_, interleaved, static_cast<sf_count_t>(frames));
    if (put != static_cast<sf_count_t>(frames))
        throw UserError("cannot write " + out_->target() + ": " + sf_strerror(file_));
}

void WavWriter::commit() {
    sf_write_sync(file_);
    const int err = sf_close(file_);
    file_ = nullptr;
    if (err != 0) throw UserError("cannot write " + out_->target() + ": " + sf_error_number(err));
    out_->commit();
}

void writeWav(const std::string& path, const std::vector<std::vector<double>>& channels,
              int sampleRate, SampleFormat format) {
    const std::size_t c = channels.size();
    std::size_t n = 0;
    for (const auto& ch : channels) n = std::max(n, ch.size());
    WavWriter w(path, static_cast<int>(c), sampleRate, format);
    std::vector<double> buf;
    constexpr std::size_t chunk = 8192;
    for (std::size_t a = 0; a < n; a += chunk) {
        const std::size_t m = std::min(chunk, n - a);
        buf.assign(m * c, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < c; ++k)
                if (a + i < channels[k].size()) buf[i * c + k] = channels[k][a + i];
        w.write(buf.data(), m);
    }
    w.commit();
}

}  // namespace beamform
