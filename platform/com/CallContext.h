#pragma once
// Who made the call an object is serving on this thread: the bus
// connection of a client in another process, or nobody ("") for a caller
// in this process. The bus sets it around every call it hands to an
// object, so that the object can bound what one connection may hold.
#include <string>

namespace quarn {

// The caller of the call being served on this thread; "" for none.
const std::string& CurrentCaller();

// Names the caller for the calls made on this thread until it ends.
class TCallerScope {
public:
    explicit TCallerScope(std::string caller);
    ~TCallerScope();
    TCallerScope(const TCallerScope&) = delete;
    TCallerScope& operator=(const TCallerScope&) = delete;

private:
    std::string FOuter;
};

} // namespace quarn
