#pragma once
// A log viewer for tests: connects to the log stream, joins large frames
// sent in pieces, and decodes greeting, sources and record frames. Written
// from the byte format, not from the server's code.
#include "platform/SeqPacketSocket.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

struct TStreamFrame {
    uint32_t Code = 0;
    std::vector<uint8_t> Bytes; // the whole frame as received
    uint16_t Version = 0;       // greeting
    std::string Xml;            // sources (UTF-8)
    double Time = 0;            // record
    uint32_t SourceCode = 0;
    std::string Source;
    std::string Text;
};

// Decodes one whole frame; std::runtime_error for a frame that breaks the
// format (lengths, codes, terminators).
TStreamFrame DecodeStreamFrame(const std::vector<uint8_t>& bytes);

class TLogStreamClient {
public:
    explicit TLogStreamClient(const std::string& path);
    // Connects, retrying until the server listens or TimeoutMs passed.
    static TLogStreamClient WaitConnect(const std::string& path, int timeoutMs = 5000);

    bool Connected() const { return FSocket.IsOpen(); }
    // The next message as sent, or nothing after TimeoutMs or at the end.
    std::optional<std::vector<uint8_t>> NextMessage(int timeoutMs = 3000);
    // The next frame, pieces joined; nothing after TimeoutMs or at the end.
    std::optional<TStreamFrame> Next(int timeoutMs = 3000);
    // Frames until Count arrived or one wait ran out.
    std::vector<TStreamFrame> Take(size_t count, int timeoutMs = 3000);
    // True when the server ended the connection within TimeoutMs (messages
    // still arriving are skipped).
    bool WaitClosed(int timeoutMs);
    bool SendRaw(const std::vector<uint8_t>& bytes);
    void Close() { FSocket.Close(); }

private:
    TLogStreamClient() = default;
    TSeqPacketSocket FSocket;
    bool FClosed = false;
};

} // namespace quarn::test
