// The line-based text files the tool reads (DOA tracks, geometry files): one
// entry per line, fields separated by blanks, tabs or commas, '#' to the end
// of the line a comment, blank lines skipped, and errors that name the file
// and the line.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace beamform {

class FieldLines {
public:
    FieldLines(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

    // The fields of the next line that has any; false at the end. Throws
    // UserError for a line that is not text and for a read error.
    bool next(std::vector<std::string>& fields);

    // Throws UserError "NAME:LINE: what".
    [[noreturn]] void fail(const std::string& what) const;
    const std::string& name() const { return name_; }
    int lineNumber() const { return lineNo_; }

private:
    std::istream& in_;
    std::string name_;
    int lineNo_ = 0;
};

// A field as a message quotes it, its bytes printable: 'abc'.
std::string quotedField(const std::string& field);

}  // namespace beamform
