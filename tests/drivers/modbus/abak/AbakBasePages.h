#pragma once
// A controller's side of the base read: the base served as pages read with
// function 20. Page 0 holds the page count N in its first word, pages
// 1..N+1 the text with every byte pair swapped.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn::test {

class TAbakBasePages {
public:
    TAbakBasePages(const std::string& base, int pages) : FPages(pages)
    {
        EXPECT_LE(base.size(), 250u * (pages + 1)) << "a page holds at most 250 bytes";
        const size_t part = (base.size() + pages) / (pages + 1);
        for (int i = 0; i <= pages; ++i)
            FTexts.push_back(base.substr(std::min(base.size(), i * part), part));
    }
    int Announced = -1; // page 0 says this instead when set
    // The answer PDU (unit, 0x14, byte count, data) of a page.
    std::vector<uint8_t> Answer(uint16_t page) const
    {
        std::vector<uint8_t> data;
        if (page == 0) {
            const int count = Announced >= 0 ? Announced : FPages;
            data = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0};
        } else if (page <= FTexts.size()) {
            const std::string& text = FTexts[page - 1];
            data.assign(text.begin(), text.end());
            if (data.size() % 2)
                data.push_back(0);
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                std::swap(data[i], data[i + 1]);
        }
        std::vector<uint8_t> pdu = {1, 0x14, static_cast<uint8_t>(data.size())};
        pdu.insert(pdu.end(), data.begin(), data.end());
        return pdu;
    }
    // The page a request PDU (unit, 0x14, ...) asks for.
    static uint16_t PageOf(const std::vector<uint8_t>& pdu) { return static_cast<uint16_t>(pdu[4] << 8 | pdu[5]); }

private:
    int FPages;
    std::vector<std::string> FTexts;
};

} // namespace quarn::test
