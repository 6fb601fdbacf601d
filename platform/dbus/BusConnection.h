#pragma once
// A connection to a message bus (sd-bus). The library is not thread-safe
// per connection, so one thread at a time reads it: the bus thread, the
// main thread while it serves its queue, or a caller while it waits for its
// own answer (the main thread keeps serving its queue meanwhile). Calls
// that arrive always run on the main thread, through the main-thread queue.
#include "platform/Exception.h"
#include "platform/dbus/BusValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quarn {

// No bus could be reached, or it refused what was asked.
class EBusError : public Exception {
public:
    using Exception::Exception;
};

enum class TBusKind { System, Session };

struct TBusCall {
    std::string Sender; // the caller's unique name
    std::string Path;
    std::string Interface;
    std::string Member;
    std::string Signature;
    TBusValues Args;
};

struct TBusReply {
    std::string ErrorName; // empty for a good answer
    std::string ErrorText;
    TBusValues Values;

    bool Ok() const { return ErrorName.empty(); }
    static TBusReply Error(std::string name, std::string text);
    static TBusReply Good(TBusValues values);
};

// Error names of our own answers.
inline constexpr const char* BusErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr const char* BusErrorUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
inline constexpr const char* BusErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* BusErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* BusErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* BusErrorLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr const char* BusErrorNoReply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr const char* BusErrorDisconnected = "org.freedesktop.DBus.Error.Disconnected";
inline constexpr const char* BusErrorFailed = "org.freedesktop.DBus.Error.Failed";
// Ours, never sent: a peer answered in another form than the call expects.
inline constexpr const char* BusErrorUnexpectedAnswer = "org.quarn.Error.UnexpectedAnswer";

// The bus a program of this kind uses: QUARN_DBUS_ADDRESS when set, else
// the system bus or the session bus.
std::string BusAddressFor(TBusKind kind);

class TBusConnection {
public:
    using TCallHandler = std::function<TBusReply(const TBusCall&)>;
    // Looks at a call's header (its Args empty) before the arguments are
    // read, on whichever thread reads the connection: an answer that is no
    // good answer refuses the call at once, unread. Limits bounds what is read.
    using TCallCheck = std::function<TBusReply(const TBusCall& header, TArgumentLimits& limits)>;
    using TPeerHandler = std::function<void(const std::string& uniqueName)>;

    // Connects and starts the bus thread. Raises EBusError, whose text the
    // caller logs once, when the bus cannot be reached.
    explicit TBusConnection(const std::string& address);
    explicit TBusConnection(TBusKind kind) : TBusConnection(BusAddressFor(kind)) {}
    ~TBusConnection();
    TBusConnection(const TBusConnection&) = delete;
    TBusConnection& operator=(const TBusConnection&) = delete;

    const std::string& UniqueName() const;
    // Raises EBusError when another connection owns Name or the bus refuses.
    void RequestName(const std::string& name);

    // Calls to object paths at or below Prefix run Handler on the main
    // thread once Check let them through; one prefix per connection. Set
    // before calls can come.
    void Serve(const std::string& prefix, TCallHandler handler, TCallCheck check = {});
    // Calls are answered UnknownObject and peers are no longer watched.
    void StopServing();
    // Runs on the main thread when a connection of the bus ends.
    void OnPeerGone(TPeerHandler handler);
    // Runs on the main thread once when this connection breaks.
    void OnLost(std::function<void()> handler);

    // Sends the call and waits for the answer (at most TimeoutMs); a
    // time-out, a lost bus or an error answer come back as an error reply.
    // On the main thread the wait serves the main-thread queue unless
    // ServeQueue is false. A good answer whose signature is none of
    // Accepted (when given) comes back as UnexpectedAnswer, unread.
    TBusReply Call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& member, const TBusValues& args, int timeoutMs, bool serveQueue = true,
                   std::vector<std::string> accepted = {});
    // Sends a call without waiting for (or wanting) an answer.
    void Notify(const std::string& destination, const std::string& path, const std::string& interface,
                const std::string& member, TBusValues args);

    bool Connected() const;

    // The most calls of one sender waiting for the main thread, and the most
    // their arguments may cost (BusValueCost; one call alone included);
    // more are refused with LimitsExceeded, a call over the bytes before
    // the rest of it is read.
    static constexpr size_t MaxPendingPerSender = 256;
    static constexpr uint64_t MaxPendingBytesPerSender = 64ull << 20;

    struct TImpl;

private:
    std::shared_ptr<TImpl> FImpl;
};

} // namespace quarn
