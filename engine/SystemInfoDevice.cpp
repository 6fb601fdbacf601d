/*
 * Publishes the clock, configuration names, list counts, version and session kind as read-only
 * tags. Add links the device to its list, Init creates the tags and keeps raw pointers to them,
 * Start fills in what depends on the configuration, and ProcessQueue refreshes the time and
 * reports changes. Start and ProcessQueue use those pointers without a test, so Init has to come
 * first. FReportAll carries the request for a full report from Start to the next ProcessQueue.
 */
#include "engine/SystemInfoDevice.h"

#include "engine/TagQuality.h"

#include "engine/DevicesList.h"
#include "foundation/VersionInfo.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Session.h"

#include <cmath>
#include <filesystem>

namespace quarn {

namespace {

Variant Word(int value) { return Variant(static_cast<unsigned short>(value)); }

// An unreadable version comes back as empty text instead of an exception, and Init turns that into
// a Null value with its own quality.
std::string FileVersionText()
{
    try {
        return VersionInfo().FileVersion();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

TSystemInfoDevice::TSystemInfoDevice()
{
    SetDeviceType(dtSystemInfo);
    SetName("_System");
    MutablePermissions().Include(DISABLE_SAVE_DEVICE);
    MutablePermissions().Include(HIDDEN_DEVICE);
}

TSystemInfoDevice* TSystemInfoDevice::Add(TDevicesList& devices)
{
    std::unique_ptr<TSystemInfoDevice> device = MakeDevice<TSystemInfoDevice>();
    // Start leaves both counts untouched while this pointer is null.
    device->FDevices = &devices;
    device->UpdateTagsNames();
    // Until this release an exception in UpdateTagsNames would free the device; from here the list
    // has it.
    TSystemInfoDevice* added = device.release();
    devices.Add(added);
    return added;
}

TSimpleTag* TSystemInfoDevice::AddInfoTag(const std::string& name, const std::string& description, VARTYPE type,
                                          const Variant& value)
{
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetName(name);
    tag->SetDescription(description);
    tag->SetGroup(FGroup);
    // The type goes before the value: SetvType resets the value to zero, and SetValue converts to
    // the type set here.
    tag->SetvType(type);
    tag->SetReadOnly(true);
    tag->SetAccessType(atRead);
    tag->SetOwner(this);
    tag->SetValue(value);
    // Equal old and current values mean a fresh tag has no change of value to report.
    tag->SetOldValue(tag->Value());
    tag->SetQuality(OPC_QUALITY_GOOD);
    TSimpleTag* added = tag.release();
    AddTag(added);
    return added;
}

void TSystemInfoDevice::Init()
{
    auto* group = new TGroup;
    group->SetName("SystemInfo");
    Groups().Add(group);
    FGroup = group;

    const TDateTimeParts now = DecodeDateTime(Now());
    FDate = AddInfoTag("Date", "Системное время", VT_DATE, Variant::FromDateTime(Now()));
    FYear = AddInfoTag("Year", "Год", VT_UI2, Word(now.Year));
    FMonth = AddInfoTag("Month", "Месяц", VT_UI2, Word(now.Month));
    FDay = AddInfoTag("Day", "День", VT_UI2, Word(now.Day));
    FHour = AddInfoTag("Hour", "Час", VT_UI2, Word(now.Hour));
    FMinute = AddInfoTag("Minute", "Минута", VT_UI2, Word(now.Minute));
    FSecond = AddInfoTag("Second", "Секунда", VT_UI2, Word(now.Second));
    FTagsCount = AddInfoTag("TagsCount", "Количество тегов", VT_UI4, Variant(0u));
    FDevicesCount = AddInfoTag("DevicesCount", "Количество устройств", VT_UI4, Variant(0u));
    FFullPath = AddInfoTag("FullProjectName", "Полный путь к файлу с конфигурацией", VT_BSTR, Variant(""));
    FConfig = AddInfoTag("ProjectName", "Имя файла с конфигурацией", VT_BSTR, Variant(""));
    const std::string version = FileVersionText();
    FVersion = AddInfoTag("Version", "Версия ПО", VT_BSTR, version.empty() ? Variant::Null() : Variant(version));
    if (version.empty())
        FVersion->SetQuality(OPC_QUALITY_OUT_OF_SERVICE);
    FService = AddInfoTag("IsService", "Работы в режиме системной службы", VT_BOOL,
                          Variant(IsNonInteractiveSession()));
}

void TSystemInfoDevice::Start(bool)
{
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetOwner(this);
    if (FDevices) {
        FTagsCount->SetValue(Variant(static_cast<unsigned int>(FDevices->UserTagsCount())));
        FDevicesCount->SetValue(Variant(static_cast<unsigned int>(FDevices->UnhiddenDeviceCount())));
    }
    FFullPath->SetValue(Variant(FConfigPath));
    FConfig->SetValue(Variant(std::filesystem::path(FConfigPath).filename().string()));
    // SetValue alone reports nothing. The flag takes the next ProcessQueue past its one-second
    // shortcut, even if the second has not moved on.
    FReportAll = true;
}

void TSystemInfoDevice::ProcessQueue()
{
    // One reading for all: the parts never disagree with each other or with "Date".
    const TDateTime now = UnixMsToDateTime(UnixTimeMs());
    FDate->SetValue(Variant::FromDateTime(now));
    FDate->UpdateOnChange();
    // The parts change only with the second of local time, and the other
    // tags only at Start: passes within one second (a hundred of them) leave
    // them alone.
    const int64_t second = std::llround(now * kMsPerDay) / 1000;
    // Rounding to milliseconds first removes the error of the day fraction. Times ending in 05.250
    // and 05.900 both give the same whole second, so the later pass returns here with only the
    // date refreshed.
    if (second == FShownSecond && !FReportAll)
        return;
    FShownSecond = second;
    FReportAll = false;
    const TDateTimeParts parts = DecodeDateTime(now);
    FYear->SetValue(Word(parts.Year));
    FMonth->SetValue(Word(parts.Month));
    FDay->SetValue(Word(parts.Day));
    FHour->SetValue(Word(parts.Hour));
    FMinute->SetValue(Word(parts.Minute));
    FSecond->SetValue(Word(parts.Second));
    // The date was tested above. The other tags go through the same test, so an unchanged year or
    // path stays silent.
    for (int i = 0; i < Tags().Count(); ++i)
        if (TTag* tag = Tags().GetItem(i); tag != FDate)
            tag->UpdateOnChange();
}

} // namespace quarn
