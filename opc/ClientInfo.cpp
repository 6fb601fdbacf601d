#include "opc/ClientInfo.h"

#include "opc/AsyncCallbackThread.h"
#include "opc/OpcItemServer.h"
#include "platform/TextEncoding.h"

#include <map>

namespace quarn {

namespace {

// The log of each connection, while one of its clients lives.
std::shared_ptr<TConnectionLog> ConnectionLogOf(const std::string& connection)
{
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<TConnectionLog>> logs;
    std::lock_guard guard(lock);
    std::weak_ptr<TConnectionLog>& entry = logs[connection];
    std::shared_ptr<TConnectionLog> log = entry.lock();
    if (!log) {
        log = std::make_shared<TConnectionLog>();
        entry = log;
    }
    // Connections that went are forgotten now and then.
    if (logs.size() > 1024)
        std::erase_if(logs, [](const auto& each) { return each.second.expired(); });
    return log;
}

} // namespace

TClientInfo::TClientInfo() = default;

TClientInfo::~TClientInfo() = default;

void TClientInfo::StartCallbackThread(std::string connection)
{
    if (FCallbackThread)
        return;
    FConnection = std::move(connection);
    if (!FConnection.empty())
        FConnectionLog = ConnectionLogOf(FConnection);
    FCallbackThread = std::make_shared<TAsyncCallbackThread>(*this, FConnection);
}

void TClientInfo::StopCallbackThread()
{
    if (FCallbackThread)
        FCallbackThread->Terminate();
}

std::string TClientInfo::ClientName() const
{
    std::lock_guard lock(FLock);
    return FClientName;
}

void TClientInfo::SetClientName(std::string name)
{
    std::lock_guard lock(FLock);
    FClientName = std::move(name);
}

FILETIME TClientInfo::LastUpdateTime() const
{
    std::lock_guard lock(FLock);
    return FLastUpdateTime;
}

FILETIME TClientInfo::StampLastUpdateTime()
{
    const FILETIME now = FileTimeNow();
    std::lock_guard lock(FLock);
    FLastUpdateTime = now;
    return now;
}

void TClientInfo::SetShutdownSink(TComPtr<IOPCShutdown> sink)
{
    TComPtr<IOPCShutdown> old;
    {
        std::lock_guard lock(FLock);
        old = std::exchange(FOPCShutdown, std::move(sink));
    }
    // Old is released here, outside the lock: a release may call out.
}

bool TClientInfo::ShutdownRequestAvail() const
{
    std::lock_guard lock(FLock);
    return static_cast<bool>(FOPCShutdown);
}

bool TClientInfo::ShutdownRequest(const std::string& reason)
{
    TComPtr<IOPCShutdown> sink;
    {
        std::lock_guard lock(FLock);
        sink = FOPCShutdown;
    }
    if (!sink)
        return false;
    // Across processes the transport bounds how long this call may take.
    HRESULT hr = E_FAIL;
    try {
        const std::u16string text = Utf8ToUtf16(reason);
        hr = sink->ShutdownRequest(text.c_str());
    } catch (...) {
        hr = E_FAIL; // a sink that throws failed as any other
    }
    if (FAILED(hr)) {
        // Held: the call may be made on the client's callback thread.
        const TItemServerUse server;
        if (server.Get())
            server.Get()->ShutdownCallbackFailed(hr, *this);
    }
    return true;
}

void TClientInfo::NoticeDisconnected()
{
    if (FDisconnectNoticed.exchange(true))
        return;
    if (TOpcItemServer* server = FindItemServer())
        server->Notify(TOpcNotice::ClientDisconnected, *this);
}

} // namespace quarn
