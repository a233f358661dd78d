// Output files that appear whole or not at all: everything is written to a
// temporary file next to the target and renamed over it only once complete.
// A temporary that is not committed is removed by the destructor, and by an
// interrupt or termination signal.
#pragma once

#include <string>

namespace beamform {

class OutputFile {
public:
    // Creates the temporary at once, so an unwritable target fails before any
    // work is done: throws UserError "cannot write TARGET: reason".
    explicit OutputFile(const std::string& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& tempPath() const { return temp_; }

    // The caller has closed (or will not use again) the descriptor: commit()
    // does not close it twice.
    void releaseDescriptor() { fd_ = -1; }
    // Flushes to disk, gives the file the usual permissions and renames it.
    void commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

// Installs the signal handlers that remove pending temporaries.
void installCleanupHandlers();

}  // namespace beamform
