/*
 * Folds case by way of an ICU string and back to UTF-8. Comparing tests the bytes first, which
 * spares identical texts the conversion, then compares the folded forms.
 */
#include "platform/TextCase.h"

#include "platform/TextEncoding.h"

#include <unicode/unistr.h>

namespace quarn {

std::string FoldCase(std::string_view utf8)
{
    if (!IsValidUtf8(utf8))
        return std::string(utf8);
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
        .foldCase()
        .toUTF8String(folded);
    return folded;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (!IsValidUtf8(a) || !IsValidUtf8(b))
        return false;
    return FoldCase(a) == FoldCase(b);
}

} // namespace quarn
