#pragma once
// Errors inside the program are exceptions that carry a message text.
#include <stdexcept>
#include <string>

namespace quarn {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text or value that cannot be converted to the type asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

} // namespace quarn
