/*
 * Orders two UTF-8 texts with a Russian ICU collator, and by their bytes when that collator is
 * missing, fails or sees no difference. Each thread builds its own collator at its first
 * comparison and keeps it.
 */
#include "platform/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace quarn {

namespace {

// One collator per thread: ICU collators are not to be shared between threads.
const icu::Collator* ThreadCollator()
{
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale("ru", "RU"), status));
        // A failed creation is kept as null: this thread then compares by bytes from now on and
        // does not try again.
        if (U_FAILURE(status))
            made.reset();
        else
            made->setStrength(icu::Collator::TERTIARY); // case matters
        return made;
    }();
    return collator.get();
}

int ByteOrder(std::string_view a, std::string_view b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); }

} // namespace

int CompareLocaleText(std::string_view a, std::string_view b)
{
    const icu::Collator* collator = ThreadCollator();
    if (!collator)
        return ByteOrder(a, b);
    UErrorCode status = U_ZERO_ERROR;
    // The lengths go along with the pointers, so the views need no terminating zero.
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status) || result == UCOL_EQUAL)
        return ByteOrder(a, b);
    return result == UCOL_LESS ? -1 : 1;
}

} // namespace quarn
