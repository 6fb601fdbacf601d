#pragma once
// What the item server knows of one connected client: its name, locale,
// shutdown sink and status. The client's server object (TServerImpl) is
// the one implementation.
#include "opc/LogLimits.h"
#include "opc/interfaces/OpcCommon.h"
#include "opc/interfaces/OpcDa.h"
#include "platform/DateTime.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace quarn {

class TAsyncCallbackThread;
class TItemIdList;

class TClientInfo {
public:
    // The client's current branch in the address space, none before its
    // first browse; under the item server's namespace lock.
    TItemIdList* BrowsePos() const { return FBrowsePos; }
    void SetBrowsePos(TItemIdList* branch) { FBrowsePos = branch; }

    std::string ClientName() const;
    LCID Locale() const { return FLCID.load(); }
    FILETIME LastUpdateTime() const;
    OPCSERVERSTATE ServerState() const { return FServerState.load(); }

    // Sets the last update time to now (UTC) and returns it; groups call
    // it whenever they deliver data.
    FILETIME StampLastUpdateTime();

    virtual size_t GroupCount() const = 0;
    // A reference to the client's object, or none when it is ending.
    virtual TComPtr<IUnknown> TryReference() = 0;
    // Takes the client apart as though it had released everything: every
    // later call answers RPC_E_DISCONNECTED at once, the groups and the
    // sink are let go on the main thread (posted there from other threads)
    // and ClientDisconnected runs; a second call does nothing.
    virtual void ForceDisconnect() = 0;

    // Where the client's groups queue their data callbacks; none before the
    // client is initialised. Once the client ends or is forced off it drops
    // what it is given. The handle keeps it for work that may end after the
    // client (an asynchronous write's answer).
    TAsyncCallbackThread* CallbackThread() const { return FCallbackThread.get(); }
    std::shared_ptr<TAsyncCallbackThread> CallbackThreadHandle() const { return FCallbackThread; }

    // The bus connection of a client in another process; "" for a client
    // in this process. Calls into a client of another process never run on
    // the main thread.
    const std::string& Connection() const { return FConnection; }

    // What the client's groups write to the log (their coming and going,
    // and refusals), bounded per run; its groups keep theirs to their end.
    const std::shared_ptr<TBurstLog>& GroupLog() const { return FGroupLog; }
    TBurstLog& RefusalLog() { return FRefusalLog; }

    bool ShutdownRequestAvail() const;
    // False without a shutdown sink; else calls it (never under a lock)
    // and reports a failure to the item server's ShutdownCallbackFailed.
    bool ShutdownRequest(const std::string& reason);

protected:
    TClientInfo();
    ~TClientInfo();

    // The client's thread, shared with the other objects of its connection.
    void StartCallbackThread(std::string connection);
    // Nothing queued is delivered any more (main thread).
    void StopCallbackThread();

    void SetClientName(std::string name);
    void SetLocale(LCID locale) { FLCID = locale; }
    void SetShutdownSink(TComPtr<IOPCShutdown> sink);
    // Runs the item server's ClientDisconnected once in the client's life.
    void NoticeDisconnected();

    std::atomic<OPCSERVERSTATE> FServerState{OPC_STATUS_RUNNING};

private:
    mutable std::mutex FLock; // name, sink and time
    std::string FClientName;
    std::atomic<LCID> FLCID{LOCALE_SYSTEM_DEFAULT};
    TComPtr<IOPCShutdown> FOPCShutdown;
    FILETIME FLastUpdateTime;
    std::atomic<bool> FDisconnectNoticed{false};
    std::shared_ptr<TAsyncCallbackThread> FCallbackThread;
    std::string FConnection;
    std::shared_ptr<TBurstLog> FGroupLog = std::make_shared<TBurstLog>(10);
    TBurstLog FRefusalLog{1};
    TItemIdList* FBrowsePos = nullptr;
};

} // namespace quarn
