/*
 * Compares a command's outputs with its inputs and with one another. Each path given is turned
 * into an Identity, by device and inode if it exists and by resolved folder and name if not;
 * checkDistinctFiles then holds each output against the inputs and the outputs ahead of it, and
 * throws at the first match.
 */
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "errors.h"

namespace beamform {

namespace {

struct Identity {
    bool exists = false;
    bool charDevice = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;  // for a file that does not exist yet
};

// An existing file never equals one still to be created; between two of the same kind, only that
// kind's fields count.
bool operator==(const Identity& a, const Identity& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.dev == b.dev && a.ino == b.ino;
    return a.resolved == b.resolved;
}

Identity fromStat(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.charDevice = S_ISCHR(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

Identity identify(const std::string& path, bool input) {
    struct stat st {};
    if (path == "-") {
        if (fstat(input ? STDIN_FILENO : STDOUT_FILENO, &st) == 0) return fromStat(st);
        Identity closed;
        // A closed standard stream has no inode to compare; two different names keep input and
        // output from comparing equal.
        closed.resolved = input ? "<standard input>" : "<standard output>";
        return closed;
    }
    if (stat(path.c_str(), &st) == 0) return fromStat(st);
    // Not there yet: the folder it would be created in, resolved, and its name.
    Identity id;
    const std::size_t cut = path.find_last_of('/');
    // A file in the root has its slash at 0, where substr would give an empty folder.
    const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    char real[PATH_MAX];
    // If the folder cannot be resolved, the path stands as typed.
    id.resolved = realpath(dir.c_str(), real) ? std::string(real) + "/" + name : path;
    return id;
}

std::string shown(const NamedFile& f, bool input) {
    if (f.path != "-") return f.path;
    return input ? "- (standard input)" : "- (standard output)";
}

}  // namespace

void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs) {
    std::vector<std::pair<const NamedFile*, Identity>> in, out;
    for (const NamedFile& f : inputs)
        if (!f.path.empty()) in.emplace_back(&f, identify(f.path, true));
    for (const NamedFile& f : outputs)
        if (!f.path.empty()) out.emplace_back(&f, identify(f.path, false));
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto& [file, id] = out[k];
        // Equal identities share this flag, so testing the output's covers the pair.
        if (id.charDevice) continue;
        for (const auto& [other, otherId] : in)
            if (id == otherId)
                throw UserError(file->option + " " + shown(*file, false) + " would replace " +
                                other->option + " " + shown(*other, true));
        for (std::size_t j = 0; j < k; ++j)
            if (id == out[j].second)
                throw UserError(out[j].first->option + " " + shown(*out[j].first, false) + " and " +
                                file->option + " " + shown(*file, false) + " are the same file");
    }
}

}  // namespace beamform
