#pragma once
// Hexadecimal texts and the 8-bit checksums of text protocols.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Each byte as two upper-case digits, pairs separated by one blank.
std::string BytesToHex(const void* data, int count);
std::string BytesToHex(std::string_view bytes);

// 0 when Text has fewer than 2 characters, holds anything but hex digits
// (either case) and blanks, or holds an odd number of digits; else the bytes,
// at most BufSize of them, and their number.
int HexToBytes(std::string_view text, uint8_t* buffer, int bufSize);
// The same into a vector; empty on failure.
std::vector<uint8_t> HexToBytes(std::string_view text);

// The 8-bit sum of the bytes (protocol text in the ANSI code page) as two
// upper-case hex digits.
std::string MakeCheckSum(std::string_view ansiText);
// Frame = body, two checksum characters, one final character.
bool VerifyCheckSum(std::string_view frame);

} // namespace quarn
