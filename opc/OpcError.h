#pragma once
// The two exceptions of the OPC server. Every OPC method catches EOpcError
// and answers its ErrorCode.
#include "platform/Exception.h"
#include "platform/com/HResult.h"

#include <string>

namespace quarn {

class EOpcError : public Exception {
public:
    // The message is the code's text when it has one, else the code in hexadecimal.
    explicit EOpcError(HRESULT code);

    // A code that is no failure would tell the client all went well: E_FAIL then.
    HRESULT ErrorCode() const { return FAILED(FCode) ? FCode : E_FAIL; }

private:
    HRESULT FCode;
};

// A fault in the server's own structure.
class EOpcServer : public Exception {
public:
    using Exception::Exception;
};

} // namespace quarn
