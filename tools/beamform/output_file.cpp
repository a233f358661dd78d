#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace beamform {

namespace {

// Paths of pending temporaries for the signal handler, which may use only
// async-signal-safe calls (unlink, _exit) on plain memory.
constexpr int kSlots = 8;
constexpr int kPathBytes = 4096;
char gPending[kSlots][kPathBytes];
volatile std::sig_atomic_t gUsed[kSlots];

int claimSlot(const std::string& path) {
    if (path.size() + 1 > static_cast<std::size_t>(kPathBytes)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!gUsed[i]) {
            std::memcpy(gPending[i], path.c_str(), path.size() + 1);
            gUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) gUsed[slot] = 0;
}

extern "C" void removePendingAndExit(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i]) unlink(gPending[i]);
    _exit(128 + sig);
}

std::string directoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

std::string baseName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void installCleanupHandlers() {
    struct sigaction sa {};
    sa.sa_handler = removePendingAndExit;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

OutputFile::OutputFile(const std::string& target) : target_(target) {
    if (target.empty()) throw UserError("empty output path");
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw UserError("cannot write " + target + ": it is a directory");
    std::string tmpl = directoryOf(target) + "/." + baseName(target) + ".tmp-XXXXXX";
    fd_ = mkstemp(tmpl.data());
    if (fd_ < 0) throw UserError("cannot write " + target + ": " + std::strerror(errno));
    temp_ = tmpl;
    slot_ = claimSlot(temp_);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    releaseSlot(slot_);
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        if (fsync(fd_) != 0 && errno != EINVAL)
            throw UserError("cannot write " + target_ + ": " + std::strerror(errno));
        if (close(fd_) != 0) {
            fd_ = -1;
            throw UserError("cannot write " + target_ + ": " + std::strerror(errno));
        }
        fd_ = -1;
    }
    // mkstemp makes the file private; give it what a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw UserError("cannot write " + target_ + ": " + std::strerror(errno));
    committed_ = true;
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace beamform
