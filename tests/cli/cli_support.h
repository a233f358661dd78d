// Helpers of the tool tests: a scratch folder per test, running the built
// beamform with captured output, and reading and writing audio files.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Runs beamform with the arguments (each passed as one word, shell-quoted).
RunResult runTool(const std::vector<std::string>& args);

// A fresh folder under the system's temporary directory, removed afterwards.
class Scratch {
public:
    Scratch();
    ~Scratch();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    std::vector<std::string> files() const;  // names in the folder, hidden ones included

private:
    std::string dir_;
};

struct Audio {
    int sampleRate = 0;
    std::vector<std::vector<double>> channels;
    int subtype = 0;  // SF_FORMAT_SUBMASK part
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

void writeAudio(const std::string& path, const Audio& audio, int format);
Audio readAudio(const std::string& path);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// Rows of a CSV file with a header line, split at commas.
std::vector<std::vector<std::string>> readCsv(const std::string& path,
                                              std::vector<std::string>* header = nullptr);

// Number of lines in a text (a last line without a newline counts).
int lineCount(const std::string& text);

}  // namespace clitest
