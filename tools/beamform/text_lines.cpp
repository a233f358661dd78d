/*
 * Reads fields from a text stream line by line, skipping lines that are blank or hold only a '#'
 * comment. The line counter advances on those too, so errors, thrown as UserError, name the line
 * as an editor counts it.
 */
#include "text_lines.h"

#include <cstdio>

#include "checks.h"
#include "errors.h"

namespace beamform {

namespace {

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string cur;
    for (char c : line) {
        // Runs of separators count as one, so "1,,2" gives two fields and an empty field cannot be
        // expressed.
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (!cur.empty()) fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) fields.push_back(cur);
    return fields;
}

// The first byte that no text line holds (control characters other than
// tabs and the carriage return of CRLF lines), or npos.
std::size_t firstNonText(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and pass for
        // control characters.
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) return i;
    }
    return std::string::npos;
}

}  // namespace

std::string quotedField(const std::string& field) {
    std::string q = "'";
    q += printableExcerpt(field);
    q += '\'';
    return q;
}

void FieldLines::fail(const std::string& what) const {
    throw UserError(name_ + ":" + std::to_string(lineNo_) + ": " + what);
}

bool FieldLines::next(std::vector<std::string>& fields) {
    std::string line;
    while (std::getline(in_, line)) {
        ++lineNo_;
        // Done before the comment is cut off, so a control byte inside a comment is rejected too.
        const std::size_t bad = firstNonText(line);
        if (bad != std::string::npos) {
            char where[48];
            std::snprintf(where, sizeof where, "byte 0x%02x at column %zu",
                          static_cast<unsigned char>(line[bad]), bad + 1);
            fail(std::string("not a text line (") + where + "): " + quotedField(line));
        }
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        fields = splitFields(line);
        if (!fields.empty()) return true;
    }
    // getline also stops on a failed read, which must not pass for the end of the input.
    if (in_.bad()) throw UserError(name_ + ": read error");
    return false;
}

}  // namespace beamform
