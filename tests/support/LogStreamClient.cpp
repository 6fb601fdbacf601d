/*
 * Connects to a log stream over a sequenced-packet socket and turns its messages into decoded
 * frames. NextMessage is the base: it receives one message within a time limit and notes the end
 * of the connection in FClosed, which WaitClosed watches. Next builds on it and joins the pieces
 * sent between two marker messages before DecodeStreamFrame checks and splits the bytes with
 * TReader. Running out of time gives nothing or fewer frames, while bytes that break the format
 * throw.
 */
#include "tests/support/LogStreamClient.h"

#include "platform/TextEncoding.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quarn::test {

namespace {

// Reads little-endian values from front to back. Each read checks the remaining length through
// Need before it touches the bytes, so a short frame throws. It keeps only a reference, so the
// vector must outlive the reader.
class TReader {
public:
    explicit TReader(const std::vector<uint8_t>& bytes) : FBytes(bytes) {}
    uint32_t U32()
    {
        Need(4);
        uint32_t v = 0;
        // The cast comes before the shift because a plain byte would become a signed int, and a
        // high byte moved by 24 would reach its sign bit. Bytes 10 00 00 00 (hex) give 16.
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(FBytes[FPos + i]) << (8 * i);
        FPos += 4;
        return v;
    }
    uint16_t U16()
    {
        Need(2);
        const uint16_t v = static_cast<uint16_t>(FBytes[FPos] | (FBytes[FPos + 1] << 8));
        FPos += 2;
        return v;
    }
    double Double()
    {
        Need(8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(FBytes[FPos + i]) << (8 * i);
        FPos += 8;
        double v;
        // Copies the bit pattern instead of converting the number: bytes 00 00 00 00 00 00 F0 3F
        // give the bits 0x3FF0000000000000, which is 1.0.
        std::memcpy(&v, &bits, sizeof(v));
        return v;
    }
    // Length (2n + 6), n UTF-16LE units, two zero bytes.
    std::string String()
    {
        const uint32_t length = U32();
        // The length counts its own four bytes and the terminator, so 6 is an empty string and 10
        // holds two units (4 + 4 + 2). Smaller values would wrap around in the subtraction below.
        if (length < 6 || length % 2 != 0)
            throw std::runtime_error("bad string block length");
        const size_t units = (length - 6) / 2;
        std::u16string text;
        for (size_t i = 0; i < units; ++i)
            text.push_back(static_cast<char16_t>(U16()));
        if (U16() != 0)
            throw std::runtime_error("string block without terminator");
        return Utf16ToUtf8(text);
    }
    size_t Position() const { return FPos; }

private:
    void Need(size_t n) const
    {
        if (FPos + n > FBytes.size())
            throw std::runtime_error("frame too short");
    }
    const std::vector<uint8_t>& FBytes;
    size_t FPos = 0;
};

// The size test comes first and keeps the fixed offsets below inside the message. A record or
// greeting cannot match, as the first "MAGC" stands where a frame has its code and is none of 1, 2
// or 3.
bool IsControl(const std::vector<uint8_t>& message, const char* tag)
{
    return message.size() == 16 && message[0] == 16 && message[1] == 0 && message[2] == 0 && message[3] == 0 &&
           std::memcmp(&message[4], "MAGC", 4) == 0 && std::memcmp(&message[8], tag, 4) == 0 &&
           std::memcmp(&message[12], "MAGC", 4) == 0;
}

} // namespace

TStreamFrame DecodeStreamFrame(const std::vector<uint8_t>& bytes)
{
    TReader reader(bytes);
    TStreamFrame frame;
    frame.Bytes = bytes;
    const uint32_t length = reader.U32();
    // The length field counts the whole frame, itself included: a greeting is 4 + 4 + 2 = 10
    // bytes.
    if (length != bytes.size())
        throw std::runtime_error("frame length " + std::to_string(length) + " but " + std::to_string(bytes.size()) +
                                 " bytes");
    frame.Code = reader.U32();
    switch (frame.Code) {
    case 1:
        frame.Version = reader.U16();
        break;
    case 2:
        frame.Xml = reader.String();
        break;
    case 3:
        frame.Time = reader.Double();
        frame.SourceCode = reader.U32();
        frame.Source = reader.String();
        frame.Text = reader.String();
        break;
    default:
        throw std::runtime_error("unknown frame code " + std::to_string(frame.Code));
    }
    if (reader.Position() != bytes.size())
        throw std::runtime_error("bytes after the end of the frame");
    return frame;
}

TLogStreamClient::TLogStreamClient(const std::string& path) : FSocket(TSeqPacketSocket::Connect(path)) {}

TLogStreamClient TLogStreamClient::WaitConnect(const std::string& path, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    TLogStreamClient client;
    // The deadline is looked at only after a failed attempt, so even a timeout of 0 tries once.
    // When time runs out the client comes back unconnected; ask Connected().
    while (!(client.FSocket = TSeqPacketSocket::Connect(path)).IsOpen() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return client;
}

std::optional<std::vector<uint8_t>> TLogStreamClient::NextMessage(int timeoutMs)
{
    if (!FSocket.IsOpen() || FClosed)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> message;
    for (;;) {
        // Receives before looking at the clock, so a message already waiting is returned even with
        // a timeout of 0.
        switch (FSocket.Receive(message)) {
        case TSocketIo::Done:
            return message;
        case TSocketIo::Closed:
        case TSocketIo::Failed:
            // Stays set for good: later calls return nothing at once without touching the socket.
            FClosed = true;
            return std::nullopt;
        case TSocketIo::WouldBlock:
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        FSocket.Wait(true, false, nullptr, static_cast<int>(left.count()));
    }
}

std::optional<TStreamFrame> TLogStreamClient::Next(int timeoutMs)
{
    std::optional<std::vector<uint8_t>> message = NextMessage(timeoutMs);
    if (!message)
        return std::nullopt;
    if (IsControl(*message, "STMB")) {
        std::vector<uint8_t> joined;
        for (;;) {
            // Each piece gets the full timeout anew, so a large frame may take longer than
            // timeoutMs in all. Once the start marker is read, a missing piece throws, since the
            // frame can no longer be completed.
            std::optional<std::vector<uint8_t>> piece = NextMessage(timeoutMs);
            if (!piece)
                throw std::runtime_error("large frame cut off");
            if (IsControl(*piece, "ETMB"))
                break;
            if (piece->size() > 0xFFFE)
                throw std::runtime_error("piece of a large frame longer than 65,534 bytes");
            joined.insert(joined.end(), piece->begin(), piece->end());
        }
        return DecodeStreamFrame(joined);
    }
    return DecodeStreamFrame(*message);
}

std::vector<TStreamFrame> TLogStreamClient::Take(size_t count, int timeoutMs)
{
    std::vector<TStreamFrame> frames;
    while (frames.size() < count) {
        std::optional<TStreamFrame> frame = Next(timeoutMs);
        if (!frame)
            break;
        frames.push_back(std::move(*frame));
    }
    return frames;
}

bool TLogStreamClient::WaitClosed(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        NextMessage(static_cast<int>(left.count()));
    }
    return true;
}

bool TLogStreamClient::SendRaw(const std::vector<uint8_t>& bytes)
{
    // Retries only while the socket would block, up to 1000 times with a wait of 10 passed each
    // time; any other failure ends it at once.
    for (int i = 0; i < 1000; ++i) {
        const TSocketIo result = FSocket.Send(bytes.data(), bytes.size());
        if (result == TSocketIo::Done)
            return true;
        if (result != TSocketIo::WouldBlock)
            return false;
        FSocket.Wait(false, true, nullptr, 10);
    }
    return false;
}

} // namespace quarn::test
