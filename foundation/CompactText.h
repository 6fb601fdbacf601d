#pragma once
// An owned text in 16 bytes, for objects kept by the hundred thousand that
// each hold a text of their own (a tag's MQTT topic): up to 15 characters
// live in the object itself, a longer text in one heap block of exactly its
// length. Its characters are always followed by a NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

class TCompactText {
public:
    TCompactText() noexcept { SetInlineSize(0); }
    explicit TCompactText(std::string_view text) { Set(text); }
    TCompactText(const TCompactText& other) { Set(other.View()); }
    TCompactText(TCompactText&& other) noexcept
    {
        std::memcpy(FBytes, other.FBytes, sizeof(FBytes));
        other.SetInlineSize(0);
    }
    TCompactText& operator=(const TCompactText& other) { return *this = other.View(); }
    TCompactText& operator=(TCompactText&& other) noexcept
    {
        std::swap(FBytes, other.FBytes);
        return *this;
    }
    TCompactText& operator=(std::string_view text)
    {
        TCompactText made(text); // the text may be this one's own
        std::swap(FBytes, made.FBytes);
        return *this;
    }
    ~TCompactText()
    {
        if (OnHeap())
            delete[] HeapChars();
    }

    const char* c_str() const { return OnHeap() ? HeapChars() : FBytes; }
    size_t size() const { return OnHeap() ? HeapSize() : kInline - static_cast<uint8_t>(FBytes[kInline]); }
    bool empty() const { return size() == 0; }
    std::string_view View() const { return {c_str(), size()}; }
    std::string str() const { return std::string(View()); }

    friend bool operator==(const TCompactText& a, std::string_view b) { return a.View() == b; }

private:
    // The last byte: kInline minus the size of an inline text (so that 15
    // characters end in a NUL), or kOnHeap. On the heap, the block's
    // address and the text's size come first.
    static constexpr size_t kInline = 15;
    static constexpr uint8_t kOnHeap = 0xFF;

    bool OnHeap() const { return static_cast<uint8_t>(FBytes[kInline]) == kOnHeap; }
    char* HeapChars() const
    {
        char* chars;
        std::memcpy(&chars, FBytes, sizeof(chars));
        return chars;
    }
    uint32_t HeapSize() const
    {
        uint32_t size;
        std::memcpy(&size, FBytes + sizeof(char*), sizeof(size));
        return size;
    }
    void SetInlineSize(size_t size)
    {
        FBytes[size] = '\0';
        FBytes[kInline] = static_cast<char>(kInline - size);
    }
    void Set(std::string_view text)
    {
        if (text.size() <= kInline) {
            std::memcpy(FBytes, text.data(), text.size());
            SetInlineSize(text.size());
            return;
        }
        if (text.size() >= UINT32_MAX)
            throw std::length_error("compact text too long");
        char* chars = new char[text.size() + 1];
        std::memcpy(chars, text.data(), text.size());
        chars[text.size()] = '\0';
        const auto size = static_cast<uint32_t>(text.size());
        std::memcpy(FBytes, &chars, sizeof(chars));
        std::memcpy(FBytes + sizeof(chars), &size, sizeof(size));
        FBytes[kInline] = static_cast<char>(kOnHeap);
    }

    alignas(8) char FBytes[kInline + 1];
};

static_assert(sizeof(TCompactText) == 16);

} // namespace quarn
