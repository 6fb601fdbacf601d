// The archive tree of a device and the archive interval arithmetic.
#include "drivers/modbus/abak/AbakArchive.h"
#include "drivers/modbus/abak/AbakDevice.h"

#include <cmath>

namespace quarn {

namespace {

// Builds the tree of archive groups and history tags of a device and computes with archive
// intervals. CreateHistoryTags walks a table of archive kinds and gives each tag the type, period,
// archive number and offset that later select its value in a record. AbakPeriodStart,
// AbakPeriodStep and CompareAbakTimes form the time arithmetic: times are doubles counted in days,
// so they are rounded to whole seconds and compared with a tolerance.
constexpr double kHour = 1.0 / 24.0;
constexpr double kSecond = 1.0 / 86400.0;

// Hours and seconds are fractions of a day without an exact double. Rounding after each step keeps
// small errors from adding up over a long read.
TDateTime WholeSeconds(TDateTime time) { return std::round(time / kSecond) * kSecond; }

// The descriptions are made once per process: every tree of every device
// shares them (a tree holds about 1,500 tags).
struct TArchiveTagText {
    const char* Name;
    // The text is held in shared form, so a tag refers to it instead of keeping its own copy.
    TSharedText Description;
};

// In this table and the ones below, the position of a row becomes the tag's Offset, from which the
// value's register is computed. Inserting or reordering rows would make tags read other values;
// Vru is 0 and Pressure is 5.
const TArchiveTagText kLineTags[] = {
    {"Vru", "Объем в рабочих условиях"},
    {"Vsu", "Объем в стандартных условиях"},
    {"Energy", "Энергия"},
    {"Mbrutto", "Масса брутто"},
    {"Mnetto", "Масса нетто"},
    {"Pressure", "Давление"},
    {"Temperature", "Температура"},
    {"PressDiff", "Перепад"},
    {"Quality", "Качество"},
    {"Density", "Плотность"},
    {"VruSumm", "Объем в рабочих условиях, несбрасываемый накопитель"},
    {"VsuSumm", "Объем в стандартных условиях, несбрасываемый накопитель"},
    {"MbruttoSumm", "Масса брутто, несбрасываемый накопитель"},
    {"MnettoSumm", "Масса нетто, несбрасываемый накопитель"},
};

const TArchiveTagText kSostavTags[] = {
    {"CH4", "Метан или Массовая доля воды в нефти, %"},
    {"C2H6", "Этан или Массовая доля свободного газа в нефти, %"},
    {"C3H8", "Пропан или Массовая доля растворенного газа в нефти, %"},
    {"nC4H10", "н-Бутан или Массовая доля мехпримесей в нефти, %"},
    {"iC4H10", "и-Бутан или Среднее значение содержания хлористых солей в нефти, %"},
    {"nC5H12", "н-Пентан или Среднее значение влажности нефти, %"},
    {"iC5H12", "и-Пентан, % или Номер паспорта качества нефти"},
    {"C6H14", "Гексан или Содержание серы в нефти, %"},
    {"CO2", "Углекислый газ, % или Давление насыщенных паров, кПа"},
    {"N2", "Азот, %"},
    {"O2", "Кислород, %"},
    {"He", "Гелий, %"},
    {"H2O", "Водяные пары, %"},
    {"H2", "Водород, %"},
    {"H2S", "Сероводород, %"},
    {"neoC5H12", "нео-Пентан, %"},
    {"C7H16", "Гентан, %"},
    {"C8H18", "Октан, %"},
    {"Ar", "Аргон, %"},
    {"CO", "Монооксид углерода, %"},
    {"C2H4", "Этилен, %"},
    {"Density", "Плотность, кг/м3"},
};

const TArchiveTagText kDensityTags[] = {
    {"DensWC", "Плотность в рабочих условиях, кг/м3"},
    {"DensStC", "Плотность в стандартных условиях приведеная к 15 ил 20 °С, кг/м3"},
    {"Pressure", "Давление"},
    {"Temperature", "Температура"},
    {"DensStC2", "Плотность в стандартных условиях приведеная к 15 °С, кг/м3"},
};

const TArchiveTagText kGygroTags[] = {
    {"WaterDP", "Точка росы по воде в рабочих условиях, °С"},
    {"HydrocarbonDP", "Точка росы по углеводородам в рабочих условиях, °С"},
    {"Pressure", "Давление"},
    {"WaterDPContract", "Точка росы по воде приведеная к контрактным условиях, °С"},
};

const TArchiveTagText kViscoTags[] = {
    {"ViscDin", "Динамическая вязкость, сПз"},
    {"Temperature", "Температура"},
    {"ViskKin", "Кинематическая вязкость, сСт"},
    {"ViskKin15", "Кинематическая вязкость приведеная к 15 °С, сСт"},
    {"ViskKin20", "Кинематическая вязкость приведеная к 20 °С, сСт"},
};

// Indexed by TAbakPeriod, with entries just for the values 0 to 2. A further period in the loop of
// CreateHistoryTags needs its caption here first.
const char* const kPeriodCaptions[] = {"Почасовые архивы", "Двухчасовые архивы", "Посуточные архивы"};

struct TArchiveKind {
    const char* Group;
    const char* Item;
    TAbakArchiveType Type;
    // The controller's archive numbers in display order. They need not be consecutive: the third
    // hygrometer is archive 40.
    std::vector<uint16_t> Numbers;
    std::span<const TArchiveTagText> Tags;
};

} // namespace

void TAbakHistoryTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    if (const auto* abak = dynamic_cast<const TAbakHistoryTag*>(&source))
        FArchivePeriod = abak->FArchivePeriod;
}

std::unique_ptr<TTag> TAbakHistoryTag::CloneSelf() const
{
    auto tag = std::make_unique<TAbakHistoryTag>();
    tag->Assign(*this);
    return tag;
}

TDateTime AbakPeriodStart(TAbakPeriod period, TDateTime time, uint16_t contractHour)
{
    TDateTimeParts parts = DecodeDateTime(WholeSeconds(time));
    // Two-hour intervals start at hours of the contract hour's parity. With contract hour 10,
    // 13:20 belongs to 12:00. The hour is taken from the time and not from parts.Hour, so that
    // 00:20 with an odd contract hour gives 23:00 of the day before.
    if (period == ap2Hour && parts.Hour % 2 != contractHour % 2)
        parts = DecodeDateTime(WholeSeconds(time - kHour));
    // The date stays that of the given time, and a contract hour of 24 counts as 0.
    if (period == apDay)
        parts.Hour = contractHour % 24;
    parts.Minute = 0;
    parts.Second = 0;
    parts.Millisecond = 0;
    return EncodeDateTime(parts);
}

TDateTime AbakPeriodStep(int direction, TAbakPeriod period, TDateTime time)
{
    switch (period) {
    case ap2Hour: return WholeSeconds(time + direction * 2 * kHour);
    case apDay: return WholeSeconds(time + direction * 24 * kHour);
    case apShift: return WholeSeconds(time + direction * 12 * kHour);
    case apMonth: {
        TDateTimeParts parts = DecodeDateTime(WholeSeconds(time));
        // Months are counted from year 0, so the year carries over by itself: December 2023 plus
        // one is 24288, which divides into 2024 and month index 0, January.
        int month = parts.Year * 12 + (parts.Month - 1) + direction;
        parts.Year = month / 12;
        parts.Month = month % 12 + 1;
        // The day is lowered until the date exists, so 31 January plus one month gives the last
        // day of February. Every month has 28 days, so the loop stops there at the latest.
        while (parts.Day > 28 && !IsValidDate(parts.Year, parts.Month, parts.Day))
            --parts.Day;
        return EncodeDateTime(parts);
    }
    // Covers hourly archives and also apParty, for which the reading code does not call this
    // function.
    default: return WholeSeconds(time + direction * kHour);
    }
}

int CompareAbakTimes(TDateTime a, TDateTime b)
{
    // Half a second is the tolerance: whole-second times that differ in their last bits are equal,
    // while neighbouring seconds stay apart.
    if (std::fabs(a - b) < kSecond / 2)
        return 0;
    return a < b ? -1 : 1;
}

void TAbakDevice::CreateHistoryTags()
{
    // An earlier tree is removed first, so a repeated call does not leave two trees with the same
    // names.
    const int old = Groups().FindGroupByFullName(kArchivesGroup);
    if (old >= 0)
        RemoveGroup(Groups().GetItem(old));
    // The group is put in the list after its name and parent are set; the returned pointer serves
    // as parent for the next level.
    const auto addGroup = [this](const std::string& name, TGroup* parent) {
        auto* group = new THistoryGroup;
        group->SetName(name);
        group->SetParent(parent);
        Groups().Add(group);
        return group;
    };
    TGroup* root = addGroup(kArchivesGroup, nullptr);
    // The event log and the change log get an empty group, as no tags are made for them.
    addGroup("Протокол событий", root);
    addGroup("Журнал изменений", root);
    const TArchiveKind kinds[] = {
        {"Линии", "Линия №", atLine, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, kLineTags},
        {"Компонентные составы", "Компонентный состав №", atSostav, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         kSostavTags},
        {"Плотномеры", "Плотномер №", atDensity, {26, 27, 28, 29, 30, 31}, kDensityTags},
        {"Гигрометры", "Гигрометр №", atGygro, {32, 33, 40}, kGygroTags},
        {"Вискозиметры", "Вискозиметр №", atVisco, {37, 38, 39}, kViscoTags},
    };
    // The levels are kind, numbered item, period and tag. Lines give 12 * 14 tags per period,
    // compositions 12 * 22, and the rest 57, so three periods make 489 * 3 = 1467 tags.
    for (const TArchiveKind& kind : kinds) {
        TGroup* kindGroup = addGroup(kind.Group, root);
        for (size_t n = 0; n < kind.Numbers.size(); ++n) {
            TGroup* item = addGroup(kind.Item + std::to_string(n + 1), kindGroup);
            for (TAbakPeriod period : {apHour, ap2Hour, apDay}) {
                TGroup* periodGroup = addGroup(kPeriodCaptions[period], item);
                for (size_t offset = 0; offset < kind.Tags.size(); ++offset) {
                    auto tag = std::make_unique<TAbakHistoryTag>();
                    tag->SetName(kind.Tags[offset].Name);
                    tag->SetSharedDescription(kind.Tags[offset].Description);
                    tag->SetvType(VT_R8);
                    tag->SetGroup(periodGroup);
                    tag->SetOwner(this);
                    tag->SetAccessType(atRead);
                    tag->SetArchivePeriod(period);
                    tag->SetArchiveType(kind.Type);
                    tag->SetArchiveNum(kind.Numbers[n]);
                    tag->SetOffset(static_cast<uint16_t>(offset));
                    // The full name is built from the period group's full name, so the group must
                    // already have its parents.
                    tag->SetFullName(FullName() + "." + periodGroup->FullName() + "." + std::string(tag->Name()));
                    HistoryTags().Add(tag.release());
                }
            }
        }
    }
}

} // namespace quarn
