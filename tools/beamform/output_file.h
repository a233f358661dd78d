// Output files that appear whole or not at all: a regular file (or a new
// one) is written to a temporary file next to the target and renamed over it
// only once complete, with the replaced file's owner and permission bits. A
// temporary that is not committed is removed by the destructor, and by an
// interrupt, termination or broken-pipe signal.
//
// Targets that hold no contents of their own to replace are written in place
// and never renamed over: "-" (standard output), and an existing device,
// FIFO or socket.
#pragma once

#include <sys/stat.h>

#include <string>

namespace beamform {

// -n/--no-clobber for the whole process: no existing regular file is
// replaced. Off by default.
void setNoClobber(bool on);
// Throws UserError "TARGET exists; not replaced (--no-clobber)" when
// --no-clobber is on and target names an existing regular file. Commands
// call it for every output before any work; OutputFile calls it again.
void refuseToClobber(const std::string& target);

// True when target is written through a pipe, FIFO or socket (nothing can
// seek there): "-" with such a standard output, or an existing FIFO or
// socket. Checked before opening, since opening a FIFO that is then left
// unwritten hands its reader an empty stream.
bool isPipeTarget(const std::string& target);

// "standard output" for "-", else the path.
std::string outputName(const std::string& target);

class OutputFile {
public:
    // Creates the temporary (or opens the target in place) at once, so an
    // unwritable target fails before any work is done: throws UserError
    // "cannot write TARGET: reason". For "-" the tool's standard output is
    // handed over to this file: from then on whatever the tool prints goes
    // to stderr, so nothing else lands in the data.
    explicit OutputFile(const std::string& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // "standard output" for "-", else the target.
    std::string name() const { return outputName(target_); }
    // Written in place ("-", a device, FIFO or socket); there is no temporary.
    bool inPlace() const { return inPlace_; }
    // The temporary while it is pending; empty when written in place.
    const std::string& tempPath() const { return temp_; }

    // The caller has closed (or will not use again) the descriptor: commit()
    // does not close it twice.
    void releaseDescriptor() { fd_ = -1; }
    // Flushes to disk, gives the file its permissions and renames it over
    // the target; in place, just closes. Throws UserError on failure, and
    // under --no-clobber when a file has appeared at the target meanwhile.
    void commit();

    // fsync that accepts descriptors which cannot be synced (pipes, devices).
    static bool syncData(int fd);

private:
    void openInPlace(const struct stat& st);

    std::string target_;
    std::string dest_;  // what the temporary is renamed to: the target, through a link
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
    bool inPlace_ = false;
    bool replacing_ = false;  // an existing regular file: keep its owner and mode
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Installs the signal handlers that remove pending temporaries.
// A whole text file written through a temporary, renamed into place at
// commit(): it appears complete or not at all.
class TextFile {
public:
    explicit TextFile(const std::string& path) : out_(path) {}
    // Throws UserError when the text cannot be written.
    void commit(const std::string& text);

private:
    OutputFile out_;
};

void installCleanupHandlers();

}  // namespace beamform
