#include "output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

bool gNoClobber = false;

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

bool isPipeMode(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

std::string cannotWrite(const std::string& target, int err) {
    return "cannot write " + outputName(target) + ": " + std::strerror(err);
}

// Renames without replacing what may have appeared at `to` since the
// command started; where the file system has no such rename, a hard link
// gives the same guarantee.
bool renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

}  // namespace

void setNoClobber(bool on) {
    gNoClobber = on;
}

void refuseToClobber(const std::string& target) {
    if (!gNoClobber || target == "-") return;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        throw UserError(target + " exists; not replaced (--no-clobber)");
}

bool isPipeTarget(const std::string& target) {
    struct stat st {};
    if (target == "-") return fstat(STDOUT_FILENO, &st) == 0 && isPipeMode(st.st_mode);
    return stat(target.c_str(), &st) == 0 && isPipeMode(st.st_mode);
}

std::string outputName(const std::string& target) {
    return target == "-" ? "standard output" : target;
}

void installCleanupHandlers() {
    struct sigaction sa {};
    sa.sa_handler = removePendingAndExit;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A reader that goes away (beamform ... -o - | head) ends the tool like
    // an interrupt does, leaving no temporaries of its other outputs.
    sigaction(SIGPIPE, &sa, nullptr);
}

bool OutputFile::syncData(int fd) {
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

OutputFile::OutputFile(const std::string& target) : target_(target), dest_(target) {
    if (target.empty()) throw UserError("empty output path");
    if (target == "-") {
        std::fflush(stdout);
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw UserError(cannotWrite(target, errno));
        // Standard output carries this file alone from here on.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        inPlace_ = true;
        return;
    }
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw UserError("cannot write " + target + ": it is a directory");
        if (!S_ISREG(st.st_mode)) {
            openInPlace(st);
            return;
        }
        refuseToClobber(target);
        replacing_ = true;
        mode_ = st.st_mode & 0777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        // Through a symbolic link the file it points to is replaced, and the
        // link stays.
        struct stat link {};
        if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(target.c_str(), resolved)) dest_ = resolved;
        }
    }
    std::string tmpl = directoryOf(dest_) + "/." + baseName(dest_) + ".tmp-XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) throw UserError(cannotWrite(target, errno));
    temp_ = tmpl;
    slot_ = claimSlot(temp_);
}

void OutputFile::openInPlace(const struct stat& st) {
    inPlace_ = true;
    if (S_ISSOCK(st.st_mode)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (target_.size() >= sizeof addr.sun_path)
            throw UserError("cannot write " + target_ + ": socket path too long");
        std::memcpy(addr.sun_path, target_.c_str(), target_.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw UserError(cannotWrite(target_, errno));
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            close(fd_);
            fd_ = -1;
            throw UserError(cannotWrite(target_, err));
        }
        return;
    }
    // A device or FIFO: opened as it is, never truncated or replaced.
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw UserError(cannotWrite(target_, errno));
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    releaseSlot(slot_);
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        if (!inPlace_ && !syncData(fd_)) throw UserError(cannotWrite(target_, errno));
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) throw UserError(cannotWrite(target_, errno));
    }
    if (inPlace_) {
        committed_ = true;
        return;
    }
    if (replacing_) {
        // As root, a user's file stays the user's; elsewhere a change of
        // owner is refused and the file becomes the writer's, as with any
        // new file.
        if (uid_ != geteuid() || gid_ != getegid()) {
            [[maybe_unused]] const int kept = chown(temp_.c_str(), uid_, gid_);
        }
        chmod(temp_.c_str(), mode_);
    } else {
        // mkstemp makes the file private; give it what a new file would get.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(temp_.c_str(), 0666 & ~mask);
    }
    const bool renamed = gNoClobber ? renameNoReplace(temp_.c_str(), dest_.c_str())
                                    : rename(temp_.c_str(), dest_.c_str()) == 0;
    if (!renamed) {
        if (errno == EEXIST)
            throw UserError(target_ + " appeared meanwhile; not replaced (--no-clobber)");
        throw UserError(cannotWrite(target_, errno));
    }
    committed_ = true;
    releaseSlot(slot_);
    slot_ = -1;
}

void TextFile::commit(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(out_.fd(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            throw UserError("cannot write " + out_.target() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(put);
    }
    out_.commit();
}

}  // namespace beamform
