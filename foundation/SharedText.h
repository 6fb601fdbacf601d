#pragma once
// An immutable text that the objects carrying the same one share: a tag's
// full name and the key its lists file it under, a description common to
// thousands of archive tags. Copies share the characters; an empty text
// holds nothing, and so does a moved-from one. Never changed in place:
// setting a new text makes a new one.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// One pointer wide, the count and the text in one block: objects that carry
// these exist by the ten thousand.
class TSharedText {
public:
    TSharedText() = default;
    TSharedText(std::string text) : FBody(text.empty() ? nullptr : new TBody{{1}, std::move(text)}) {}
    TSharedText(const char* text) : TSharedText(std::string(text)) {}
    TSharedText(const TSharedText& other) noexcept : FBody(other.FBody)
    {
        if (FBody)
            FBody->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    TSharedText(TSharedText&& other) noexcept : FBody(other.FBody) { other.FBody = nullptr; }
    TSharedText& operator=(TSharedText other) noexcept
    {
        std::swap(FBody, other.FBody);
        return *this;
    }
    ~TSharedText()
    {
        if (FBody && FBody->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete FBody;
    }

    const std::string& str() const { return FBody ? FBody->Text : Empty(); }
    operator const std::string&() const { return str(); }
    std::string_view View() const { return str(); }
    bool empty() const { return !FBody; }

    friend bool operator==(const TSharedText& a, const TSharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const TSharedText& a, const std::string& b) { return a.str() == b; }

private:
    static const std::string& Empty()
    {
        static const std::string empty;
        return empty;
    }

    struct TBody {
        std::atomic<uint32_t> Refs;
        const std::string Text;
    };
    TBody* FBody = nullptr;
};

} // namespace quarn
