#pragma once
// Speeds that have no B-constant go through the kernel's termios2. Kept
// apart because its header clashes with <termios.h>.
#include <cstdint>

namespace quarn::detail {

// Sets both directions of the open terminal to BaudRate; the errno on failure, else 0.
int SetCustomBaudRate(int handle, uint32_t baudRate);

} // namespace quarn::detail
