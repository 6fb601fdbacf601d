#include "engine/ServiceDevice.h"

#include "engine/TagQuality.h"

#include "foundation/AppLog.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace quarn {

namespace {

struct TServiceTagInfo {
    const char* Name;
    VARTYPE Type;
    bool Writable;
    uint16_t Quality;
    const char* Description;
};

// In this order, which is also their stored order.
constexpr TServiceTagInfo kServiceTags[] = {
    {"Name", VT_BSTR, false, OPC_QUALITY_GOOD, "Тег с именем службы"},
    {"State", VT_BOOL, false, OPC_QUALITY_UNCERTAIN, "Тег показывающий состояние службы: запущена или остановлена"},
    {"Run", VT_BOOL, true, OPC_QUALITY_GOOD, "Тег управления службой: запуск"},
    {"Stop", VT_BOOL, true, OPC_QUALITY_GOOD, "Тег управления службой: останов"},
    {"Restart", VT_BOOL, true, OPC_QUALITY_GOOD, "Тег управления службой: перезапуск"},
    {"Error", VT_BSTR, false, OPC_QUALITY_GOOD, "Тег с сообщенией об ошибке, возникшей при работе со службой"},
    {"CmdError", VT_BSTR, false, OPC_QUALITY_GOOD, "Тег показывающий ошибку, возникшую при выполнении команды"},
};
constexpr int kServiceTagsCount = static_cast<int>(std::size(kServiceTags));

Variant Initial(VARTYPE type) { return type == VT_BSTR ? Variant("") : Variant(false); }

void SetTag(TSimpleTag* tag, const Variant& value, uint16_t quality)
{
    tag->SetValue(value);
    tag->SetQuality(quality);
}

bool IsFlag(const Variant& value) { return !value.IsNull() && !value.IsEmpty() && value.AsBoolean(); }

} // namespace

TServiceDevice::TServiceDevice() { SetDeviceType(dtService); }

TServiceDevice::~TServiceDevice()
{
    {
        std::lock_guard guard(FWaitLock);
        FDestroying = true;
    }
    FWaitSignal.notify_all();
    if (FCommandThread.joinable())
        FCommandThread.join();
}

void TServiceDevice::Init()
{
    TDevice::Init();
    RemoveChannelSystemTags();
    auto* group = new TGroup;
    group->SetName("Service");
    Groups().Add(group);
    CreateServiceTags(group);
}

void TServiceDevice::CreateServiceTags(TGroup* group)
{
    TSimpleTag** references[] = {&FServiceNameTag, &FServiceStateTag, &FServiceRunTag, &FServiceStopTag,
                                 &FServiceRestartTag, &FErrorTag, &FCmdErrorTag};
    for (int i = 0; i < kServiceTagsCount; ++i) {
        const TServiceTagInfo& info = kServiceTags[i];
        auto tag = std::make_unique<TSimpleTag>();
        tag->SetName(info.Name);
        tag->SetDescription(info.Description);
        tag->SetGroup(group);
        tag->SetvType(info.Type);
        tag->SetReadOnly(!info.Writable);
        tag->SetAccessType(info.Writable ? atFull : atRead);
        tag->SetOwner(this);
        tag->SetValue(Initial(info.Type));
        tag->SetWriteValue(Initial(info.Type));
        tag->SetOldValue(Initial(info.Type));
        tag->SetQuality(info.Quality);
        *references[i] = tag.get();
        AddTag(tag.release());
    }
}

std::unique_ptr<TTag> TServiceDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TServiceDevice::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source); // replaces the groups, and the tags with them
    const auto* service = dynamic_cast<const TServiceDevice*>(&source);
    if (!service)
        return;
    FServiceName = service->FServiceName;
    FPeriod = service->FPeriod;
    const int found = Groups().FindGroupByFullName("Service");
    TGroup* group = found >= 0 ? Groups().GetItem(found) : nullptr;
    if (!group) {
        group = new TGroup;
        group->SetName("Service");
        Groups().Add(group);
    }
    CreateServiceTags(group);
    for (int i = 0; i < kServiceTagsCount && i < service->Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(Tags().Count() - kServiceTagsCount + i);
        tag->Assign(*service->Tags().GetItem(i));
        tag->SetGroup(group);
    }
}

void TServiceDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "servicename", FServiceName);
    SetNodeAttribute(node, "period", FPeriod);
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        Tags().GetItem(i)->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

void TServiceDevice::LoadSettings(TXmlNode node)
{
    TDevice::LoadSettings(node);
    FServiceName = GetNodeAttribute(node, "servicename", std::string());
    FPeriod = GetUInt32Attribute(node, "period", kDefaultPeriod);
    // Tags by position: extra elements are ignored, missing ones keep their defaults.
    int i = 0;
    for (TXmlNode element : node.child("tags").children("tag")) {
        if (i >= kServiceTagsCount || i >= Tags().Count())
            break;
        TTag* tag = Tags().GetItem(i++);
        TGroup* group = tag->Group();
        tag->LoadSettings(element);
        tag->SetGroup(group);
        StepProgress();
    }
}

void TServiceDevice::Start(bool manual)
{
    const Variant state = FServiceStateTag->Value();
    const uint16_t stateQuality = FServiceStateTag->Quality();
    FLastPollTime.store(0, std::memory_order_release);
    TDevice::Start(manual);
    SetTag(FServiceStateTag, state, stateQuality);
    FServiceStateTag->SetOldValue(state);
    SetTag(FServiceNameTag, Variant(FServiceName), OPC_QUALITY_GOOD);
    for (TSimpleTag* command : {FServiceRunTag, FServiceStopTag, FServiceRestartTag}) {
        SetTag(command, Variant(false), OPC_QUALITY_GOOD);
        command->SetWriteValue(Variant(false));
    }
    SetTag(FErrorTag, Variant(""), OPC_QUALITY_GOOD);
    SetTag(FCmdErrorTag, Variant(""), OPC_QUALITY_GOOD);
}

void TServiceDevice::ProcessPollCommand()
{
    TDevice::ProcessPollCommand();
    if (Poll())
        FLastPollTime.store(0, std::memory_order_release);
}

void TServiceDevice::SetWriteResult(TTag* tag, HRESULT result)
{
    if (tag) {
        tag->SetWriteValue(Variant(false));
        WriteTags().Remove(tag);
    }
    TDevice::SetWriteResult(tag, result);
}

bool TServiceDevice::WriteRequested(TSimpleTag* tag)
{
    // Only a write that came with the task just taken counts.
    bool taken = false;
    for (int i = 0; i < WriteTags().Count() && !taken; ++i)
        taken = WriteTags().GetItem(i) == tag;
    try {
        return taken && IsFlag(tag->WriteValue());
    } catch (const std::exception&) {
        return false;
    }
}

void TServiceDevice::ProcessQueue()
{
    if (!Task())
        return; // not started
    TakeWriteTask();
    if (WriteRequested(FServiceRunTag))
        return TakeCommand(cmdStart, FServiceRunTag);
    if (WriteRequested(FServiceStopTag))
        return TakeCommand(cmdStop, FServiceStopTag);
    if (WriteRequested(FServiceRestartTag))
        return TakeCommand(cmdRestart, FServiceRestartTag);
    // Anything else written fails; tags already answered keep their result.
    while (WriteTags().Count() > 0)
        SetWriteResult(WriteTags().GetItem(0), E_FAIL);
    QueryStatus();
}

void TServiceDevice::TakeCommand(TCommand command, TSimpleTag* tag)
{
    // A command that cannot run now is no success.
    if (!Connected() || CommandRunning()) {
        SetWriteResult(tag, E_FAIL);
        return;
    }
    if (FCommandThread.joinable())
        FCommandThread.join(); // it has finished: CommandRunning was false
    FCommandRunning.store(true, std::memory_order_release);
    IServiceControl& control = ServiceControl();
    FCommandThread = StartThread([this, command, &control, name = FServiceName] { RunCommand(command, control, name); });
    SetWriteResult(tag, S_OK);
}

void TServiceDevice::QueryStatus()
{
    std::unique_lock section(FCriticalSection, std::try_to_lock);
    if (!section.owns_lock())
        return; // a command runs
    const uint64_t now = TickCount64();
    const uint64_t last = LastPollTime();
    if (last != 0 && static_cast<int64_t>(now - last) < static_cast<int64_t>(FPeriod))
        return;
    const TServiceStatus status = ServiceControl().QueryStatus(FServiceName);
    switch (status.Result) {
    case TServiceQuery::ManagerUnavailable:
        SetConnectedTag(false);
        FServiceStateTag->SetQuality(OPC_QUALITY_NOT_CONNECTED);
        break;
    case TServiceQuery::ServiceUnknown:
        SetConnectedTag(false);
        FServiceStateTag->SetQuality(OPC_QUALITY_DEVICE_FAILURE);
        break;
    case TServiceQuery::StatusUnreadable:
        SetConnectedTag(true);
        FServiceStateTag->SetQuality(OPC_QUALITY_SENSOR_FAILURE);
        break;
    case TServiceQuery::Ok:
        SetConnectedTag(true);
        FServiceStateTag->SetQuality(OPC_QUALITY_GOOD);
        FServiceStateTag->SetValue(Variant(status.State == TServiceState::Running));
        break;
    }
    FLastPollTime.store(now, std::memory_order_release);
    const std::string error = status.Result == TServiceQuery::Ok ? std::string() : status.Error;
    FErrorTag->SetValue(Variant(error));
    if (!error.empty())
        AddAppLog(FullName() + ": " + error);
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

bool TServiceDevice::WaitNotPending(IServiceControl& control, const std::string& serviceName, TServiceStatus& status,
                                    std::string& error)
{
    const uint64_t start = TickCount64();
    for (;;) {
        status = control.QueryStatus(serviceName);
        if (status.Result != TServiceQuery::Ok) {
            error = status.Error;
            return false;
        }
        if (status.State != TServiceState::StartPending && status.State != TServiceState::StopPending)
            return true;
        if (TickCount64() - start >= kPendingWaitLimit) {
            error = "Служба " + serviceName + " не вышла из переходного состояния за " +
                    std::to_string(kPendingWaitLimit / 1000) + " с";
            return false;
        }
        std::unique_lock wait(FWaitLock);
        if (FWaitSignal.wait_for(wait, std::chrono::milliseconds(kPendingPollPause), [this] { return FDestroying; })) {
            error = "Команда прервана";
            return false;
        }
    }
}

void TServiceDevice::RunCommand(TCommand command, IServiceControl& control, std::string serviceName)
{
    {
        std::lock_guard section(FCriticalSection);
        std::string error;
        TServiceStatus status;
        // One pass; a failed step leaves it with the reason in Error.
        do {
            if (!WaitNotPending(control, serviceName, status, error))
                break;
            if (command & cmdStop) {
                if (status.State == TServiceState::Running) {
                    AddAppLog("Останов службы " + serviceName);
                    if (!control.StopService(serviceName, error))
                        break;
                }
                if (!WaitNotPending(control, serviceName, status, error))
                    break;
            }
            if (command & cmdStart) {
                if (status.State != TServiceState::Running) {
                    AddAppLog("Запуск службы " + serviceName);
                    if (!control.StartService(serviceName, error))
                        break;
                }
                if (!WaitNotPending(control, serviceName, status, error))
                    break;
            }
        } while (false);
        FCmdErrorTag->SetValue(Variant(error));
        if (!error.empty())
            AddAppLog(serviceName + ": " + error);
        FLastPollTime.store(0, std::memory_order_release);
    }
    FCommandRunning.store(false, std::memory_order_release);
}

} // namespace quarn
