/*
 * Runs the command-line program through the shell and gives tests its exit status and output,
 * along with temporary directories and helpers for audio, text and CSV files. A run redirects both
 * output streams into a scratch directory of its own and reads them back before that directory is
 * removed. Failing to open an audio file or create a directory throws, whereas a text file that
 * cannot be read yields empty text, and so no CSV rows.
 */
#include "cli_support.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clitest {

namespace {

// The shell expands nothing inside single quotes. A quote in the text closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace

Scratch::Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/beamform-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

Scratch::~Scratch() {
    const std::string cmd = "rm -rf " + quote(dir_);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

// Bare names in readdir's order, which is unspecified: sort before comparing. Subdirectories are
// listed but not entered.
std::vector<std::string> Scratch::files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

RunResult runTool(const std::vector<std::string>& args) {
    Scratch capture;
    // Under the sanitizers, the font library's lifelong caches are not ours.
    std::string cmd = "LSAN_OPTIONS=print_suppressions=0:suppressions=" + quote(ZK_CLI_LSAN_SUPPRESSIONS) + " " +
                      quote(ZK_BEAMFORM_EXE);
    for (const std::string& a : args) {
        cmd.push_back(' ');
        cmd.append(quote(a));
    }
    cmd.append(" >");
    cmd.append(quote(capture.path("out")));
    // Without the leading space the 2 would join the output file's name.
    cmd.append(" 2>");
    cmd.append(quote(capture.path("err")));
    cmd.append(" </dev/null");
    const int raw = std::system(cmd.c_str());
    RunResult r;
    // system() reports on the shell, so 127 can mean that it did not find the program; -1 means
    // there was no normal exit.
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    r.out = readText(capture.path("out"));
    r.err = readText(capture.path("err"));
    return r;
}

// format is a full libsndfile format, container and subtype together; readAudio hands back the
// subtype alone.
void writeAudio(const std::string& path, const Audio& audio, int format) {
    SF_INFO info{};
    info.channels = static_cast<int>(audio.channels.size());
    info.samplerate = audio.sampleRate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    const std::size_t c = audio.channels.size(), n = audio.frames();
    // libsndfile wants interleaved frames: with 2 channels, channel 1 at t = 3 goes to index 7.
    std::vector<double> inter(c * n);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t k = 0; k < c; ++k) inter[t * c + k] = audio.channels[k][t];
    sf_writef_double(f, inter.data(), static_cast<sf_count_t>(n));
    sf_close(f);
}

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio a;
    a.sampleRate = info.samplerate;
    a.subtype = info.format & SF_FORMAT_SUBMASK;
    const std::size_t c = static_cast<std::size_t>(info.channels),
                      n = static_cast<std::size_t>(info.frames);
    std::vector<double> inter(c * n);
    sf_readf_double(f, inter.data(), static_cast<sf_count_t>(n));
    sf_close(f);
    a.channels.assign(c, std::vector<double>(n));
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t k = 0; k < c; ++k) a.channels[k][t] = inter[t * c + k];
    return a;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The first line goes to header, which may be null, and is left out of the rows. Commas split even
// inside quotes; a blank line gives one empty field.
std::vector<std::vector<std::string>> readCsv(const std::string& path,
                                              std::vector<std::string>* header) {
    std::istringstream in(readText(path));
    std::string line;
    std::vector<std::vector<std::string>> rows;
    bool first = true;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string cur;
        for (char c : line) {
            if (c == ',') {
                fields.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The last field has no comma after it, so "a," gives two fields, the second empty.
        fields.push_back(cur);
        if (first) {
            if (header) *header = fields;
            first = false;
        } else {
            rows.push_back(fields);
        }
    }
    return rows;
}

int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    // An unterminated last line counts too: "a\nb" and "a\nb\n" both give 2.
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

}  // namespace clitest
