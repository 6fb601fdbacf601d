#pragma once
// An immutable text that the objects carrying the same one share: a tag's
// full name and the key its lists file it under, a description common to
// thousands of archive tags. Copies share the characters; an empty text
// holds nothing, and so does a moved-from one. Never changed in place:
// setting a new text makes a new one.
#include "foundation/SmallBlocks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quarn {

// One pointer wide, and one small block per text: the count, the length and
// the characters (with a closing NUL) sit together. Objects that carry
// these exist by the hundred thousand, and a full name of 20-40 characters
// then costs one block of 32-56 bytes instead of a string's two chunks.
class TSharedText {
public:
    TSharedText() = default;
    TSharedText(std::string_view text) : FBody(text.empty() ? nullptr : MakeBody(text)) {}
    TSharedText(const std::string& text) : TSharedText(std::string_view(text)) {}
    TSharedText(const char* text) : TSharedText(std::string_view(text)) {}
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
        if (FBody && FBody->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const size_t bytes = BodyBytes(FBody->Size);
            FBody->~TBody();
            FreeSmallBlock(FBody, bytes);
        }
    }

    // Valid while this text, or a copy of it, lives. Its characters are
    // followed by a NUL, even when empty.
    std::string_view View() const { return std::string_view(c_str(), size()); }
    operator std::string_view() const { return View(); }
    // NUL-terminated, for the interfaces that want one.
    const char* c_str() const { return FBody ? Chars() : ""; }
    size_t size() const { return FBody ? FBody->Size : 0; }
    bool empty() const { return !FBody; }

    friend bool operator==(const TSharedText& a, const TSharedText& b)
    {
        return a.FBody == b.FBody || a.View() == b.View();
    }
    // One for each kind of text, so that none needs a conversion to match.
    friend bool operator==(const TSharedText& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const TSharedText& a, const std::string& b) { return a.View() == b; }
    friend bool operator==(const TSharedText& a, const char* b) { return a.View() == b; }

private:
    struct TBody {
        std::atomic<uint32_t> Refs;
        uint32_t Size;
    };
    static_assert(sizeof(TBody) == 8 && alignof(TBody) <= kSmallBlockAlign);
    static size_t BodyBytes(size_t size) { return sizeof(TBody) + size + 1; }

    // The characters follow the header in the same block.
    const char* Chars() const { return reinterpret_cast<const char*>(FBody + 1); }

    static TBody* MakeBody(std::string_view text)
    {
        if (text.size() > UINT32_MAX - sizeof(TBody) - 1)
            throw std::length_error("shared text too long");
        void* block = AllocateSmallBlock(BodyBytes(text.size()));
        TBody* body = new (block) TBody{{1}, static_cast<uint32_t>(text.size())};
        char* chars = reinterpret_cast<char*>(body + 1);
        text.copy(chars, text.size());
        chars[text.size()] = '\0';
        return body;
    }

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

    TSharedText Get(std::string_view text)
    {
        if (text.empty())
            return TSharedText();
        if (const auto found = FTexts.find(text); found != FTexts.end())
            return found->second;
        if (FTexts.size() >= FLimit)
            FTexts.clear();
        TSharedText shared(text);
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
