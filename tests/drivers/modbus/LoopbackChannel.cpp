/*
 * Implements a channel over a TCP connection to the loopback address. Requests are written
 * straight to the non-blocking socket; incoming bytes gather in FInput, and ReceiveAnswer hands
 * them out once the line has been silent for the set interval. The socket and the connected state
 * change together in Open and Close.
 */
#include "tests/drivers/modbus/LoopbackChannel.h"

#include "platform/Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::test {

TLoopbackChannel::TLoopbackChannel(uint16_t port) : TChannel(ctEthernet, &CreateSettings), FPort(port)
{
    SetName("Loopback");
}

// The thread has to end while the socket and input members still exist; the base destructor would
// be too late.
TLoopbackChannel::~TLoopbackChannel() { TLoopbackChannel::Stop(); }

std::unique_ptr<TChannelSettings> TLoopbackChannel::CreateSettings() { return std::make_unique<TChannelSettings>(); }

std::unique_ptr<TUniqueObject> TLoopbackChannel::CreateSameKind() const
{
    return std::make_unique<TLoopbackChannel>(FPort);
}

std::string TLoopbackChannel::ShortDescription() const { return Name() + " (" + AddressText() + ")"; }

std::string TLoopbackChannel::AddressText() const { return "127.0.0.1:" + std::to_string(FPort); }

void TLoopbackChannel::Start()
{
    TChannel::Start();
    StartThread();
}

void TLoopbackChannel::Stop()
{
    // The reverse of Start: the thread ends before the base class stops.
    StopThread();
    TChannel::Stop();
}

bool TLoopbackChannel::Open()
{
    if (Connected())
        return true;
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(FSocket);
        FSocket = -1;
        return false;
    }
    const int one = 1;
    // Sends a small request at once instead of holding it back to join it with later data.
    setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Set only after connect, which therefore gives its final result directly instead of "in
    // progress".
    fcntl(FSocket, F_SETFL, fcntl(FSocket, F_GETFL) | O_NONBLOCK);
    // Bytes of an earlier connection must not become the start of the first answer.
    FInput.clear();
    SetConnected(true);
    return true;
}

void TLoopbackChannel::Close()
{
    if (FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
    }
    // Marked down before the queued tasks end, so nobody queues on a dead line.
    SetConnected(false);
    TChannel::Close();
}

bool TLoopbackChannel::ReadInput()
{
    for (;;) {
        uint8_t buffer[4096];
        const ssize_t n = read(FSocket, buffer, sizeof(buffer));
        if (n > 0) {
            FInput.insert(FInput.end(), buffer, buffer + n);
            FLastByteTime = TickCount64();
            continue;
        }
        // The server closed the connection. Bytes read before that stay in FInput.
        if (n == 0)
            return false;
        // Nothing more to read for now is the normal end of the loop, not a failure.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

void TLoopbackChannel::ClearInput()
{
    // Fetches what still waits in the socket first, so that a late answer is dropped too.
    ReadInput();
    FInput.clear();
}

bool TLoopbackChannel::SendRequest(const TExchange& exchange)
{
    LogTraffic(exchange.Request, 0, true, exchange.Secrets);
    size_t sent = 0;
    while (sent < exchange.Request.size()) {
        const ssize_t n = write(FSocket, exchange.Request.data() + sent, exchange.Request.size() - sent);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    SetSendTime(TickCount64());
    return true;
}

bool TLoopbackChannel::ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer)
{
    answer.clear();
    const bool open = ReadInput();
    if (!open)
        return false;
    const auto silence = static_cast<int64_t>(TickCount64() - FLastByteTime);
    // With an interval of 50 ms, a last byte 30 ms ago means the answer may still go on; answer
    // then stays empty and the result is true.
    if (!FInput.empty() && silence >= int64_t{LoopSettings<TChannelSettings>().Interval()}) {
        // Bytes beyond maxSize are dropped with the rest of the input: of 8 bytes with a limit of
        // 5, the last 3 are lost.
        answer.assign(FInput.begin(), FInput.begin() + std::min<size_t>(maxSize, FInput.size()));
        FInput.clear();
        LogAnswer(answer);
    }
    return true;
}

} // namespace quarn::test
