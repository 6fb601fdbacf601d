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
#include <unordered_map>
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

// Hands out one shared text for equal texts (the names that every device of
// a kind gives its tags). Holds at most Limit texts: past that it forgets
// them all and starts again, so that it never keeps more than a few texts
// alive after their last user has gone.
class TSharedTextPool {
public:
    explicit TSharedTextPool(size_t limit) : FLimit(limit) {}
    TSharedTextPool(const TSharedTextPool&) = delete;
    TSharedTextPool& operator=(const TSharedTextPool&) = delete;

    TSharedText Get(std::string text)
    {
        if (text.empty())
            return TSharedText();
        if (const auto found = FTexts.find(text); found != FTexts.end())
            return found->second;
        if (FTexts.size() >= FLimit)
            FTexts.clear();
        TSharedText shared(std::move(text));
        // The key views the shared body's own characters, which never move.
        FTexts.emplace(shared.View(), shared);
        return shared;
    }
    size_t Count() const { return FTexts.size(); }

private:
    size_t FLimit;
    std::unordered_map<std::string_view, TSharedText> FTexts;
};

} // namespace quarn
