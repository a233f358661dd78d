/*
 * Opens audio input and writes audio output through libsndfile, with samples passed as interleaved
 * doubles. One table of containers drives the choice of output: names and extensions are looked up
 * in it, then checked against what the linked libsndfile can write. A reader owns its descriptor,
 * compares the length in the header with the frames it delivers, and can report a shortfall once
 * reading is over. A writer sends samples through an OutputFile and needs a final commit(), which
 * closes the libsndfile handle before it commits the target. Failures are thrown as UserError with
 * text meant for the command line.
 */
#include "audio_io.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "errors.h"

namespace beamform {

// These names are both printed in messages and matched by parseSampleFormat, so changing one
// changes what --format accepts.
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

namespace {

// From the narrowest to the widest.
constexpr SampleFormat kSampleFormats[] = {SampleFormat::Pcm16, SampleFormat::Pcm24,
                                           SampleFormat::Pcm32, SampleFormat::Float,
                                           SampleFormat::Double};

}  // namespace

// Compares with each printed name in turn, so the match is exact and case matters: "pcm16" is
// taken, "PCM16" throws.
SampleFormat parseSampleFormat(const std::string& name) {
    for (SampleFormat f : kSampleFormats)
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

// Feeds the writer's bytes per frame, from which it predicts whether a plain WAV can hold the
// recording. These sizes have to agree with the encodings sndfileSubtype picks.
int bytesPerSample(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm16:
            return 2;
        case SampleFormat::Pcm24:
            return 3;
        case SampleFormat::Pcm32:
        case SampleFormat::Float:
            return 4;
        case SampleFormat::Double:
            return 8;
    }
    return 4;
}

// 8-bit input maps to pcm16, the narrowest format offered for output. Encodings without a case of
// their own, compressed ones among them, fall to Float.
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

// One row per output container. The first row is also the fallback of entry(), and the order of
// rows is the order in which types and extensions are listed in messages.
struct Container {
    AudioContainer id;
    const char* name;
    // Kept in lower case, because extensionOf lowers the extension before it is compared with
    // this.
    const char* type;  // the --type name, also the first extension
    int major;
    const char* otherExtension;  // or nullptr
    bool streams;
};

// Which of these can go to a pipe was found by writing each through one:
// libsndfile refuses pipe writes for the containers that rewrite their
// header at the end.
constexpr Container kContainers[] = {
    {AudioContainer::Wav, "WAV", "wav", SF_FORMAT_WAV, nullptr, false},
    {AudioContainer::W64, "W64", "w64", SF_FORMAT_W64, nullptr, false},
    {AudioContainer::Rf64, "RF64", "rf64", SF_FORMAT_RF64, nullptr, false},
    {AudioContainer::Flac, "FLAC", "flac", SF_FORMAT_FLAC, nullptr, true},
    {AudioContainer::Aiff, "AIFF", "aiff", SF_FORMAT_AIFF, "aif", false},
    {AudioContainer::Caf, "CAF", "caf", SF_FORMAT_CAF, nullptr, false},
    {AudioContainer::Ogg, "OGG (Vorbis)", "ogg", SF_FORMAT_OGG, "oga", true},
    {AudioContainer::Au, "AU", "au", SF_FORMAT_AU, "snd", true},
};

// Every AudioContainer value has a row in the table, so the return after the loop is reached only
// if a new value is added without one.
const Container& entry(AudioContainer c) {
    for (const Container& e : kContainers)
        if (e.id == c) return e;
    return kContainers[0];
}

// sf_format_check looks at the whole SF_INFO, so a plausible channel count and rate must be filled
// in. One channel at 16000 Hz stands in for the real output here; the question is only about the
// container and encoding pair.
bool formatWritable(int format) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 16000;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// The sample formats the container holds, as libsndfile checks them.
std::vector<SampleFormat> samplesOf(const Container& c) {
    // The result keeps the order of kSampleFormats, narrowest first, and outputAudioFormat relies
    // on that when it takes the front or the last match.
    std::vector<SampleFormat> takes;
    // Vorbis has no sample format to choose, so the list is empty for OGG and callers have to
    // treat that container separately.
    if (c.id == AudioContainer::Ogg) return takes;
    for (SampleFormat f : kSampleFormats)
        if (formatWritable(c.major | sndfileSubtype(f))) takes.push_back(f);
    return takes;
}

// Built into this libsndfile: listed among its major formats, and with at
// least one encoding it writes.
bool available(const Container& c) {
    int count = 0;
    // A null handle makes this a question to the library itself, not about an open file.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
        SF_FORMAT_INFO info{};
        // The field works in both directions: it carries the index in, and the call replaces it
        // with the format code found at that index.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0)
            listed = info.format == c.major;
    }
    if (!listed) return false;
    if (c.id == AudioContainer::Ogg) return formatWritable(SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    return !samplesOf(c).empty();
}

// Works on the last path component, so "a.b/take" has no extension. "take.WAV" gives "wav", while
// ".wav" is a hidden file's name and gives nothing, as does "take." with its empty tail.
std::string extensionOf(const std::string& path) {
    if (path == "-") return {};
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, and bytes above 127 are negative
    // where char is signed, hence the cast to unsigned char.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

// Expects lower case without the dot. The pointer refers to the static table, so it stays valid
// and two results can be compared by address.
const Container* byExtension(const std::string& ext) {
    for (const Container& c : kContainers)
        if (ext == c.type || (c.otherExtension && ext == c.otherExtension)) return &c;
    return nullptr;
}

// Gives text such as ".wav, .w64, .aiff/.aif", leaving out containers this libsndfile does not
// write.
std::string extensionList() {
    std::string s;
    for (const Container& c : kContainers) {
        if (!available(c)) continue;
        if (!s.empty()) s += ", ";
        s += std::string(".") + c.type;
        if (c.otherExtension) s += std::string("/.") + c.otherExtension;
    }
    return s;
}

// "A, B and C"
std::string listText(const std::vector<std::string>& items) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
        s += items[i];
    }
    return s;
}

std::string streamingList() {
    std::vector<std::string> names;
    for (const Container& c : kContainers)
        if (c.streams && available(c)) names.emplace_back(c.name);
    return listText(names);
}

// Joins names for an error message: three formats read "pcm16, pcm24 or pcm32".
std::string alternatives(const std::vector<SampleFormat>& takes) {
    std::string s;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (i > 0) s += i + 1 == takes.size() ? " or " : ", ";
        s += sampleFormatName(takes[i]);
    }
    return s;
}

// Sockets count as pipes because they cannot seek either.
bool isPipeMode(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p. Each byte is widened before its shift; as an int, a top byte of 128 or more shifted by 24
// would not fit.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// The frame count a WAV or RF64 header declares, or -1 when the file is
// neither or leaves its length open. libsndfile trims what it reports to
// what the file holds, so a truncated file is seen only here.
std::int64_t wavDeclaredFrames(int fd) {
    // Only the first 64 KiB are searched, so a data chunk that begins later gives -1. pread leaves
    // the file offset alone, and libsndfile can still start at the beginning of the same
    // descriptor.
    std::vector<unsigned char> h(65536);
    const ssize_t got = pread(fd, h.data(), h.size(), 0);
    if (got < 12) return -1;
    const auto n = static_cast<std::size_t>(got);
    const bool rf64 = std::memcmp(h.data(), "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(h.data(), "RIFF", 4) != 0) || std::memcmp(h.data() + 8, "WAVE", 4))
        return -1;
    std::uint64_t ds64Data = 0, blockAlign = 0;
    // Walks the chunks after the 12-byte RIFF header. Each has a four-character id and a 32-bit
    // size, and the loop ends when no complete chunk header is left in the buffer.
    for (std::size_t at = 12; at + 8 <= n;) {
        const unsigned char* id = h.data() + at;
        const std::uint32_t size = le32(id + 4);
        const std::size_t body = at + 8;
        // The 64-bit data size is the second field of ds64, 8 bytes into its body.
        if (std::memcmp(id, "ds64", 4) == 0 && size >= 16 && body + 16 <= n)
            ds64Data = le64(h.data() + body + 8);
        // Block align, the bytes of one frame over all channels, is the 16-bit field 12 bytes into
        // the fmt body. It must have been met before the data chunk, or the length counts as
        // unknown.
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 14 && body + 14 <= n)
            blockAlign = h[body + 12] | static_cast<std::uint64_t>(h[body + 13]) << 8;
        if (std::memcmp(id, "data", 4) == 0) {
            // In RF64 a 32-bit size of all ones means that the real size stands in ds64.
            const std::uint64_t bytes = rf64 && size == 0xFFFFFFFFu ? ds64Data : size;
            // Streamed WAVs write 0 or all ones where the length is unknown.
            if (blockAlign == 0 || bytes == 0 || (!rf64 && size == 0xFFFFFFFFu)) return -1;
            // Whole frames only: 4002 data bytes at 4 bytes per frame declare 1000 frames.
            return static_cast<std::int64_t>(bytes / blockAlign);
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of size 5 is
        // followed by the next one 6 bytes after its body starts.
        at = body + size + (size & 1u);
    }
    return -1;
}

// libsndfile reports an unknown length as a huge count.
bool lengthKnown(std::int64_t frames) {
    // The bound also keeps byte counts within 64 bits: just under 2^50 frames of 500 channels at 8
    // bytes come to about 4.5e18, below the limit of about 9.2e18.
    return frames >= 0 && frames < (std::int64_t{1} << 50);
}

// The most sample data a plain WAV holds: its sizes are 32-bit, and the
// header's chunks take a little of that.
constexpr std::int64_t kWavDataLimit = 0xFFFFFFFFll - 0x10000;

}  // namespace

const char* containerName(AudioContainer c) {
    return entry(c).name;
}

bool containerStreams(AudioContainer c) {
    return entry(c).streams;
}

std::string audioTypeList() {
    std::string s;
    for (const Container& c : kContainers)
        if (available(c)) s += (s.empty() ? "" : ", ") + std::string(c.type);
    return s;
}

// A given type decides, and the extension is then only checked for a contradiction. An extension
// that is not in the table is accepted along with a type but is an error without one.
AudioContainer audioContainerFor(const std::string& path, const std::string& type) {
    const std::string ext = extensionOf(path);
    const Container* named = ext.empty() ? nullptr : byExtension(ext);
    if (!type.empty()) {
        const Container* chosen = byExtension(type);
        // byExtension also finds alternative extensions, so the comparison with the row's own type
        // is what refuses "--type aif" while "aiff" passes.
        if (!chosen || type != chosen->type || !available(*chosen))
            throw UserError("--type " + type + ": expected one of " + audioTypeList());
        if (named && named != chosen)
            throw UserError("--type " + type + " disagrees with " + path + ", the name of a " +
                            named->name + " file");
        return chosen->id;
    }
    // Covers "-" as well as names without an extension.
    if (ext.empty()) return AudioContainer::Wav;
    if (!named)
        throw UserError(path + ": unknown audio file type ." + ext +
                        "; the extension picks the container: " + extensionList());
    if (!available(*named))
        throw UserError(path + ": this build of libsndfile does not write " + named->name +
                        "; it writes " + extensionList());
    return named->id;
}

AudioFormat outputAudioFormat(const std::string& path, const std::string& type,
                              std::optional<SampleFormat> asked, SampleFormat native) {
    AudioFormat f;
    f.container = audioContainerFor(path, type);
    const Container& c = entry(f.container);
    // The sample field keeps its default for OGG, and the writer does not use it there.
    if (f.container == AudioContainer::Ogg) {
        if (asked)
            throw UserError(std::string("--format ") + sampleFormatName(*asked) + ": " + c.name +
                            " has no sample format to choose; leave out --format");
        return f;
    }
    // Cannot be empty here: audioContainerFor returns only available containers, and for those
    // other than OGG that means at least one writable sample format. The call to front() below
    // depends on it.
    const std::vector<SampleFormat> takes = samplesOf(c);
    auto holds = [&](SampleFormat s) {
        return std::find(takes.begin(), takes.end(), s) != takes.end();
    };
    if (asked) {
        if (!holds(*asked))
            throw UserError(std::string("--format ") + sampleFormatName(*asked) + ": " + c.name +
                            " takes " + alternatives(takes));
        f.sample = *asked;
        return f;
    }
    // The input's own, else the widest the container holds below it (FLAC
    // from a float recording: pcm24), else its narrowest.
    f.sample = takes.front();
    // Both the list and the enum run from narrowest to widest, so the last match is the widest
    // format not above the input's. If none matches, the narrowest set above stays.
    for (SampleFormat s : takes)
        if (static_cast<int>(s) <= static_cast<int>(native)) f.sample = s;
    return f;
}

AudioReader::AudioReader(const std::string& path) : path_(path) {
    if (path == "-") {
        // A duplicate of standard input, so that closing fd_ leaves descriptor 0 open. Asking for
        // 3 or higher keeps the copy off the standard streams.
        fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            throw UserError("cannot read " + path + ": " + std::strerror(errno));
        // Opening a directory read-only succeeds on POSIX systems, so without this test the
        // failure would only show later, as unreadable audio.
        if (S_ISDIR(st.st_mode)) throw UserError("cannot read " + path + ": it is a directory");
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) throw UserError("cannot read " + name() + ": " + std::strerror(errno));
    // The destructor does not run for a constructor that throws.
    try {
        open();
    } catch (...) {
        // The libsndfile handle goes first because it works on fd_. It was opened without
        // ownership of the descriptor, so fd_ needs its own close.
        if (file_) sf_close(file_);
        close(fd_);
        throw;
    }
}

void AudioReader::open() {
    struct stat st {};
    // If fstat fails, st stays zeroed: the input then counts neither as a pipe nor as a regular
    // file, and the header is not inspected.
    const bool pipe = fstat(fd_, &st) == 0 && isPipeMode(st.st_mode);
    if (S_ISREG(st.st_mode)) declared_ = wavDeclaredFrames(fd_);
    // Through a pipe libsndfile reads these completely; it cannot open FLAC
    // there, and reads CAF and RF64 short.
    const char* pipeNote = "; from a pipe it reads WAV, W64, AIFF, AU and OGG";
    SF_INFO info{};
    // SF_FALSE leaves the descriptor to this class; sf_close will not close it.
    file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
    if (!file_) {
        // There is no handle after a failed open, and a null one asks for the error of that last
        // attempt.
        std::string why = sf_strerror(nullptr);
        // libsndfile's text may span lines; keep the first.
        why = why.substr(0, why.find('\n'));
        throw UserError("cannot read " + name() + " as audio: " + why + (pipe ? pipeNote : ""));
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    // Can only be tested after opening, since the container is known from the content and not from
    // the name.
    if (pipe && (major == SF_FORMAT_CAF || major == SF_FORMAT_RF64))
        throw UserError("cannot read " + name() + ": libsndfile reads " +
                        (major == SF_FORMAT_CAF ? "CAF" : "RF64") + " from a pipe short" +
                        pipeNote);
    channels_ = info.channels;
    sampleRate_ = info.samplerate;
    frames_ = info.frames;
    // The larger value wins. If a WAV header declares 48000 frames and libsndfile finds 30000,
    // declared_ stays 48000 and shortfall() can report the gap. For other containers libsndfile's
    // own count is used.
    if (lengthKnown(frames_)) declared_ = std::max(declared_, frames_);
    native_ = formatFromSubtype(info.format & SF_FORMAT_SUBMASK);
    if (channels_ < 1 || channels_ > 500)
        throw UserError(name() + ": " + std::to_string(channels_) +
                        " channels; beamform takes 1 to 500 (one channel per microphone)");
    if (sampleRate_ <= 0)
        throw UserError(name() + ": sample rate " + std::to_string(sampleRate_) +
                        " Hz is not usable");
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
    if (fd_ >= 0) close(fd_);
}

std::string AudioReader::name() const {
    return path_ == "-" ? "standard input" : path_;
}

// The count is in frames, so the buffer needs room for n times channels() doubles. Fewer than n
// frames may come back.
std::size_t AudioReader::read(double* interleaved, std::size_t n) {
    const sf_count_t got = sf_readf_double(file_, interleaved, static_cast<sf_count_t>(n));
    // Zero frames is the normal end of the input unless libsndfile has also recorded an error.
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
        throw UserError("cannot read " + name() + ": " + sf_strerror(file_));
    read_ += got;
    return static_cast<std::size_t>(got);
}

// Compares with the running total of read(), so before the end of the input it would report frames
// that simply have not been read yet.
std::string AudioReader::shortfall() const {
    if (declared_ < 0 || read_ >= declared_) return {};
    return name() + " declares " + std::to_string(declared_) + " frames, " + std::to_string(read_) +
           " were read";
}

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& format, int channels,
                         int sampleRate, std::int64_t expectedFrames)
    : channels_(channels) {
    const Container& c = entry(format.container);
    // Tested before the OutputFile is made, so a refused container leaves the target unopened.
    if (!c.streams && isPipeTarget(path))
        throw UserError("cannot write " + outputName(path) + ": " + c.name +
                        " cannot be written to a pipe; " + streamingList() +
                        " can (chosen by the name's extension or --type)");
    int major = c.major;
    const bool vorbis = format.container == AudioContainer::Ogg;
    bytesPerFrame_ = vorbis ? 0 : std::int64_t{channels} * bytesPerSample(format.sample);
    // The limit is 4294901759 bytes. Stereo float takes 8 bytes per frame, so 536862719 frames are
    // opened as plain WAV and one more as RF64. The unknown length is tested first, which keeps
    // huge counts out of the product.
    if (format.container == AudioContainer::Wav &&
        (!lengthKnown(expectedFrames) || expectedFrames * bytesPerFrame_ > kWavDataLimit)) {
        major = SF_FORMAT_RF64;
        mayBecomeRf64_ = true;
    }
    out_ = std::make_unique<OutputFile>(path);
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = major | (vorbis ? SF_FORMAT_VORBIS : sndfileSubtype(format.sample));
    // The descriptor remains the property of out_, which still needs it after sf_close, in
    // commit().
    file_ = sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw UserError("cannot write " + out_->name() + ": " + sf_strerror(nullptr));
    if (mayBecomeRf64_) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    integer_ =
        !vorbis && (format.sample == SampleFormat::Pcm16 || format.sample == SampleFormat::Pcm24 ||
                    format.sample == SampleFormat::Pcm32);
    // Makes libsndfile saturate values beyond full scale; without it they can wrap around to the
    // opposite sign.
    if (integer_) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Reached with an open handle when commit() was not called or did not get as far as closing. The
// handle is closed while out_ still exists, since members are destroyed after this body, and the
// target is not committed here.
AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
}

void AudioWriter::write(const double* interleaved, std::size_t frames) {
    if (integer_) {
        const std::size_t n = frames * static_cast<std::size_t>(channels_);
        // Counts samples, not frames, and only for integer formats, as float output keeps such
        // values. A value of exactly 1.0 is not counted.
        for (std::size_t i = 0; i < n; ++i)
            if (std::abs(interleaved[i]) > 1.0) ++clipped_;
    }
    const sf_count_t put = sf_writef_double(file_, interleaved, static_cast<sf_count_t>(frames));
    // A partial write is treated as a failure, so written_ grows by complete blocks only.
    if (put != static_cast<sf_count_t>(frames))
        throw UserError("cannot write " + out_->name() + ": " + sf_strerror(file_));
    written_ += put;
}

// The order matters: closing lets libsndfile finish the header, only then do the first bytes show
// the final container, and the target is committed last. An exception on the way leaves out_
// uncommitted.
void AudioWriter::commit() {
    sf_write_sync(file_);
    const int err = sf_close(file_);
    // Cleared before the error is thrown, or the destructor would close the same handle again.
    file_ = nullptr;
    // The handle is gone by now, so the message comes from the error number.
    if (err != 0) throw UserError("cannot write " + out_->name() + ": " + sf_error_number(err));
    if (mayBecomeRf64_) {
        // What libsndfile left at the front of the file decides; a device
        // cannot be read back, so there the size does.
        char head[4] = {};
        if (!out_->inPlace() && pread(out_->fd(), head, 4, 0) == 4)
            becameRf64_ = std::memcmp(head, "RF64", 4) == 0;
        else
            becameRf64_ = written_ * bytesPerFrame_ > kWavDataLimit;
    }
    out_->commit();
}

void writeWav(const std::string& path, const std::vector<std::vector<double>>& channels,
              int sampleRate, SampleFormat format) {
    const std::size_t c = channels.size();
    std::size_t n = 0;
    // The longest channel sets the length; shorter ones are filled up with zeros.
    for (const auto& ch : channels) n = std::max(n, ch.size());
    AudioWriter w(path, {AudioContainer::Wav, format}, static_cast<int>(c), sampleRate,
                  static_cast<std::int64_t>(n));
    std::vector<double> buf;
    constexpr std::size_t chunk = 8192;
    // Interleaves in blocks to keep the buffer small: 20000 frames go out as 8192, 8192 and 3616.
    for (std::size_t a = 0; a < n; a += chunk) {
        const std::size_t m = std::min(chunk, n - a);
        // Resets the whole block to zero, so a channel that has ended gives silence and not
        // samples of the previous block.
        buf.assign(m * c, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < c; ++k)
                if (a + i < channels[k].size()) buf[i * c + k] = channels[k][a + i];
        w.write(buf.data(), m);
    }
    w.commit();
}

}  // namespace beamform
