// The tool's files: no output replaces an input or another output, special
// files are written in place, "-" is standard input and output, replaced
// files keep their owner and permission bits, -n refuses to replace, the
// name picks the container, and short inputs are reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "cli_support.h"

using namespace clitest;

namespace {

// Wraps a string in single quotes for the shell, so spaces, $ and * reach the tool unchanged. A
// single quote inside closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty string becomes '' and so still counts as an argument.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// How standard input and output are connected for a run.
struct Plumbing {
    std::string stdinFile;    // empty: /dev/null
    bool stdinPipe = false;   // through `cat FILE |` rather than `< FILE`
    bool stdoutPipe = false;  // through `| reader` rather than straight into the capture
    // Put into the command line unquoted, so that it may carry arguments of its own, as in "head
    // -c 10". Used only with stdoutPipe.
    std::string reader = "cat";
};

// runTool with standard input and output as `how` says.
RunResult runPlumbedAs(const std::vector<std::string>& args, const Plumbing& how) {
    // The captured streams go into a Scratch of their own, so they do not turn up when a test
    // lists or snapshots its own folder.
    Scratch capture;
    // The assignment stands directly before the tool's name, so it applies to the tool alone and
    // not to cat or the reader. print_suppressions=0 keeps LeakSanitizer's list of matched
    // suppressions off stderr, where the tests expect exactly one line or none.
    std::string tool = "LSAN_OPTIONS=print_suppressions=0:suppressions=" + quote(ZK_CLI_LSAN_SUPPRESSIONS) + " " +
                       quote(ZK_BEAMFORM_EXE);
    for (const std::string& a : args) tool += " " + quote(a);
    const std::string in = how.stdinFile.empty() ? "/dev/null" : how.stdinFile;
    // With both pipes the command reads { cat 'in' | tool args 2>'err'; echo $? >'status'; } | cat
    // >'out'. The braces keep the echo next to the tool: $? is the status of the last command of
    // the inner pipeline, which is the tool, and not that of the reader. The status goes to a file
    // of its own, so it works even after the reader has closed the pipe.
    std::string cmd = "{ ";
    cmd += how.stdinPipe ? "cat " + quote(in) + " | " + tool : tool + " <" + quote(in);
    cmd +=
        " 2>" + quote(capture.path("err")) + "; echo $? >" + quote(capture.path("status")) + "; }";
    cmd += how.stdoutPipe ? " | " + how.reader + " >" : " >";
    cmd += quote(capture.path("out"));
    RunResult r;
    // The value of system() only tells whether a shell could be started. The tool's own status
    // comes from the status file below; a tool killed by a signal shows there as 128 plus the
    // signal's number.
    if (std::system(cmd.c_str()) == -1) return r;
    const std::string status = readText(capture.path("status"));
    // -1 stands for a status that was not written. It cannot be mistaken for an exit status, which
    // is 0 to 255.
    r.status = status.empty() ? -1 : std::atoi(status.c_str());
    r.out = readText(capture.path("out"));
    r.err = readText(capture.path("err"));
    return r;
}

// The runs here are about files, not the array: a command that needs the
// array's geometry gets the one of these tests.
std::vector<std::string> withArray(std::vector<std::string> args) {
    // The subcommand has to be args[0], which is why tests that add a flag insert it at position
    // 1. Other commands, such as demo, pass through unchanged, and a --spacing given by the caller
    // wins over the one added here.
    if (!args.empty() && (args[0] == "run" || args[0] == "pattern") &&
        std::find(args.begin(), args.end(), "--spacing") == args.end()) {
        args.push_back("--spacing");
        args.push_back("0.01");
    }
    return args;
}
RunResult runFiles(const std::vector<std::string>& args) { return runTool(withArray(args)); }
RunResult runPlumbedFiles(const std::vector<std::string>& args, const Plumbing& how) {
    return runPlumbedAs(withArray(args), how);
}

// "DIR/x" in an argument becomes the scratch folder's path; "IN" the recording.
std::vector<std::string> expand(const Scratch& dir, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::string a : args) {
        // "IN" counts only as a whole argument, whereas "DIR" is replaced wherever it occurs
        // within one.
        if (a == "IN") a = dir.path("in.wav");
        // The search starts again from the front after a replacement, so the scratch path must not
        // itself contain "DIR", or the loop would not end. The path is not tidied: with the folder
        // /tmp/x, DIR/./o.wav becomes /tmp/x/./o.wav, and the cases about different spellings of
        // one file depend on that.
        for (std::size_t at; (at = a.find("DIR")) != std::string::npos;)
            a.replace(at, 3, dir.dir());
        out.push_back(a);
    }
    return out;
}

// Makes the same quiet sine for all microphones, shifted by one radian from one to the next so
// that the channels differ. 0.07 radians a sample is about 178 Hz at 16000 Hz, and the peak of
// 0.25 stays clear of clipping in 16 bits.
Audio tone(int mics, std::size_t frames) {
    Audio a;
    a.sampleRate = 16000;
    a.channels.assign(static_cast<std::size_t>(mics), std::vector<double>(frames));
    for (std::size_t t = 0; t < frames; ++t)
        for (int i = 0; i < mics; ++i)
            a.channels[static_cast<std::size_t>(i)][t] =
                0.25 * std::sin(0.07 * static_cast<double>(t) + i);
    return a;
}

// A two-microphone recording of 4000 frames.
void prepare(const Scratch& dir) {
    writeAudio(dir.path("in.wav"), tone(2, 4000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Every file under the folder with its contents (folders by name only).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> all;
    // find prints names relative to the folder, since the shell changes into it first; -mindepth 1
    // leaves out the folder itself.
    const std::string cmd = "cd " + quote(root) + " && find . -mindepth 1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            struct stat st {};
            const std::string path = root + "/" + name;
            // lstat does not follow links, so a symbolic link is recorded as "(not a file)". If a
            // run replaced the link by a regular file, the entry would turn into that file's
            // contents and count as a change.
            all[name] = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? readText(path)
                                                                             : "(not a file)";
        }
        pclose(p);
    }
    return all;
}

// Names of the files that differ between two snapshots.
std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    // An empty result means that nothing was created, altered or deleted. New and changed names
    // come first in the map's order, then the removed ones, so a failed comparison prints the same
    // list each time.
    std::vector<std::string> names;
    for (const auto& [name, data] : after) {
        const auto it = before.find(name);
        if (it == before.end())
            names.push_back("new " + name);
        else if (it->second != data)
            names.push_back("changed " + name);
    }
    for (const auto& [name, data] : before)
        if (!after.count(name)) names.push_back("removed " + name);
    return names;
}

// True for exactly one line on stderr that starts with the tool's prefix. rfind with position 0
// looks only at the start of the string, so it serves as a starts-with test here and in the checks
// below.
bool oneErrorLine(const RunResult& r) {
    return lineCount(r.err) == 1 && r.err.rfind("beamform: ", 0) == 0;
}

// Uses lstat, so a symbolic link reports as S_IFLNK and not as what it points to. A path that does
// not exist gives false for whatever type is asked.
bool fileType(const std::string& path, mode_t type) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The libsndfile container of a file, and the frames it holds, counted by
// reading (a FLAC written through a pipe cannot say in its header).
struct Probe {
    int major = 0, subtype = 0;
    // Stays -1 when the file cannot be opened, which tells an unreadable file from one that opens
    // but holds no frames (0).
    long long frames = -1;
};

Probe probe(const std::string& path) {
    Probe p;
    // libsndfile wants the format field zero when a file is opened for reading; the braces clear
    // the whole structure.
    SF_INFO info{};
    if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
        p.major = info.format & SF_FORMAT_TYPEMASK;
        p.subtype = info.format & SF_FORMAT_SUBMASK;
        // Room for 4096 frames with the samples of all channels interleaved: 8192 doubles for two
        // channels. sf_readf_double counts in frames, not samples, so its results add up to the
        // length directly, and 0 ends the loop.
        std::vector<double> buf(4096 * static_cast<std::size_t>(info.channels));
        p.frames = 0;
        for (sf_count_t n; (n = sf_readf_double(f, buf.data(), 4096)) > 0;) p.frames += n;
        sf_close(f);
    }
    return p;
}

// A 16-bit WAV header declaring `declared` frames of `channels`, and `held`
// frames of samples after it.
std::string wavWithHeader(int channels, std::uint32_t declared, std::uint32_t held) {
    // Least significant byte first, as RIFF files store their numbers: 16000 is 0x3E80 and becomes
    // the bytes 80 3E 00 00. The casts keep just the low 8 bits of the shifted value.
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto le16 = [](unsigned v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    const std::uint32_t align = 2u * static_cast<std::uint32_t>(channels);
    // All ones is passed on as it is and not multiplied, because as a byte count it is the mark of
    // an open length. Otherwise frames become bytes: 48000 declared frames of 4 channels are 48000
    // * 8 = 384000.
    const std::uint32_t dataBytes = declared == 0xFFFFFFFFu ? declared : declared * align;
    // The RIFF size counts what is really there, while the data chunk carries the declared size.
    // The 36 is the header after its first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's own head. With 30000 held frames of 4 channels that makes 36 + 240000 =
    // 240036, in a file of 240044 bytes.
    std::string h = "RIFF" + le32(36 + held * align) + "WAVEfmt " + le32(16) + le16(1) +
                    le16(static_cast<unsigned>(channels)) + le32(16000) + le32(16000 * align) +
                    le16(align) + le16(16) + "data" + le32(dataBytes);
    std::string samples(held * align, '\0');
    // Fills in the high byte of each 16-bit sample and leaves the low one zero, so the samples
    // take values from 0 to 6 * 256 = 1536: quiet, but not silence.
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = static_cast<char>(i % 7);
    return h + samples;
}

const char* kPatternArgs[] = {"pattern", "--mics", "2",  "--frame",
                              "64",      "--step", "10", "--no-progress"};

// Appends to the common arguments, so "pattern" stays at args[0], where withArray looks for it
// before it adds the spacing.
std::vector<std::string> patternArgs(std::vector<std::string> more) {
    std::vector<std::string> a(std::begin(kPatternArgs), std::end(kPatternArgs));
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// ---------------------------------------------------------------------------
// No output replaces an input or another output.

struct SameFileCase {
    const char* name;
    std::vector<std::string> args;
    std::string stdinFile;           // "DIR/..." for a run reading - from this file
    std::vector<std::string> named;  // both spellings, as the message must show them
};

// Goes through the ways in which two arguments can mean one file: the same text, a detour through
// . or .., a symbolic link, a hard link, and a file that is open as standard input. The expected
// texts show the paths as they were typed, not as they resolve. In the demo case --out names only
// a folder, and the message has to name the file inside it.
const SameFileCase kSameFile[] = {
    {"output_is_input", {"run", "IN", "-o", "IN"}, "", {"-o DIR/in.wav", "input DIR/in.wav"}},
    {"report_is_input",
     {"run", "IN", "-o", "DIR/o.wav", "--report", "DIR/in.wav"},
     "",
     {"--report DIR/in.wav", "input DIR/in.wav"}},
    {"report_is_track",
     {"run", "IN", "-o", "DIR/o.wav", "--doa-track", "DIR/t.txt", "--report", "DIR/t.txt"},
     "",
     {"--report DIR/t.txt", "--doa-track DIR/t.txt"}},
    {"output_and_report_spelled_apart",
     {"run", "IN", "-o", "DIR/o.wav", "--report", "DIR/./o.wav"},
     "",
     {"-o DIR/o.wav", "--report DIR/./o.wav"}},
    {"output_through_a_parent",
     {"run", "IN", "-o", "DIR/sub/../o.wav", "--report", "DIR/o.wav"},
     "",
     {"-o DIR/sub/../o.wav", "--report DIR/o.wav"}},
    {"output_is_a_symlink_to_the_input",
     {"run", "IN", "-o", "DIR/link.wav"},
     "",
     {"-o DIR/link.wav", "input DIR/in.wav"}},
    {"output_is_a_hard_link_to_the_input",
     {"run", "IN", "-o", "DIR/hard.wav"},
     "",
     {"-o DIR/hard.wav", "input DIR/in.wav"}},
    {"output_is_the_module",
     {"run", "IN", "-o", "DIR/mod.wav", "--module", "DIR/mod.wav"},
     "",
     {"-o DIR/mod.wav", "--module DIR/mod.wav"}},
    {"output_is_standard_input",
     {"run", "-", "-o", "DIR/in.wav"},
     "DIR/in.wav",
     {"-o DIR/in.wav", "the input - (standard input)"}},
    {"output_and_report_both_standard_output",
     {"run", "IN", "-o", "-", "--type", "au", "--report", "-"},
     "",
     {"-o - (standard output)", "--report - (standard output)"}},
    {"pattern_csv_is_the_plot",
     patternArgs({"-o", "DIR/p.png", "--csv", "DIR/./p.png"}),
     "",
     {"-o DIR/p.png", "--csv DIR/./p.png"}},
    {"pattern_plot_is_the_module",
     patternArgs({"-o", "DIR/mod.png", "--module", "DIR/mod.png"}),
     "",
     {"-o DIR/mod.png", "--module DIR/mod.png"}},
    {"demo_file_is_the_module",
     {"demo", "--out", "DIR/sub", "--module", "DIR/sub/scene.wav", "--no-progress"},
     "",
     {"--out DIR/sub/scene.wav", "--module DIR/sub/scene.wav"}},
};

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

// Sets up all the links, folders and module copies for any one case, runs the tool once, and
// expects a single error line naming both uses of the file, with the folder exactly as it was
// before.
TEST_P(SameFile, StopsBeforeWritingAndNamesBoth) {
    const SameFileCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    // report_is_track names this file as its track; the other cases leave it alone.
    writeText(dir.path("t.txt"), "0 10\n0.1 20\n");
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0777), 0);
    // The link's target is relative and is resolved from the folder the link lies in, so it points
    // to the recording beside it.
    ASSERT_EQ(symlink("in.wav", dir.path("link.wav").c_str()), 0);
    // A hard link is a second name for the same inode. No comparison of paths, even resolved ones,
    // could show that hard.wav and in.wav are one file.
    ASSERT_EQ(link(dir.path("in.wav").c_str(), dir.path("hard.wav").c_str()), 0);
    // Copies of the module under names an output may have.
    for (const char* name : {"mod.wav", "mod.png", "sub/scene.wav"})
        writeText(dir.path(name), readText(ZK_BEAMFORMER_MODULE));
    // Taken after the whole setup, so that whatever differs later is the tool's doing.
    const auto before = snapshot(dir.dir());

    Plumbing how;
    // expand works on lists, hence the list of one. Where the case names no file, standard input
    // stays on /dev/null.
    if (!c.stdinFile.empty()) how.stdinFile = expand(dir, {c.stdinFile})[0];
    const RunResult r = runPlumbedFiles(expand(dir, c.args), how);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(oneErrorLine(r)) << r.err;
    for (const std::string& n : expand(dir, c.named))
        EXPECT_NE(r.err.find(n), std::string::npos) << "missing '" << n << "' in " << r.err;
    EXPECT_EQ(r.out, "");
    // This also catches a temporary that was left behind, which would be listed as new.
    EXPECT_EQ(changes(before, snapshot(dir.dir())), std::vector<std::string>{});
}

// The case's name becomes the last part of the test's name, as in
// Files/SameFile.StopsBeforeWritingAndNamesBoth/output_is_input. GoogleTest accepts only letters,
// digits and underscores there and wants the names unique, so new entries in the tables must keep
// to that.
INSTANTIATE_TEST_SUITE_P(Files, SameFile, ::testing::ValuesIn(kSameFile),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Devices, FIFOs and sockets are written in place.

// Reads a FIFO from a thread: opening blocks until the tool opens it.
class FifoReader {
public:
    explicit FifoReader(std::string path) : path_(std::move(path)) {
        // Started in the constructor's body, when the members the thread uses have been
        // initialised. data_ has no lock: only the thread writes it, and finish() reads it after
        // the join.
        thread_ = std::thread([this] {
            const int fd = open(path_.c_str(), O_RDONLY);
            if (fd < 0) {
                // Needed on this path as well, or finish() would wait for ever for a reader that
                // has already given up.
                done_.store(true);
                return;
            }
            char buf[65536];
            // read returns 0 once the last writer has closed the FIFO, which is how the end of the
            // tool's output shows.
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                data_.append(buf, static_cast<std::size_t>(n));
            close(fd);
            done_.store(true);
        });
    }
    // Once the tool has ended: lets go of a reader that no writer came to. A
    // writer's open fails until the reader's thread has reached its own, so
    // it is tried until the reader is through.
    std::string finish() {
        // Has to be called before the object goes away, since destroying a std::thread that was
        // not joined ends the whole program. The result is empty if the tool did not write to the
        // FIFO.
        while (!done_.load()) {
            // With O_NONBLOCK the open fails at once while no one has the FIFO open for reading,
            // instead of blocking. When it succeeds, the reader's own open returns too, and the
            // close hands it an end of file without any data.
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
        return data_;
    }

private:
    std::string path_;
    std::string data_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Accepts one connection on a Unix socket and reads it to the end.
class SocketReader {
public:
    explicit SocketReader(const std::string& path) {
        listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a short fixed array. snprintf cuts a longer path to fit and ends it with a
        // zero, where a plain copy could run past the array.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // Binding creates the socket's file, and listening lets the system queue a connection.
        // Both are done before the constructor returns, so the tool can connect even if the thread
        // has not yet reached accept.
        bound_ = bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                 listen(listen_, 1) == 0;
        thread_ = std::thread([this] {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            char buf[65536];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                data_.append(buf, static_cast<std::size_t>(n));
            close(fd);
        });
    }
    bool bound() const { return bound_; }
    std::string finish() {
        shutdown(listen_, SHUT_RDWR);  // ends an accept that no one came to
        // Joined before the listening descriptor is closed, so the thread is no longer using that
        // descriptor, and before data_ is read, which has no lock.
        thread_.join();
        close(listen_);
        return data_;
    }

private:
    int listen_ = -1;
    bool bound_ = false;
    std::string data_;
    std::thread thread_;
};

// What arrived through a pipe, as a file the checks can open.
std::string keep(const Scratch& dir, const std::string& name, const std::string& data) {
    writeText(dir.path(name), data);
    return dir.path(name);
}

struct PipeTargetCase {
    const char* name;
    const char* target;             // created as a FIFO in the folder
    std::vector<std::string> args;  // TARGET is the FIFO
    // Also picks the check: any value but 0 has the data opened as audio and its container and
    // length compared.
    int major;                      // of the audio that arrives; 0: see `starts`
    const char* starts;             // what the data starts with, for non-audio
};

// The FIFO's extension picks the type as it would for a regular file; typed_output has none and
// relies on --type. The audio containers here are those that can be written from front to back. In
// "\x89PNG" the escape ends at P, which is not a hexadecimal digit.
const PipeTargetCase kPipeTargets[] = {
    {"flac_output", "f.flac", {"run", "IN", "-o", "TARGET", "-q"}, SF_FORMAT_FLAC, ""},
    {"au_output", "f.au", {"run", "IN", "-o", "TARGET", "-q"}, SF_FORMAT_AU, ""},
    {"ogg_output", "f.ogg", {"run", "IN", "-o", "TARGET", "-q"}, SF_FORMAT_OGG, ""},
    {"typed_output", "f", {"run", "IN", "-o", "TARGET", "--type", "au", "-q"}, SF_FORMAT_AU, ""},
    {"report", "r.csv", {"run", "IN", "-o", "DIR/o.wav", "--report", "TARGET", "-q"}, 0, "frame,"},
    {"plot", "p.png", patternArgs({"-o", "TARGET"}), 0, "\x89PNG"},
    {"svg_plot", "p.svg", patternArgs({"-o", "TARGET"}), 0, "<?xml"},
    {"csv", "p.csv", patternArgs({"-o", "DIR/p.png", "--csv", "TARGET"}), 0, "angle_deg,"},
};

// GoogleTest calls the instantiated suite Files/PipeTarget, so the plain TEST(PipeTarget, ...)
// further down forms a suite of its own and may do without this fixture. Replace is used both ways
// too.
class PipeTarget : public ::testing::TestWithParam<PipeTargetCase> {};

TEST_P(PipeTarget, IsWrittenInPlaceAndStaysAFifo) {
    const PipeTargetCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    const std::string fifo = dir.path(c.target);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> args = expand(dir, c.args);
    // TARGET is replaced only where it is a whole argument, and with the same path that was given
    // to mkfifo.
    std::replace(args.begin(), args.end(), std::string("TARGET"), fifo);
    // Has to be waiting before the tool runs: a FIFO opened for writing blocks until someone has
    // it open for reading.
    FifoReader reader(fifo);
    const RunResult r = runFiles(args);
    // Comes before the first assertion on the run. ASSERT_EQ leaves the function when it fails,
    // and the reader's thread must have been joined by then.
    const std::string data = reader.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileType(fifo, S_IFIFO)) << "the FIFO was replaced";
    if (c.major) {
        // The name has no extension, since libsndfile tells the container from the contents. The
        // 4000 frames expected below are the length of the recording that prepare() writes.
        const Probe p = probe(keep(dir, "arrived", data));
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.frames, 4000);
    } else {
        EXPECT_EQ(data.rfind(c.starts, 0), 0u) << data.substr(0, 40);
    }
    for (const std::string& f : dir.files())
        EXPECT_EQ(f.find(".tmp-"), std::string::npos) << "temporary left: " << f;
}

INSTANTIATE_TEST_SUITE_P(Files, PipeTarget, ::testing::ValuesIn(kPipeTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// WAV, W64, RF64, AIFF and CAF go back to their header at the end, which a
// pipe cannot do: refused before the FIFO is opened, so its reader is not
// handed an empty stream.
TEST(PipeTarget, AContainerThatMustSeekIsRefusedBeforeOpening) {
    // The last name has no extension and no --type goes with it; it is expected to be refused just
    // like the others.
    for (const char* name : {"f.wav", "f.w64", "f.rf64", "f.aiff", "f.caf", "f"}) {
        SCOPED_TRACE(name);
        Scratch dir;
        prepare(dir);
        const std::string fifo = dir.path(name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        FifoReader reader(fifo);
        const RunResult r = runFiles({"run", dir.path("in.wav"), "-o", fifo, "-q"});
        // As the tool is expected not to open the FIFO, it is finish() that releases the reader
        // here. It writes nothing itself, so any data found below would have come from the tool.
        const std::string data = reader.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(oneErrorLine(r)) << r.err;
        EXPECT_NE(r.err.find("cannot be written to a pipe; FLAC, OGG (Vorbis) and AU can"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(data, "");
        EXPECT_TRUE(fileType(fifo, S_IFIFO));
    }
}

TEST(SpecialTarget, ASocketIsWrittenThroughAConnection) {
    Scratch dir;
    prepare(dir);
    const std::string sock = dir.path("s.au");
    // The constructor creates the socket's file, so it has to come before the run, or the tool
    // would find nothing at that path.
    SocketReader reader(sock);
    ASSERT_TRUE(reader.bound());
    const RunResult r = runFiles({"run", dir.path("in.wav"), "-o", sock, "-q"});
    const std::string data = reader.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileType(sock, S_IFSOCK)) << "the socket was replaced";
    const Probe p = probe(keep(dir, "arrived.au", data));
    EXPECT_EQ(p.major, SF_FORMAT_AU);
    EXPECT_EQ(p.frames, 4000);
}

// A copy of /dev/null made in the folder: the system's is never touched.
TEST(SpecialTarget, ACharacterDeviceIsWrittenInPlaceNotReplaced) {
    Scratch dir;
    prepare(dir);
    const std::string dev = dir.path("null");
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // Only a missing privilege skips the test. For root a failing mknod counts as a failure,
        // so the check cannot drop out unnoticed where it is able to run.
        if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
        FAIL() << "mknod: " << std::strerror(errno);
    }
    // The first and the last run give the same device to two outputs and still have to succeed:
    // the rule that two outputs may not share a file does not extend to a character device.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", dir.path("in.wav"), "-o", dev, "--report", dev, "-q"},
          std::vector<std::string>{"run", dir.path("in.wav"), "-o", dev, "--format", "float", "-q"},
          patternArgs({"-o", dev, "--csv", dev})}) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        const RunResult r = runFiles(args);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(dev.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced by a regular file";
        // The device numbers are compared as well, so another character device in its place would
        // not pass.
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    std::vector<std::string> names = dir.files();
    std::sort(names.begin(), names.end());
    // Nothing but the recording and the device: no temporary was left next to it.
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "null"}));
}

// ---------------------------------------------------------------------------
// "-": standard input and standard output.

TEST(Streams, AudioToStandardOutputCarriesNothingElse) {
    Scratch dir;
    prepare(dir);
    for (const char* type : {"au", "flac"}) {
        SCOPED_TRACE(type);
        Plumbing how;
        how.stdoutPipe = true;
        const RunResult r = runPlumbedFiles({"run", dir.path("in.wav"), "-o", "-", "--type", type,
                                        "--report", dir.path("r.csv"), "--no-progress"},
                                       how);
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe p = probe(keep(dir, std::string("out.") + type, r.out));
        EXPECT_EQ(p.major, std::string(type) == "au" ? SF_FORMAT_AU : SF_FORMAT_FLAC);
        EXPECT_EQ(p.frames, 4000);
        if (std::string(type) == "au") {
            // 24-byte header and 16-bit samples: not one byte more.
            EXPECT_EQ(r.out.size(), 24u + 2u * 4000u);
        }
        // The summary moved to stderr.
        EXPECT_NE(r.err.find("2 microphones"), std::string::npos) << r.err;
        // The report holds five lines for this length, a header and four frames, so readCsv is
        // expected to return the data rows without the header.
        EXPECT_EQ(readCsv(dir.path("r.csv")).size(), 4u);  // ceil(4000 / 1024)
    }
}

// The two runs have the same arguments and differ only in what standard output is. That shows the
// refusal depends on whether the output can seek, and not on the name "-".
TEST(Streams, WavToStandardOutputNeedsAFileThere) {
    Scratch dir;
    prepare(dir);
    Plumbing how;
    how.stdoutPipe = true;
    const RunResult piped = runPlumbedFiles({"run", dir.path("in.wav"), "-o", "-", "-q"}, how);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(oneErrorLine(piped)) << piped.err;
    EXPECT_NE(piped.err.find("standard output: WAV cannot be written to a pipe"), std::string::npos)
        << piped.err;
    EXPECT_EQ(piped.out, "");
    // Redirected into a file, standard output can seek.
    const RunResult redirected = runPlumbedFiles({"run", dir.path("in.wav"), "-o", "-", "-q"}, {});
    ASSERT_EQ(redirected.status, 0) << redirected.err;
    const Probe p = probe(keep(dir, "out.wav", redirected.out));
    EXPECT_EQ(p.major, SF_FORMAT_WAV);
    EXPECT_EQ(p.frames, 4000);
}

TEST(Streams, ReportAndPlotGoToStandardOutputAlone) {
    Scratch dir;
    prepare(dir);
    Plumbing how;
    how.stdoutPipe = true;
    const RunResult report = runPlumbedFiles(
        {"run", dir.path("in.wav"), "-o", dir.path("o.wav"), "--report", "-", "--no-progress"},
        how);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out.rfind("frame,time_s,", 0), 0u) << report.out;
    EXPECT_EQ(lineCount(report.out), 5) << report.out;  // the header and 4 frames
    EXPECT_NE(report.err.find("2 microphones"), std::string::npos) << report.err;

    const RunResult plot = runPlumbedFiles(patternArgs({"-o", "-"}), how);
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.out.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    // A PNG ends with its IEND chunk: nothing was printed after it.
    ASSERT_GE(plot.out.size(), 12u);
    // The last chunk of a PNG is 12 bytes long: 4 for its length, 4 for the name and 4 for the
    // checksum. The name therefore starts 8 bytes before the end, and anything printed after the
    // image would shift it.
    EXPECT_EQ(plot.out.substr(plot.out.size() - 8, 4), "IEND");
    EXPECT_NE(plot.err.find("beam width"), std::string::npos) << plot.err;

    const RunResult svg = runPlumbedFiles(patternArgs({"-o", "-", "--type", "svg"}), how);
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.out.find("</svg>"), std::string::npos);
}

// A reader that leaves early ends the tool as an interrupt would: no
// temporary of its other outputs is left, and none of them appears.
TEST(Streams, AClosedPipeLeavesNoPartialFiles) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), tone(2, 64000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Plumbing how;
    how.stdoutPipe = true;
    how.reader = "head -c 10";
    const RunResult r = runPlumbedFiles({"run", dir.path("in.wav"), "-o", "-", "--type", "au",
                                    "--report", dir.path("r.csv"), "--frame", "16", "-q"},
                                   how);
    // head takes 10 bytes and leaves, while the AU stream is 24 + 2 * 64000 = 128024 bytes, more
    // than a Linux pipe holds by default (65536). The tool is thus still writing when the reader
    // has gone and is ended by SIGPIPE, which the shell reports as 128 + 13 = 141.
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.wav"});
}

TEST(Streams, StandardInputIsReadThroughAPipeOrAFile) {
    Scratch dir;
    prepare(dir);
    const Audio in = readAudio(dir.path("in.wav"));
    // The reference is made from the same recording opened by name; both ways through standard
    // input have to give exactly the same samples.
    RunResult ref = runFiles({"run", dir.path("in.wav"), "-o", dir.path("ref.wav"), "-q"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        Plumbing how;
        how.stdinFile = dir.path("in.wav");
        how.stdinPipe = pipe;
        const RunResult r = runPlumbedFiles({"run", "-", "-o", dir.path("o.wav"), "-q"}, how);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readAudio(dir.path("o.wav")).channels, readAudio(dir.path("ref.wav")).channels);
    }
    // FLAC cannot be opened from a pipe by libsndfile; a file on standard
    // input can.
    writeAudio(dir.path("in.flac"), in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    Plumbing flac;
    flac.stdinFile = dir.path("in.flac");
    flac.stdinPipe = true;
    const RunResult piped = runPlumbedFiles({"run", "-", "-o", dir.path("f.wav"), "-q"}, flac);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(oneErrorLine(piped)) << piped.err;
    EXPECT_NE(piped.err.find("cannot read standard input"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("from a pipe it reads WAV, W64, AIFF, AU and OGG"), std::string::npos)
        << piped.err;
    // The same FLAC file and the same arguments, but now redirected, so libsndfile can seek in it.
    flac.stdinPipe = false;
    const RunResult file = runPlumbedFiles({"run", "-", "-o", dir.path("f.wav"), "-q"}, flac);
    EXPECT_EQ(file.status, 0) << file.err;
}

// ---------------------------------------------------------------------------
// Replacing an existing output, and refusing to with -n.

struct ReplaceCase {
    const char* name;
    std::vector<std::string> args;
    const char* existing;             // the output that exists beforehand
    std::vector<const char*> others;  // outputs that do not
};

// For run and pattern, the output and the extra file take turns as the one that exists. This shows
// that permissions are kept for either, and that one existing file under -n also stops the other
// from being written.
const ReplaceCase kReplace[] = {
    {"run_output",
     {"run", "IN", "-o", "DIR/o.wav", "--report", "DIR/r.csv", "-q"},
     "o.wav",
     {"r.csv"}},
    {"run_report",
     {"run", "IN", "-o", "DIR/o.wav", "--report", "DIR/r.csv", "-q"},
     "r.csv",
     {"o.wav"}},
    {"pattern_plot", patternArgs({"-o", "DIR/p.png", "--csv", "DIR/p.csv"}), "p.png", {"p.csv"}},
    {"pattern_csv", patternArgs({"-o", "DIR/p.png", "--csv", "DIR/p.csv"}), "p.csv", {"p.png"}},
    {"demo_file",
     {"demo", "--out", "DIR/d", "--mics", "2", "--no-progress"},
     "d/beamformed.wav",
     {"d/scene.wav", "d/beam_pattern.png"}},
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, KeepsOwnerAndPermissionBits) {
    const ReplaceCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    // The demo case writes its existing file into d before the tool runs, so the folder has to be
    // there; the other cases do not use it.
    ASSERT_EQ(mkdir(dir.path("d").c_str(), 0777), 0);
    const std::string target = dir.path(c.existing);
    writeText(target, "previous");
    // Under the usual umask of 022 a new file would get 0644, so 0600 afterwards shows that the
    // bits were taken over from the old file.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    // Only root may give a file to another user, so the owner and group are set and checked only
    // then. For other users the test covers the permission bits alone.
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 1234, 4321), 0);
    }
    const RunResult r = runFiles(expand(dir, c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    // Makes sure that the file really was written. Without it, a run that left the old file alone
    // would pass the checks on mode and owner.
    EXPECT_NE(readText(target), "previous");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

TEST_P(Replace, NoClobberRefusesBeforeAnyWork) {
    const ReplaceCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    ASSERT_EQ(mkdir(dir.path("d").c_str(), 0777), 0);
    writeText(dir.path(c.existing), "previous");
    for (const char* flag : {"-n", "--no-clobber"}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> args = expand(dir, c.args);
        // Goes in after the subcommand, because withArray looks for "run" or "pattern" at args[0]
        // to add the spacing.
        args.insert(args.begin() + 1, flag);
        const RunResult r = runFiles(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(oneErrorLine(r)) << r.err;
        EXPECT_NE(r.err.find(dir.path(c.existing) + " exists; not replaced (--no-clobber)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readText(dir.path(c.existing)), "previous");
        // An output that did not exist must not appear either: the refusal covers the run as a
        // whole and not just the file in the way.
        for (const char* other : c.others)
            EXPECT_FALSE(exists(dir.path(other))) << other << " was written";
    }
    // Without an existing output -n is no obstacle.
    ASSERT_EQ(unlink(dir.path(c.existing).c_str()), 0);
    std::vector<std::string> args = expand(dir, c.args);
    args.insert(args.begin() + 1, "-n");
    const RunResult r = runFiles(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir.path(c.existing)));
}

INSTANTIATE_TEST_SUITE_P(Files, Replace, ::testing::ValuesIn(kReplace),
                         [](const auto& info) { return std::string(info.param.name); });

// -n holds to the end: a file that turns up at the target while the run is
// under way is not replaced by the finished output.
TEST(Replace, NoClobberKeepsAFileThatAppearsMeanwhile) {
    Scratch dir;
    const std::string fifo = dir.path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The recording arrives through the FIFO in two parts; the file appears
    // between them, once the output's temporary exists.
    const std::string wav = wavWithHeader(1, 8000, 8000);
    // Written by the thread below and read here only after it has been joined, so it needs no
    // lock.
    RunResult r;
    std::atomic<bool> toolDone{false};
    // runFiles returns only when the tool has ended, so it needs a thread of its own while the
    // test feeds the FIFO and puts the file in place.
    std::thread tool([&] {
        r = runFiles({"run", fifo, "-o", dir.path("o.wav"), "-n", "--frame", "256", "-q"});
        toolDone.store(true);
    });
    // The writer's end opens once the tool has opened the reader's; a tool
    // that stops before must not leave the test waiting for ever.
    int fd = -1;
    // Up to 3000 tries 10 ms apart, about 30 seconds. With O_NONBLOCK the open fails until a
    // reader is there, so the loop can also watch toolDone; a blocking open could not.
    for (int i = 0; i < 3000 && fd < 0 && !toolDone.load(); ++i) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) usleep(10000);
    }
    if (fd < 0) {
        tool.join();
        FAIL() << "the tool never opened its input: " << r.err;
    }
    fcntl(fd, F_SETFL, 0);  // blocking writes from here on
    // The file is 44 + 8000 * 2 = 16044 bytes. The first 4000 hold the header and 1978 samples,
    // several frames of 256. The remaining 12044 are held back, so the tool has to wait for input
    // and cannot finish before the other file is in place.
    EXPECT_EQ(write(fd, wav.data(), 4000), 4000);
    bool pending = false;
    for (int i = 0; i < 1000 && !pending; ++i) {
        // The temporary lies in the target's own folder under a hidden name made from the
        // target's. Waiting for it shows that the tool has passed its check at the start, so what
        // follows tests the one at the end.
        for (const std::string& f : dir.files()) pending |= f.rfind(".o.wav.tmp-", 0) == 0;
        if (!pending) usleep(10000);
    }
    EXPECT_TRUE(pending) << "no temporary appeared";
    writeText(dir.path("o.wav"), "arrived meanwhile");
    EXPECT_EQ(write(fd, wav.data() + 4000, wav.size() - 4000),
              static_cast<ssize_t>(wav.size() - 4000));
    // Closing the only writer gives the tool the end of its input. It has to come before the join,
    // as the tool may be waiting for it.
    close(fd);
    tool.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneErrorLine(r)) << r.err;
    EXPECT_NE(r.err.find("appeared meanwhile; not replaced (--no-clobber)"), std::string::npos)
        << r.err;
    EXPECT_EQ(readText(dir.path("o.wav")), "arrived meanwhile");
    std::vector<std::string> names = dir.files();
    std::sort(names.begin(), names.end());
    // The tool's own temporary must be gone too, although the finished output could not be put in
    // place.
    EXPECT_EQ(names, (std::vector<std::string>{"in.fifo", "o.wav"}));
}

TEST(Replace, NewFilesGetTheUsualPermissions) {
    Scratch dir;
    prepare(dir);
    // The umask belongs to the process and is inherited by the tool. 027 takes writing from the
    // group and everything from others, so a file created with 0666 ends as 0640, the value
    // expected below.
    const mode_t was = umask(027);
    const RunResult r = runFiles(
        {"run", dir.path("in.wav"), "-o", dir.path("o.wav"), "--report", dir.path("r.csv"), "-q"});
    // Put back before the first assertion, because a failing ASSERT leaves the function and later
    // tests would go on with the wrong umask.
    umask(was);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"o.wav", "r.csv"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.path(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
    }
}

TEST(Replace, ThroughASymbolicLinkTheLinkStays) {
    Scratch dir;
    prepare(dir);
    ASSERT_EQ(mkdir(dir.path("real").c_str(), 0777), 0);
    writeText(dir.path("real/o.wav"), "previous");
    // The link is relative to its own folder. The output therefore has to end up in real/o.wav,
    // with the link itself still a link, and the two checks at the end look at one each.
    ASSERT_EQ(symlink("real/o.wav", dir.path("o.wav").c_str()), 0);
    const RunResult r = runFiles({"run", dir.path("in.wav"), "-o", dir.path("o.wav"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileType(dir.path("o.wav"), S_IFLNK));
    EXPECT_EQ(probe(dir.path("real/o.wav")).frames, 4000);
}

// ---------------------------------------------------------------------------
// The name picks the container.

struct ContainerCase {
    const char* name;
    int major;
    double tolerance;  // against the WAV's samples
};

// libsndfile rounds doubles to FLAC's integers its own way: within one step.
constexpr double kPcm24Step = 1.0 / 8388608.0;

// .aif and .aiff name the same container, and X.FLAC shows that upper case is accepted. Apart from
// FLAC the tolerance is 0, so the samples have to match exactly.
const ContainerCase kContainers[] = {
    {"x.wav", SF_FORMAT_WAV, 0.0},          {"x.w64", SF_FORMAT_W64, 0.0},
    {"x.rf64", SF_FORMAT_RF64, 0.0},        {"x.flac", SF_FORMAT_FLAC, kPcm24Step},
    {"x.aiff", SF_FORMAT_AIFF, 0.0},        {"x.aif", SF_FORMAT_AIFF, 0.0},
    {"x.caf", SF_FORMAT_CAF, 0.0},          {"x.au", SF_FORMAT_AU, 0.0},
    {"X.FLAC", SF_FORMAT_FLAC, kPcm24Step},
};

TEST(Formats, TheExtensionPicksTheContainerAndTheSamplesAreTheSame) {
    Scratch dir;
    prepare(dir);
    // The reference and the files compared with it all use pcm24, so a difference can only come
    // from the container and not from the sample format.
    RunResult ref =
        runFiles({"run", dir.path("in.wav"), "-o", dir.path("ref.wav"), "--format", "pcm24", "-q"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const Audio want = readAudio(dir.path("ref.wav"));
    for (const ContainerCase& c : kContainers) {
        SCOPED_TRACE(c.name);
        const RunResult r =
            runFiles({"run", dir.path("in.wav"), "-o", dir.path(c.name), "--format", "pcm24", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe p = probe(dir.path(c.name));
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.subtype, SF_FORMAT_PCM_24);
        const Audio got = readAudio(dir.path(c.name));
        // The result has a single channel however many microphones went in, so comparing channel 0
        // below covers it all.
        ASSERT_EQ(got.channels.size(), 1u);
        ASSERT_EQ(got.frames(), want.frames());
        double worst = 0.0;
        for (std::size_t t = 0; t < got.frames(); ++t)
            worst = std::max(worst, std::abs(got.channels[0][t] - want.channels[0][t]));
        // The small factor leaves room for rounding when the doubles are subtracted. Where the
        // tolerance is 0 the product is 0 as well, and the match stays exact.
        EXPECT_LE(worst, c.tolerance * 1.0001);
    }
    // Vorbis is lossy: the container and the length.
    const RunResult ogg = runFiles({"run", dir.path("in.wav"), "-o", dir.path("x.ogg"), "-q"});
    ASSERT_EQ(ogg.status, 0) << ogg.err;
    EXPECT_EQ(probe(dir.path("x.ogg")).major, SF_FORMAT_OGG);
    EXPECT_EQ(probe(dir.path("x.ogg")).frames, 4000);
}

TEST(Formats, WithoutFormatTheInputsOwnOrTheNearestTheContainerHolds) {
    Scratch dir;
    // The input is float on purpose. WAV and CAF can keep that, while FLAC holds only integers and
    // has to fall back on 24 bits.
    writeAudio(dir.path("in.wav"), tone(2, 4000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const auto& [name, subtype] :
         {std::pair{"o.wav", SF_FORMAT_FLOAT}, std::pair{"o.caf", SF_FORMAT_FLOAT},
          std::pair{"o.flac", SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(name);
        const RunResult r = runFiles({"run", dir.path("in.wav"), "-o", dir.path(name), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(dir.path(name)).subtype, subtype);
    }
}

// Needs no recording, as pattern works from its arguments alone. The file's first bytes are
// checked and not just its name; P.SVG shows that upper case is accepted.
TEST(Formats, PlotTypesFollowTheName) {
    Scratch dir;
    for (const auto& [name, starts] : {std::pair{"p.png", "\x89PNG"}, std::pair{"p.svg", "<?xml"},
                                       std::pair{"p.pdf", "%PDF-"}, std::pair{"P.SVG", "<?xml"}}) {
        SCOPED_TRACE(name);
        const RunResult r = runFiles(patternArgs({"-o", dir.path(name)}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readText(dir.path(name)).rfind(starts, 0), 0u);
    }
    EXPECT_NE(readText(dir.path("p.svg")).find("</svg>"), std::string::npos);
}

struct BadTypeCase {
    const char* name;
    std::vector<std::string> args;
    // A part of the message, looked for anywhere in stderr.
    const char* expect;
};

const BadTypeCase kBadTypes[] = {
    {"unknown_extension",
     {"run", "IN", "-o", "DIR/x.mp9"},
     "unknown audio file type .mp9; the extension picks the container: .wav, .w64, .rf64, .flac, "
     ".aiff/.aif, .caf, .ogg/.oga, .au/.snd"},
    {"flac_float",
     {"run", "IN", "-o", "DIR/x.flac", "--format", "float"},
     "FLAC takes pcm16 or pcm24"},
    {"flac_pcm32",
     {"run", "IN", "-o", "DIR/x.flac", "--format", "pcm32"},
     "FLAC takes pcm16 or pcm24"},
    {"ogg_with_format",
     {"run", "IN", "-o", "DIR/x.ogg", "--format", "pcm16"},
     "OGG (Vorbis) has no sample format to choose"},
    {"type_disagrees", {"run", "IN", "-o", "DIR/x.wav", "--type", "flac"}, "--type flac disagrees"},
    {"type_unknown", {"run", "IN", "-o", "-", "--type", "mp3"}, "--type mp3: expected one of wav"},
    {"plot_unknown_extension", patternArgs({"-o", "DIR/p.jpg"}),
     "unknown plot file type .jpg; the extension picks the type: .png, .svg, .pdf"},
    {"plot_type_disagrees", patternArgs({"-o", "DIR/p.png", "--type", "pdf"}),
     "--type pdf disagrees"},
};

class BadType : public ::testing::TestWithParam<BadTypeCase> {};

TEST_P(BadType, IsACommandLineError) {
    const BadTypeCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    const RunResult r = runFiles(expand(dir, c.args));
    // Errors in the command line end with 2, whereas trouble with the files themselves, as in the
    // tests above, ends with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(oneErrorLine(r)) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    // The recording is still alone in the folder: the bad type was found before any output or
    // temporary was made.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Files, BadType, ::testing::ValuesIn(kBadTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// A WAV whose length is not known up front may pass 4 GiB: it is opened as
// RF64, which libsndfile turns back into a WAV when it stays small, a
// WAVE_FORMAT_EXTENSIBLE one whose header starts with the JUNK chunk RF64
// reserved for its 64-bit sizes. One known to fit is a plain WAV as ever.
TEST(Formats, AWavOfUnknownLengthEndsAsAPlainWavWhenSmall) {
    Scratch dir;
    prepare(dir);
    // Through a pipe libsndfile does not know a W64's length.
    writeAudio(dir.path("in.w64"), readAudio(dir.path("in.wav")), SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    Plumbing how;
    how.stdinFile = dir.path("in.w64");
    how.stdinPipe = true;
    const RunResult r = runPlumbedFiles({"run", "-", "-o", dir.path("open.wav")}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("RF64"), std::string::npos) << r.err;
    const std::string open = readText(dir.path("open.wav"));
    EXPECT_EQ(open.substr(0, 4), "RIFF");
    // A RIFF file starts with "RIFF", a 4-byte size and "WAVE", so the name of its first chunk
    // stands at byte 12. The plain WAV further down has "fmt " in the same place.
    EXPECT_EQ(open.substr(12, 4), "JUNK");
    EXPECT_EQ(probe(dir.path("open.wav")).major, SF_FORMAT_WAVEX);
    EXPECT_EQ(probe(dir.path("open.wav")).frames, 4000);

    const RunResult known = runFiles({"run", dir.path("in.wav"), "-o", dir.path("known.wav"), "-q"});
    ASSERT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(readText(dir.path("known.wav")).substr(12, 4), "fmt ");
    // The two headers differ, but the samples have to be the same.
    EXPECT_EQ(readAudio(dir.path("known.wav")).channels, readAudio(dir.path("open.wav")).channels);
}

// ---------------------------------------------------------------------------
// Inputs shorter than their headers say.

TEST(Lengths, AShortInputIsNotedWithWhatWasRead) {
    Scratch dir;
    writeText(dir.path("short.wav"), wavWithHeader(4, 48000, 30000));
    writeText(dir.path("whole.wav"), wavWithHeader(4, 30000, 30000));
    // Streamed WAVs leave the length open with all ones: nothing to note.
    writeText(dir.path("open.wav"), wavWithHeader(4, 0xFFFFFFFFu, 30000));

    const RunResult s =
        runFiles({"run", dir.path("short.wav"), "-o", dir.path("o.wav"), "--no-progress"});
    ASSERT_EQ(s.status, 0) << s.err;
    // The run still succeeds: a short input earns a note and not an error, and the output is as
    // long as what was really read.
    EXPECT_NE(s.err.find("beamform: note: " + dir.path("short.wav") +
                         " declares 48000 frames, 30000 were read"),
              std::string::npos)
        << s.err;
    EXPECT_EQ(probe(dir.path("o.wav")).frames, 30000);

    // whole.wav declares exactly what it holds and open.wav leaves its length open; neither may be
    // reported. o.wav is written anew in each round, since no -n is given.
    for (const char* name : {"whole.wav", "open.wav"}) {
        const RunResult r =
            runFiles({"run", dir.path(name), "-o", dir.path("o.wav"), "--no-progress"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("declares"), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(probe(dir.path("o.wav")).frames, 30000) << name;
    }

    // Through a pipe libsndfile cannot trim the length to the file's: the
    // reader ends short of what it was told.
    Plumbing how;
    how.stdinFile = dir.path("short.wav");
    how.stdinPipe = true;
    const RunResult p = runPlumbedFiles({"run", "-", "-o", dir.path("p.wav"), "--no-progress"}, how);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.err.find("beamform: note: standard input declares 48000 frames, 30000 were read"),
              std::string::npos)
        << p.err;
    EXPECT_EQ(probe(dir.path("p.wav")).frames, 30000);

    const RunResult quiet = runFiles({"run", dir.path("short.wav"), "-o", dir.path("o.wav"), "-q"});
    // -q silences this note too, though the input is the same short file.
    EXPECT_EQ(quiet.err, "");
}

// ---------------------------------------------------------------------------
// A module named without a slash is the file in the current folder.

class InFolder {
public:
    explicit InFolder(const std::string& dir) {
        // An empty was_ marks that the old folder is not known, and the destructor then does not
        // try to go back.
        if (!getcwd(was_, sizeof was_)) was_[0] = 0;
        // The current folder belongs to the whole process, so this changes it for whatever runs
        // while the object lives, including the tool, which inherits it.
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~InFolder() {
        if (was_[0] && chdir(was_) != 0) std::fprintf(stderr, "cannot return to %s\n", was_);
    }
    bool ok() const { return ok_; }

private:
    char was_[4096];
    bool ok_ = false;
};

TEST(ModulePath, ANameWithoutASlashIsTheFileHere) {
    Scratch dir;
    prepare(dir);
    writeText(dir.path("beamformer.so"), readText(ZK_BEAMFORMER_MODULE));
    // Declared after dir and so destroyed before it: the process has left the folder by the time
    // the Scratch goes.
    InFolder here(dir.dir());
    ASSERT_TRUE(here.ok());
    const RunResult r =
        runFiles({"run", "in.wav", "-o", "m.wav", "--module", "beamformer.so", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult e = runFiles({"run", "in.wav", "-o", "e.wav", "-q"});
    ASSERT_EQ(e.status, 0) << e.err;
    // The copy named by --module has to give the same samples as a run without the option.
    EXPECT_EQ(readAudio("m.wav").channels, readAudio("e.wav").channels);
    // A library that the loader would find on its search path is not taken.
    const RunResult libc = runFiles({"run", "in.wav", "-o", "c.wav", "--module", "libc.so.6", "-q"});
    EXPECT_EQ(libc.status, 1);
    EXPECT_TRUE(oneErrorLine(libc)) << libc.err;
    // The "./" in the message shows that the bare name was taken as a file in the current folder.
    // Had it been left to the loader's search path, libc.so.6 would normally have been found
    // there.
    EXPECT_NE(libc.err.find("./libc.so.6: cannot open shared object file"), std::string::npos)
        << libc.err;
}

// ---------------------------------------------------------------------------

TEST(DemoFolder, MissingParentsAreCreated) {
    Scratch dir;
    // Only the scratch folder exists at this point; a, a/b and a/b/c all have to be made by the
    // tool before it can write its files.
    const RunResult r =
        runFiles({"demo", "--out", dir.path("a/b/c"), "--mics", "2", "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"scene.wav", "mic0.wav", "talker_at_mic0.wav", "beamformed.wav",
                          "beam_pattern.png", "snr_activity.png"})
        EXPECT_TRUE(exists(dir.path(std::string("a/b/c/") + f))) << f;
}

}  // namespace
