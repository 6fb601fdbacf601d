/*
 * Runs one communication line: a thread takes tasks from a write and a read queue and exchanges
 * them one at a time. RunLoop repeats a guarded pass that checks the settings, opens the line and
 * moves the current exchange one step on. The exchange works on a copy of the task's request, so
 * the line is used without holding the queue locks, and the task is touched again only after its
 * queue confirms that it is still live. Where both queues are locked, the read queue comes first.
 */
#include "engine/channels/Channel.h"

#include "foundation/SettingsAttributes.h"
#include "engine/channels/ChannelLogRecord.h"
#include "engine/channels/ChannelThread.h"
#include "foundation/AppLog.h"
#include "foundation/DeferredWakes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <mutex>

namespace quarn {

namespace {

// Decides which settings the properties work on: the configured ones while the engine stands, the
// current ones while it runs.
std::atomic<bool> gEngineRunning{false};

std::mutex gEnableHandlerLock;
TEnableDevicesHandler gEnableHandler;

// Held while listeners are called: a removed one is not running any more.
std::mutex gStateListenersLock;
// Not owned: a listener must be removed before it is destroyed. The mutex is not recursive, so a
// listener must not add or remove listeners, or change a connected state, from inside its call.
std::vector<IChannelStateListener*> gStateListeners;

// Signed, so a tick slightly ahead of the clock gives a small negative age instead of a huge one.
// A tick of 0 gives the whole clock value, which reads as long ago.
int64_t Since(uint64_t tick) { return static_cast<int64_t>(TickCount64() - tick); }

} // namespace

void SetEngineRunning(bool running) { gEngineRunning.store(running, std::memory_order_release); }

bool EngineRunning() { return gEngineRunning.load(std::memory_order_acquire); }

void SetEnableDevicesHandler(TEnableDevicesHandler handler)
{
    std::lock_guard guard(gEnableHandlerLock);
    gEnableHandler = std::move(handler);
}

void AddChannelStateListener(IChannelStateListener* listener)
{
    std::lock_guard guard(gStateListenersLock);
    // A null or already registered listener is ignored, so one removal is enough to end its calls.
    if (listener && std::find(gStateListeners.begin(), gStateListeners.end(), listener) == gStateListeners.end())
        gStateListeners.push_back(listener);
}

void RemoveChannelStateListener(IChannelStateListener* listener)
{
    std::lock_guard guard(gStateListenersLock);
    std::erase(gStateListeners, listener);
}

// The exchange returns the old value in one atomic step, so setting the same state again tells the
// listeners nothing, and of two threads setting the same new state only one reports it.
void TChannel::SetConnected(bool value)
{
    if (FConnected.exchange(value, std::memory_order_acq_rel) == value)
        return;
    std::lock_guard guard(gStateListenersLock);
    for (IChannelStateListener* listener : gStateListeners)
        listener->ChannelStateChanged(*this);
}

TChannel::TChannel(TChannelType type, TSettingsFactory createSettings)
    : FChannelType(type),
      FConfigSettings(createSettings()),
      FCurrSettings(createSettings()),
      FPrevSettings(createSettings())
{
    // Captures nothing and gets the channel back through the context pointer, so both queues share
    // it. Whichever queue receives a task, WorkArrived is called.
    const auto arrived = [](void* channel) { static_cast<TChannel*>(channel)->WorkArrived(); };
    FReadQueue.SetOnAdd(arrived, this);
    FWriteQueue.SetOnAdd(arrived, this);
}

// Named with its class because the derived part is already destroyed here. A derived class must
// release its own resources in its own destructor.
TChannel::~TChannel() { TChannel::Stop(); }

TChannelSettings& TChannel::PropertySettings() const { return EngineRunning() ? *FCurrSettings : *FConfigSettings; }

uint32_t TChannel::Timeout() const
{
    return ReadSetting<TChannelSettings>([](const TChannelSettings& s) { return s.Timeout(); });
}

void TChannel::SetTimeout(uint32_t value)
{
    WriteSetting<TChannelSettings>([value](TChannelSettings& s) { s.SetTimeout(value); });
}

uint32_t TChannel::Delay() const
{
    return ReadSetting<TChannelSettings>([](const TChannelSettings& s) { return s.Delay(); });
}

void TChannel::SetDelay(uint32_t value)
{
    WriteSetting<TChannelSettings>([value](TChannelSettings& s) { s.SetDelay(value); });
}

uint32_t TChannel::Interval() const
{
    return ReadSetting<TChannelSettings>([](const TChannelSettings& s) { return s.Interval(); });
}

void TChannel::SetInterval(uint32_t value)
{
    WriteSetting<TChannelSettings>([value](TChannelSettings& s) { s.SetInterval(value); });
}

bool TChannel::EnableDevices() const
{
    return ReadSetting<TChannelSettings>([](const TChannelSettings& s) { return s.EnableDevices(); });
}

// The value is stored in either engine state, but the log line and the handler call follow only
// while the engine runs.
void TChannel::SetEnableDevices(bool value)
{
    WriteSetting<TChannelSettings>([value](TChannelSettings& s) { s.SetEnableDevices(value); });
    if (!EngineRunning())
        return;
    AddAppLog(std::string(value ? "Разрешен" : "Запрещен") + " опрос всех устройств на канале \"" +
              ShortDescription() + "\"");
    // Copied under the lock and called outside it, so the handler may run long, or replace itself,
    // without blocking or deadlocking SetEnableDevicesHandler.
    TEnableDevicesHandler handler;
    {
        std::lock_guard guard(gEnableHandlerLock);
        handler = gEnableHandler;
    }
    if (handler)
        handler(*this, value);
}

void TChannel::Assign(const TUniqueObject& source)
{
    TUniqueObject::Assign(source);
    // A source that is not a channel has given its base part by now and has nothing more to offer.
    // Assigning a channel to itself stops here too.
    const auto* channel = dynamic_cast<const TChannel*>(&source);
    if (!channel || channel == this)
        return;
    SetName(channel->FName);
    // The source's values are read before the write below begins, so its getters do not run inside
    // this channel's settings write.
    const uint32_t timeout = channel->Timeout();
    const uint32_t delay = channel->Delay();
    const uint32_t interval = channel->Interval();
    const bool enable = channel->EnableDevices();
    // A copy is no change made by an operator: nothing is logged or passed to devices.
    WriteSetting<TChannelSettings>([&](TChannelSettings& s) {
        s.SetTimeout(timeout);
        s.SetDelay(delay);
        s.SetInterval(interval);
        s.SetEnableDevices(enable);
    });
    FEnableOPC = channel->FEnableOPC;
    FDescription = channel->FDescription;
}

std::unique_ptr<TChannel> TChannel::CloneChannel(bool newUniqueNumber) const
{
    std::unique_ptr<TUniqueObject> clone = CloneSelf(newUniqueNumber);
    // The cast is unchecked and relies on CloneSelf making an object of the channel's own class.
    // Release hands over the ownership, so the clone has one owner throughout.
    return std::unique_ptr<TChannel>(static_cast<TChannel*>(clone.release()));
}

void TChannel::LoadSettings(TXmlNode node)
{
    SetName(GetNodeAttribute(node, "name", std::string("Канал")));
    const uint32_t timeout = GetUInt32Attribute(node, "timeout", 1000);
    const uint32_t interval = GetUInt32Attribute(node, "interval", 4);
    const uint32_t delay = GetUInt32Attribute(node, "delay", 10);
    const bool enable = GetNodeAttribute(node, "enable_poll", true);
    // All four values go in as one write, so the set loaded from the node is applied together.
    WriteSetting<TChannelSettings>([&](TChannelSettings& s) {
        s.SetTimeout(timeout);
        s.SetInterval(interval);
        s.SetDelay(delay);
        s.SetEnableDevices(enable);
    });
    FEnableOPC = GetNodeAttribute(node, "enableopc", true);
    FDescription = GetNodeAttribute(node, "description", std::string());
}

void TChannel::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "name", FName);
    SetNodeAttribute(node, "timeout", Timeout());
    SetNodeAttribute(node, "delay", Delay());
    SetNodeAttribute(node, "interval", Interval());
    SetNodeAttribute(node, "enableopc", FEnableOPC);
    SetNodeAttribute(node, "description", FDescription);
    SetNodeAttribute(node, "enable_poll", EnableDevices());
}

// Resets the channel for a new run. Both queue locks are held to the end, so no task can slip in
// between clearing the queues and resetting the exchange state.
void TChannel::Start()
{
    auto readLock = FReadQueue.Lock();
    auto writeLock = FWriteQueue.Lock();
    {
        auto settingsLock = LockCritSection(FSettingsLock);
        // Configured settings become the current ones, and these the previous ones. With the write
        // counter noted under the same lock, the first CheckSettings finds no change and asks for
        // no reconnect.
        FCurrSettings->Assign(*FConfigSettings);
        FPrevSettings->Assign(*FCurrSettings);
        FSettingsWritesSeen = FSettingsWrites.load(std::memory_order_acquire);
    }
    FWriteQueue.Clear();
    FReadQueue.Clear();
    ForgetExchange();
    SetConnected(false);
    // With 0 the last traffic counts as long past, so the first request need not wait out the
    // delay.
    FLastDataCame = 0;
    FSendTime = 0;
    if (FBuffLogSource)
        RemoveLogsSource(FBuffLogSource);
    // Made anew at each start, so it carries the channel's present name. A source left from an
    // earlier start is taken off the list first.
    FBuffLogSource = std::make_shared<TLogsSource>(FName);
    AddLogsSource(FBuffLogSource);
}

void TChannel::Stop()
{
    {
        auto readLock = FReadQueue.Lock();
        auto writeLock = FWriteQueue.Lock();
        FWriteQueue.Clear();
        FReadQueue.Clear();
        ForgetExchange();
    }
    // Outside the queue locks, and harmless when repeated: after the reset a second Stop, such as
    // the destructor's, finds no source.
    if (FBuffLogSource) {
        RemoveLogsSource(FBuffLogSource);
        FBuffLogSource.reset();
    }
}

void TChannel::Close() { EmptyQueues(); }

// Drops queued work and the exchange under way together. Forgetting the exchange under the same
// locks keeps it from pointing at a task the queues have let go.
void TChannel::EmptyQueues()
{
    auto readLock = FReadQueue.Lock();
    auto writeLock = FWriteQueue.Lock();
    FWriteQueue.Clear();
    FReadQueue.Clear();
    ForgetExchange();
}

// Gives the clock tick at which the loop next has something to do by time, or 0 when there is no
// work. With a queued task, last traffic at 5000 and a delay of 10, the result is 5010.
uint64_t TChannel::ExchangeDue()
{
    const auto& settings = LoopSettings<TChannelSettings>();
    // Never 0, which means "not by the clock".
    auto at = [](uint64_t tick) { return std::max<uint64_t>(tick, 1); };
    if (FExchange.Task)
        return at(FAwaiting ? FSendTime + settings.Timeout() : FLastDataCame + settings.Delay());
    // Without the locks: a task queued after this look wakes the channel itself.
    if (FWriteQueue.LooksEmpty() && FReadQueue.LooksEmpty())
        return 0;
    return at(FLastDataCame + settings.Delay());
}

void TChannel::LogTraffic(std::span<const uint8_t> data, TDateTime logTime, bool sent,
                          std::span<const TSecretRange> secrets)
{
    // There is a log source only between Start and Stop; traffic outside that span is not logged.
    if (data.empty() || !FBuffLogSource)
        return;
    // The name as the source shares it, unless the channel was renamed since.
    const TLogSourceName& sourceName = FBuffLogSource->GetSharedName();
    // A kept address is used by reference. Only without one is the text built, and it must live in
    // a local for the reference to stay valid.
    const std::string* kept = KeptTrafficAddress();
    const std::string made = kept ? std::string() : TrafficAddress();
    const std::string& address = kept ? *kept : made;
    if (sourceName.str() == FName)
        LogChannelTraffic(*FBuffLogSource, sourceName, address, sent, data, secrets, logTime);
    else
        LogChannelTraffic(*FBuffLogSource, TLogSourceName(FName), address, sent, data, secrets, logTime);
}

void TChannel::LogAnswer(std::span<const uint8_t> answer)
{
    // A device may repeat parts of the request in its answer, so the secret ranges are worked out
    // for the answer's own bytes. It needs the request copy, which ForgetExchange leaves in place.
    LogTraffic(answer, 0, false, EchoedSecrets(FExchange.Request, FExchange.Secrets, answer));
}

void TChannel::StartThread()
{
    if (FThread)
        return;
    FThread = std::make_unique<TChannelThread>(*this);
    FThread->Start();
}

void TChannel::StopThread()
{
    if (!FThread)
        return;
    // The thread is told to stop while the object still exists, because RunLoop reads FThread on
    // every turn.
    FThread->StopThread();
    FThread.reset();
}

void TChannel::RunLoop()
{
    AddAppLog("Запуск потока канала \"" + FName + "\"");
    while (!FThread->Terminated()) {
        int pause = 0;
        {
            // The polling thread learns of an answer once the pass has let go of the queue.
            TDeferredWakes deferred;
            pause = GuardedPass();
        }
        // Outside the block above, so the deferred wakes go out before the pause and not after it.
        // A pause of 0 goes straight into the next pass.
        if (pause > 0)
            FThread->Pause(pause);
    }
    try {
        // Closed on the channel's own thread. An exception is logged here so that the loop still
        // ends normally and writes its last log line.
        Close();
    } catch (const std::exception& e) {
        AddAppLog("Channel: " + FName + ", Exception: " + e.what());
    }
    AddAppLog("Останов потока канала \"" + FName + "\"");
}

// Keeps an exception in one pass from ending the channel thread. If closing fails as well, the
// queues are emptied and the state set to disconnected directly, and the longer pause for a closed
// line follows.
int TChannel::GuardedPass()
{
    try {
        return LoopPass();
    } catch (const std::exception& e) {
        AddAppLog("Channel: " + FName + ", Exception: " + e.what());
    }
    // Whatever broke, no device may wait for this line: close it and try again later.
    try {
        Close();
    } catch (const std::exception& e) {
        AddAppLog("Channel: " + FName + ", Exception: " + e.what());
        EmptyQueues();
        SetConnected(false);
    }
    return kClosedPause;
}

// Open is called on every pass, so it must also succeed on a line that is already open. If it
// fails, the queued tasks are dropped rather than kept for a line that is down.
int TChannel::LoopPass()
{
    const bool reconnect = CheckSettings() == scReconnect;
    if (!Open()) {
        EmptyQueues();
        return kClosedPause;
    }
    // Closing is enough: the next pass opens the line with the new settings. If Open failed above,
    // the reconnect request may be lost, since there is no open line to renew.
    if (reconnect) {
        Close();
        return kIdlePause;
    }
    return ExchangePass();
}

TChannel::TSettingsCheck TChannel::CheckSettings()
{
    // An unchanged counter saves taking the lock on nearly every pass.
    if (FSettingsWrites.load(std::memory_order_acquire) == FSettingsWritesSeen)
        return scSame;
    // The loop does not wait for a thread that is writing settings. The seen counter stays as it
    // was, so a later pass looks again.
    const auto lock = TryLockCritSection(FSettingsLock);
    if (!lock)
        return scSame;
    FSettingsWritesSeen = FSettingsWrites.load(std::memory_order_acquire);
    // A write that left the values equal counts as no change, so storing the same timeout twice
    // does not disturb the line.
    if (FCurrSettings->IsSame(*FPrevSettings))
        return scSame;
    AddAppLog("Смена настроек в канале " + FName);
    const bool reconnect = FCurrSettings->NeedReconect();
    FPrevSettings->Assign(*FCurrSettings);
    SettingsChanged();
    return reconnect ? scReconnect : scChanged;
}

// Must run under the queue's lock, while the task is certain to exist. Everything the line needs
// is copied, and the submission number tells this queuing of the task from a later one of the same
// object.
void TChannel::TakeExchange(TTasksQueue& queue, TChannelTask& task)
{
    FExchange.Task = &task;
    FExchange.Submission = task.Submission();
    FExchange.Queue = &queue;
    FExchange.Request.assign(task.SendBuff().begin(), task.SendBuff().end());
    FExchange.Secrets = task.Secrets();
    FExchange.MaxRecSize = task.MaxRecSize();
    FExchange.Answer.clear();
}

void TChannel::ForgetExchange()
{
    // The null task marks the exchange as free. The buffers keep their contents until TakeExchange
    // overwrites them.
    FExchange.Task = nullptr;
    FExchange.Queue = nullptr;
    FExchange.Submission = 0;
    FAwaiting = false;
}

// Hands over whatever arrived, including an empty answer. If the task was withdrawn meanwhile, the
// answer is dropped and the task is not touched.
void TChannel::CompleteExchange()
{
    TTasksQueue& queue = *FExchange.Queue;
    auto lock = queue.Lock();
    if (queue.IsLive(FExchange.Task, FExchange.Submission)) {
        TaskAnswered(*FExchange.Task);
        queue.Complete(FExchange.Task, FExchange.Submission, FExchange.Answer);
    }
    ForgetExchange();
}

// Finishes a task whose request was not sent: it gets a send time of 1 and an empty answer, so it
// leaves the exchange instead of being tried again.
void TChannel::RefuseExchange()
{
    TTasksQueue& queue = *FExchange.Queue;
    auto lock = queue.Lock();
    if (queue.IsLive(FExchange.Task, FExchange.Submission)) {
        FExchange.Task->SetSendTime(1);
        queue.Complete(FExchange.Task, FExchange.Submission, {});
    }
    ForgetExchange();
}

bool TChannel::AwaitingUndisturbed() const
{
    return FAwaiting && FExchange.Task && FSettingsWrites.load(std::memory_order_acquire) == FSettingsWritesSeen &&
           Since(FSendTime) < int64_t{LoopSettings<TChannelSettings>().Timeout()};
}

void TChannel::MarkSent(uint64_t tick)
{
    TTasksQueue& queue = *FExchange.Queue;
    auto lock = queue.Lock();
    // The device may have withdrawn the task during the send, which ran without the lock, so the
    // pointer is checked before use.
    if (queue.IsLive(FExchange.Task, FExchange.Submission))
        FExchange.Task->SetSendTime(tick);
}

// The caller must hold the lock of the exchange's queue, or the result could be out of date at
// once. On false the exchange is already forgotten and FExchange.Queue is null.
bool TChannel::ExchangeStillWanted()
{
    // Given up by its device: withdrawn from the queue, or its active flag cleared.
    if (FExchange.Queue->IsLive(FExchange.Task, FExchange.Submission))
        return true;
    FExchange.Queue->DropWithdrawn(FExchange.Task, FExchange.Submission);
    ForgetExchange();
    return false;
}

int TChannel::ExchangePass()
{
    const auto& settings = LoopSettings<TChannelSettings>();
    if (!FExchange.Task) {
        auto readLock = FReadQueue.Lock();
        auto writeLock = FWriteQueue.Lock();
        // A waiting write goes before any read, but it does not interrupt an exchange already
        // taken. Choosing needs both counts, hence both locks.
        TTasksQueue& queue = FWriteQueue.Count() ? FWriteQueue : FReadQueue;
        TChannelTask* task = queue.GetItem(0);
        if (!task) {
            FAwaiting = false;
            return kIdlePause;
        }
        TakeExchange(queue, *task);
        // An inactive task skips this notice and is dropped by the check that follows.
        if (task->Active())
            TaskPicked(*task);
        if (!ExchangeStillWanted())
            return kIdlePause;
    } else {
        // The exchange under way needs only its own queue.
        auto lock = FExchange.Queue->Lock();
        if (!ExchangeStillWanted())
            return kIdlePause;
    }

    if (FAwaiting) {
        // False means the line failed and is closed. True with an empty answer means that nothing
        // has come yet, which is no error.
        if (!ReceiveAnswer(FExchange.MaxRecSize, FExchange.Answer)) {
            Close();
            return kIdlePause;
        }
        if (FExchange.Answer.empty() && Since(FSendTime) < int64_t{settings.Timeout()})
            return kIdlePause;
        // An empty answer leaves the time of the last traffic alone, so the delay before the next
        // request is not started anew by silence.
        if (!FExchange.Answer.empty())
            FLastDataCame = TickCount64();
        CompleteExchange();
        return kIdlePause;
    }

    // Without a delay the clock has nothing to say.
    if (settings.Delay() != 0 && Since(FLastDataCame) < int64_t{settings.Delay()})
        return kIdlePause;
    // Reached without a queue lock, so preparing the line may take time. A refusal ends this one
    // task and leaves the line open, while a failure closes the line.
    switch (PrepareLine(FExchange)) {
    case lrReady:
        break;
    case lrRefused:
        RefuseExchange();
        return kIdlePause;
    case lrFailed:
        Close();
        return kIdlePause;
    }
    // Right before sending, so that leftovers of an earlier exchange are not read as the answer to
    // this request.
    ClearInput();
    bool sent = false;
    // An exception is logged and leaves sent false, so it takes the same path as a send that
    // reports failure.
    try {
        sent = SendRequest(FExchange);
    } catch (const std::exception& e) {
        AddAppLog("Ошибка в канале " + FName + ": " + e.what());
    }
    // Read once after the send, so the task and the delay clock get the same moment.
    const uint64_t sentAt = TickCount64();
    MarkSent(sentAt);
    FAwaiting = sent;
    if (!sent)
        SendFailed();
    // Closing a failed line takes its time; a request that left is one moment.
    FLastDataCame = sent ? sentAt : TickCount64();
    if (sent && AnswerComesWithRequest()) {
        // The answer was filled in during SendRequest, so the exchange ends in this pass without a
        // receiving one.
        CompleteExchange();
        return 0;
    }
    // After a successful send the loop goes on at once to receive; after a failed one it pauses,
    // so a broken line is not retried in a tight loop.
    return sent ? 0 : kIdlePause;
}

} // namespace quarn
