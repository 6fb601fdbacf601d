#include "engine/channels/SocketChannel.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

TSocketChannel::TSocketChannel(TChannelType type, TSettingsFactory createSettings)
    : TChannel(type, createSettings)
{
    ConfigSettings<TChannelSettings>().SetTimeout(100);
}

void TSocketChannel::Start()
{
    TChannel::Start();
    std::lock_guard lock(FInputLock);
    ResetInput();
    FLongRequestLogged = false;
}

void TSocketChannel::ResetInput()
{
    FInput.clear(); // the capacity stays for the next answer
    FOverflowLogged = false;
}

uint32_t TSocketChannel::InSize() const
{
    std::lock_guard lock(FInputLock);
    return static_cast<uint32_t>(FInput.size());
}

void TSocketChannel::AddInput(const uint8_t* data, uint32_t count)
{
    std::lock_guard lock(FInputLock);
    try {
        // The buffer grows with the answers: thousands of channels each
        // holding the largest possible one would cost megabytes for nothing.
        if (uint64_t{FInput.size()} + count <= kInputSize) {
            FInput.insert(FInput.end(), data, data + count);
            FLastByteTime = TickCount64();
            return;
        }
        // A peer that floods the line would fill the log with this line.
        if (!FOverflowLogged)
            AddAppLog("Количество байт в канале " + Name() +
                      " превышает размер приемного буфера. Принятых байт = " + std::to_string(count) +
                      ", байт в буфере = " + std::to_string(FInput.size()));
        FOverflowLogged = true;
    } catch (const std::exception& e) {
        AddAppLog("Исключение в канале " + Name() + ": " + e.what() + ". Принятых байт = " + std::to_string(count) +
                  ", байт в буфере = " + std::to_string(FInput.size()));
    }
}

bool TSocketChannel::ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer)
{
    const uint32_t interval = LoopSettings<TChannelSettings>().Interval();
    std::lock_guard lock(FInputLock);
    if (FInput.empty() || static_cast<int64_t>(TickCount64() - FLastByteTime) < int64_t{interval})
        return true;
    LogAnswer(FInput);
    answer.assign(FInput.begin(), FInput.begin() + std::min<size_t>(FInput.size(), maxSize));
    ResetInput();
    return true;
}

TChannel::TLineReady TSocketChannel::PrepareLine(const TExchange& exchange)
{
    if (exchange.Request.size() <= kSendBufferSize) {
        FLongRequestLogged = false;
        return lrReady;
    }
    if (!FLongRequestLogged)
        AddAppLog("Запрос по каналу \"" + ShortDescription() + "\" не отправлен: его длина " +
                  std::to_string(exchange.Request.size()) + " байт больше " + std::to_string(kSendBufferSize));
    FLongRequestLogged = true;
    return lrRefused;
}

void TSocketChannel::StartRequest(const TExchange& exchange)
{
    std::lock_guard lock(FInputLock);
    LogTraffic(exchange.Request, 0, true, exchange.Secrets);
    // No stamp of the last byte: it is read only while input is held, and
    // AddInput stamps it with the first byte.
    ResetInput();
}

void TSocketChannel::AttachThread(std::shared_ptr<TReadyChannels> ready, size_t index)
{
    std::lock_guard guard(FThreadLock);
    FReady = std::move(ready);
    FThreadIndex = index;
    FPollKey = index + 1; // 0 is the thread's own wake-up
}

void TSocketChannel::DetachThread()
{
    std::lock_guard guard(FThreadLock);
    FReady.reset();
}

void TSocketChannel::Nudge()
{
    std::lock_guard guard(FThreadLock);
    if (FReady)
        FReady->Mark(FThreadIndex);
}

uint64_t TSocketChannel::NextDue()
{
    uint64_t due = ExchangeDue();
    if (!Awaiting())
        return due;
    const uint32_t interval = LoopSettings<TChannelSettings>().Interval();
    std::lock_guard lock(FInputLock);
    // An answer is taken once Interval ms have passed since its last byte.
    if (!FInput.empty()) {
        const uint64_t complete = std::max<uint64_t>(FLastByteTime + interval, 1);
        due = due ? std::min(due, complete) : complete;
    }
    return due;
}

} // namespace quarn
