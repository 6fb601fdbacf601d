/*
 * Presents one system service as a device with seven tags: its name, state, three commands and two
 * error texts. ProcessQueue drives it: it takes the written commands, applies what the worker has
 * finished, then hands the worker either a command or a status query. Results are picked up on a
 * later call, so the answer to a write tells only whether the worker accepted the command.
 * FLastPollTime paces the queries, and zero in it means one is due at once.
 */
#include "engine/ServiceDevice.h"

#include "engine/TagQuality.h"

#include "foundation/AppLog.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace quarn {

namespace {

// One row per service tag. The row number ties a tag to its field in CreateServiceTags and to its
// place in the saved settings, so reordering the rows changes how stored tags are read.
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

// Covers just the two types in the table: text starts empty, anything else starts as false.
Variant Initial(VARTYPE type) { return type == VT_BSTR ? Variant("") : Variant(false); }

void SetTag(TSimpleTag* tag, const Variant& value, uint16_t quality)
{
    tag->SetValue(value);
    tag->SetQuality(quality);
}

// A null or empty value counts as no request. Converting other values may raise, which
// WriteRequested catches.
bool IsFlag(const Variant& value) { return !value.IsNull() && !value.IsEmpty() && value.AsBoolean(); }

} // namespace

TServiceDevice::TServiceDevice() { SetDeviceType(dtService); }

// The worker goes first: its join is what waits for a running job.
TServiceDevice::~TServiceDevice() { FWorker.reset(); }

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
    // Must match kServiceTags row for row: the loop runs to the table's count, so a row added
    // there needs its field here.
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
        // The field filled above remains a plain pointer; the unique_ptr gives up the tag here.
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
    // The base Assign may already have brought the group over from the source; a second one of the
    // same name is not made.
    const int found = Groups().FindGroupByFullName("Service");
    TGroup* group = found >= 0 ? Groups().GetItem(found) : nullptr;
    if (!group) {
        group = new TGroup;
        group->SetName("Service");
        Groups().Add(group);
    }
    // The old tags went with the base Assign, so new ones are made and the tag fields point at
    // them again.
    CreateServiceTags(group);
    for (int i = 0; i < kServiceTagsCount && i < service->Tags().Count(); ++i) {
        // The tags just created are taken from the end of the list: with nine tags in it, they are
        // numbers 2 to 8.
        TTag* tag = Tags().GetItem(Tags().Count() - kServiceTagsCount + i);
        tag->Assign(*service->Tags().GetItem(i));
        // Set after Assign, so that the tag belongs to this device's group and not to the
        // source's.
        tag->SetGroup(group);
    }
}

void TServiceDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "servicename", FServiceName);
    SetNodeAttribute(node, "period", FPeriod);
    TXmlNode tags = node.append_child("tags");
    // Written in list order, which matters because LoadSettings matches the elements by position
    // and not by name.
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
        // Remembered before loading and put back after it, so the stored settings cannot move the
        // tag out of its group.
        TGroup* group = tag->Group();
        tag->LoadSettings(element);
        tag->SetGroup(group);
        StepProgress();
    }
}

void TServiceDevice::Start(bool manual)
{
    // Read before the base Start and restored after it, so the last known state and its quality
    // stay visible until the first query answers.
    const Variant state = FServiceStateTag->Value();
    const uint16_t stateQuality = FServiceStateTag->Quality();
    // Zero makes QueryStatus ask on its first call instead of waiting out a period.
    FLastPollTime.store(0, std::memory_order_release);
    TDevice::Start(manual);
    SetTag(FServiceStateTag, state, stateQuality);
    FServiceStateTag->SetOldValue(state);
    SetTag(FServiceNameTag, Variant(FServiceName), OPC_QUALITY_GOOD);
    // With both values false, a command left over from before the start does not count as
    // requested in WriteRequested.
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
    // A poll request only makes the query due; QueryStatus sends it, once no command is under way.
    if (Poll())
        FLastPollTime.store(0, std::memory_order_release);
}

// Resets the command to false so that it can be written anew, and takes the tag off the list. The
// loop in ProcessQueue ends only because of that removal. Without a tag the result goes straight
// to the base class.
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
        // Being on the list is not enough: writing false to a command tag requests nothing, and
        // ProcessQueue then answers it as failed.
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
    // Finished results come before new commands, so TakeCommand judges the connection by the
    // latest status.
    TakeResults();
    // One command at most is taken per call: Run goes before Stop and Stop before Restart. Each
    // return also skips the status query.
    if (WriteRequested(FServiceRunTag))
        return TakeCommand(TServiceWorker::cmdStart, FServiceRunTag);
    if (WriteRequested(FServiceStopTag))
        return TakeCommand(TServiceWorker::cmdStop, FServiceStopTag);
    if (WriteRequested(FServiceRestartTag))
        return TakeCommand(TServiceWorker::cmdRestart, FServiceRestartTag);
    // Anything else written fails; tags already answered keep their result.
    while (WriteTags().Count() > 0)
        SetWriteResult(WriteTags().GetItem(0), E_FAIL);
    QueryStatus();
}

// S_OK means that the worker took the command, not that the service carried it out; an error from
// the run arrives later through TakeResults. While not connected the worker is not even asked.
void TServiceDevice::TakeCommand(TCommand command, TSimpleTag* tag)
{
    // A command that cannot run now is no success.
    if (!Connected() || !FWorker->Command(command, FServiceName)) {
        SetWriteResult(tag, E_FAIL);
        return;
    }
    SetWriteResult(tag, S_OK);
}

void TServiceDevice::TakeResults()
{
    if (const std::optional<TServiceStatus> status = FWorker->TakeStatus())
        ApplyStatus(*status);
    // Any text the worker returns is written, an empty one too, which clears the message of an
    // earlier command.
    if (const std::optional<std::string> error = FWorker->TakeCommandError()) {
        FCmdErrorTag->SetValue(Variant(*error));
        FCmdErrorTag->UpdateOnChange();
        FLastPollTime.store(0, std::memory_order_release); // the new state at once
    }
}

void TServiceDevice::QueryStatus()
{
    if (FWorker->CommandBusy())
        return; // the command's end brings a query of its own
    const uint64_t now = TickCount64();
    const uint64_t last = LastPollTime();
    // The signed difference also copes with a clock that is behind the last request: the result is
    // negative and the query waits. With a period of 1000 and a last request at 5000, 5999 is too
    // early and 6000 asks.
    if (last != 0 && static_cast<int64_t>(now - last) < static_cast<int64_t>(FPeriod))
        return;
    // A query still under way is not doubled; the period counts from the request.
    if (FWorker->Query(FServiceName))
        FLastPollTime.store(now, std::memory_order_release);
}

void TServiceDevice::ApplyStatus(const TServiceStatus& status)
{
    // Only Ok writes the state's value. The other results change its quality alone, so the last
    // known state stays readable beside the reason it is doubtful. An unreadable status still
    // counts as connected, unlike an unavailable manager or an unknown service.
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
        // Any state other than Running reads as false.
        FServiceStateTag->SetValue(Variant(status.State == TServiceState::Running));
        break;
    }
    // Ok yields an empty text, which clears the error of an earlier query. A failing query is
    // logged each time its status is applied, not just the first time.
    const std::string error = status.Result == TServiceQuery::Ok ? std::string() : status.Error;
    FErrorTag->SetValue(Variant(error));
    if (!error.empty())
        AddAppLog(FullName() + ": " + error);
    // Runs last, once the connection, state and error are all set, so the updates carry one
    // consistent result. Within a tag SetFailValue goes first, so that UpdateOnChange takes its
    // effect into account.
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

} // namespace quarn
