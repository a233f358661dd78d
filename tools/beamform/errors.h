// The tool's one kind of failure that a user can act on: bad input, a bad
// option, a file that cannot be read or written. main() prints the message as
// one line after "beamform: " and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace beamform {

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace beamform
