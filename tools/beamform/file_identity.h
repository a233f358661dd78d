// Every command names its inputs and outputs here before it writes anything,
// so that no output replaces an input and no two outputs land in one file.
// Files are told apart by what they are, not by how they are spelled: an
// existing file by its device and inode (so ./v.wav, a symbolic or hard link
// and v.wav are one file), a file still to be created by the real path of its
// folder and its name. "-" is standard input among the inputs and standard
// output among the outputs, and is compared by what those are.
#pragma once

#include <string>
#include <vector>

namespace beamform {

struct NamedFile {
    std::string option;  // how the command line named it: "-o", "--report", "the input"
    std::string path;    // empty: not given, skipped
};

// Throws UserError naming both files when an output is the same file as an
// input or as another output, e.g. "-o v.wav would replace the input v.wav".
// Character devices are exempt: they are written in place and hold nothing
// to lose, so -o /dev/null --report /dev/null is fine.
void checkDistinctFiles(const std::vector<NamedFile>& inputs,
                        const std::vector<NamedFile>& outputs);

}  // namespace beamform
