/*
 * Settles the message of an EOpcError once, at construction; only the OPC table is asked, so
 * E_ACCESSDENIED reads "0x80070005".
 */
#include "opc/OpcError.h"

#include "opc/OpcErrorText.h"

#include <cstdio>

namespace quarn {

namespace {

std::string MessageOf(HRESULT code)
{
    std::string text;
    if (OpcErrorText(code, text))
        return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return hex;
}

} // namespace

EOpcError::EOpcError(HRESULT code) : Exception(MessageOf(code)), FCode(code) {}

} // namespace quarn
