// TRT2010Device: the parameter table, the request data of each command, the
// decoding of the records into the image and the tags, and the writes.
#include "drivers/field/rt2010/RT2010Device.h"

#include "drivers/field/wake/WAKEFrame.h"
#include "platform/TextEncoding.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>

namespace quarn {

namespace {

// Where the records of one regulator lie in its 448-byte image.
constexpr size_t kStateAt = 0;
// The records lie end to end, so a changed size moves each later offset: 28 + 11 = 39, 39 + 9 days
// * 30 = 309, 309 + 37 = 346, and 346 + 2 * 51 = 448, the size of the image.
constexpr size_t kReleAt = 28;
constexpr size_t kSetPointsAt = 39;
constexpr size_t kDaySize = 30;
constexpr size_t kSettingsAt = 309;
constexpr size_t kGraphAt = 346;
constexpr size_t kGraphPoints = 51;
constexpr int kNoIndex = 65535; // the general parameters: the answer carries one value

constexpr VARTYPE kInteger = VT_I4;
constexpr VARTYPE kWord = VT_UI2;
constexpr VARTYPE kByte = VT_UI1;
constexpr VARTYPE kBoolean = VT_BOOL;
constexpr VARTYPE kString = VT_BSTR;


// Replaces the first "%d" and no later one; a pattern without it comes back unchanged.
std::string Numbered(const std::string& pattern, int number)
{
    std::string text = pattern;
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

// The field kind, not the Type column of the row, picks the C++ type and so the type of the
// Variant. A kind outside the switch gives Null.
Variant FieldValue(TRT2010Field kind, int64_t value)
{
    switch (kind) {
    case TRT2010Field::Byte:
        return Variant(static_cast<unsigned char>(value));
    case TRT2010Field::Boolean:
        return Variant(value != 0);
    case TRT2010Field::SmallInt:
        return Variant(static_cast<short>(value));
    case TRT2010Field::Word:
        return Variant(static_cast<unsigned short>(value));
    }
    return Variant::Null();
}

// Stores the low byte first, so -5 in a SmallInt field becomes FB FF. A field that would run past
// the end of the record is dropped without a report.
void WriteField(TRT2010Field kind, std::span<uint8_t> record, size_t index, int64_t value)
{
    const bool wide = kind == TRT2010Field::SmallInt || kind == TRT2010Field::Word;
    // The index is compared with the size first because the unsigned subtraction would wrap for an
    // index beyond the end.
    if (index >= record.size() || record.size() - index < (wide ? 2u : 1u))
        return;
    record[index] = static_cast<uint8_t>(kind == TRT2010Field::Boolean ? (value != 0 ? 1 : 0) : value);
    if (wide)
        record[index + 1] = static_cast<uint8_t>(value >> 8);
}

// Null when the tag is not a TParamTag, has no parameter, or is bound to a parameter of another
// family; callers have to test for it.
const TWAKEParam* ParamOf(const TTag& tag)
{
    const auto* bound = dynamic_cast<const TParamTag*>(&tag);
    return bound ? dynamic_cast<const TWAKEParam*>(bound->Param()) : nullptr;
}

// Index is the byte offset of the field inside its own record, not inside the regulator's image.
struct TRow {
    const char* Name;
    const char* Description;
    VARTYPE Type;
    int Index;
    bool Scale;
};

const TRow kStateRows[] = {
    {"Температура прямой воды", "Температура прямой воды", kInteger, 0, true},
    {"Температура обратной воды", "Температура обратной воды", kInteger, 2, true},
    {"Температура внутри помещения 1", "Температура внутри помещения 1", kInteger, 4, true},
    {"Температура внутри помещения 2", "Температура внутри помещения 2", kInteger, 6, true},
    {"Температура внутри помещения средняя", "Температура внутри помещения средняя", kInteger, 8, true},
    {"Наружная температура", "Наружная температура", kInteger, 10, true},
    {"Температура из графика", "Текущее значение температуры из графика обратной воды", kInteger, 12, true},
    {"Текущая уставка", "Текущая уставка", kInteger, 14, true},
    {"Задание", "Задание, текущая требуемая температура канала", kInteger, 16, true},
    {"Время воздействия", "Время выходного воздействия на задвижку", kInteger, 18, false},
    {"Дельта", "Текущая дельта", kInteger, 20, true},
    {"Режим", "Режим канала", kByte, 22, false},
    {"Состояние", "Состояние задвижки канала", kByte, 23, false},
    {"Обратная вода", "флаг перехода на регулирование по обратной воде (1-по обр.)", kBoolean, 24, false},
    {"Индикатор аварии", "Индикатор аварии", kBoolean, 25, false},
    {"Режим реле", "Режим работы реле", kByte, 26, false},
    {"Состояние насоса", "Текущее состояние насоса", kBoolean, 27, false},
};

// No row starts at byte 36 of the 37-byte record. That byte is still kept in the image and goes
// back with the rest of the record on a write.
const TRow kSettingsRows[] = {
    {"Режим", "Режим канала", kByte, 0, false},
    {"Тип", "Тип регулятора", kByte, 1, false},
    {"KP", "Пропорциональный коэффициент", kInteger, 2, true},
    {"KI", "Интегральный коэффициент", kInteger, 4, true},
    {"KD", "Дифференциальный коэффициент", kInteger, 6, true},
    {"Мёртвое время", "Минимальное время воздействия на задвижку (мёртвое время)", kWord, 8, true},
    {"Период архивации", "Период архивации", kWord, 10, false},
    {"Перезапись архива", "Перезапись архива", kWord, 12, false},
    {"Время цикла", "Время цикла для 3х позиционного закона регулирования", kWord, 14, false},
    {"Время воздействия", "Постоянное время воздействия для 3х поз. закона регулирования", kWord, 16, false},
    {"Зона нечувствительности", "Зона нечувствительности для 3х поз. закона регулирования", kWord, 18, false},
    {"Коэффициент 1", "Коэффициент 1 для графика отопления", kInteger, 20, true},
    {"Коэффициент 2", "Коэффициент 2 для графика отопления", kInteger, 22, true},
    {"Коэффициент коррекции температуры", "Коэффициент коррекции температуры в помещении для графика", kInteger, 24,
     true},
    {"Точка излома 1", "Точка излома 1 на графике отопления", kInteger, 26, true},
    {"Точка излома 2", "Точка излома 2 на графике отопления", kInteger, 28, true},
    {"Макс тем-ра обратной воды", "Максимально-допустимая температура обратной воды (ГВС)", kInteger, 30, true},
    {"Мин тем-ра прямой воды", "Минимально-допустимая температура прямой воды (ОТП)", kInteger, 32, true},
    {"Макс тем-ра прямой воды", "Максимально-допустимая температура прямой воды (ОТП)", kInteger, 34, true},
};

// The leading mode byte puts the two-byte fields at odd offsets; the last one starts at 9 and ends
// the 11-byte record.
const TRow kReleRows[] = {
    {"Режим работы реле", "Режим работы реле", kByte, 0, false},
    {"Температура наружняя", "Температура наружняя", kInteger, 1, true},
    {"Температура прямой воды", "Температура прямой воды", kInteger, 3, true},
    {"Температура обратной воды", "Температура обратной воды", kInteger, 5, true},
    {"Дельта температуры обратной воды", "Дельта температуры обратной воды", kInteger, 7, true},
    {"Минимальное время работы реле", "Минимальное время работы реле", kInteger, 9, false},
};

struct TClockRow {
    const char* Name;
    const char* Description;
    bool Writable;
};

// The position in this table becomes the parameter's Index in BuildCatalogue, so reordering the
// entries would bind the names to other clock fields.
const TClockRow kClockRows[] = {
    {"Секунда", "Текущая секунда", true}, {"Минута", "Текущая минута", true}, {"Час", "Текущий час", true},
    {"День недели", "День недели", false}, {"День", "Текущий день", true},    {"Месяц", "Текущий месяц", true},
    {"Год", "Текущий год", true},
};

// The position is the day number: it goes into the block's channel and selects the 30-byte day
// record in the image. RecordOf accepts 0 to 8, matching these nine names.
const char* const kDayNames[] = {"все дни", "понедельник", "вторник",  "среда",    "четверг",
                                 "пятница", "суббота",     "воскресенье", "празд дни"};

} // namespace

void TRT2010Block::Assign(const TBlock& source)
{
    TWAKEBlock::Assign(source);
    if (const auto* block = dynamic_cast<const TRT2010Block*>(&source))
        FChannel = block->FChannel;
}

TRT2010Device::TRT2010Device()
{
    SetDeviceType(dtRT2010);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
    MutablePermissions().Include(ENABLE_ADD_TAGSGROUP);
    MutablePermissions().Include(ENABLE_POLL_SWITCH);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
}

void TRT2010Device::Start(bool manual)
{
    TWAKEDevice::Start(manual);
    // The images are emptied on each start, so values read in an earlier run cannot end up in a
    // record that is written later.
    FRegulators = {};
    FClock = {};
    FTermoSensors = {};
    FHolidays = {};
}

// ---- the parameter table ----

namespace {

// One row of the table, the same for every regulator. Rows of one Set share
// their blocks: a read block of ReadCmd and, for writable rows, a write
// block of WriteCmd, both for Channel.
struct TCatalogueRow {
    // Shared with the parameters that FillParams creates, so several devices use one copy of the
    // texts.
    std::shared_ptr<const TParamText> Text;
    VARTYPE Type;
    int Index;
    bool Scale;
    bool Writable;
    int Set;
    uint8_t ReadCmd;
    uint8_t WriteCmd; // 0: none
    uint32_t Channel;
};

struct TCatalogue {
    std::vector<std::string> Groups;
    std::vector<TCatalogueRow> Rows;
};

class TCatalogueBuilder {
public:
    explicit TCatalogueBuilder(TCatalogue& catalogue) : FCatalogue(catalogue) {}

    void Group(std::string name) { FCatalogue.Groups.push_back(std::move(name)); }
    // The following rows read with ReadCmd and write with WriteCmd.
    void Blocks(uint8_t readCmd, uint8_t writeCmd, uint32_t channel)
    {
        // The first set gets number 1. FillParams starts from 0 and therefore creates blocks at
        // the very first row.
        ++FSet;
        FReadCmd = readCmd;
        FWriteCmd = writeCmd;
        FChannel = channel;
    }
    void Row(const std::string& name, const std::string& description, VARTYPE type, int index, bool scale,
             bool writable = true)
    {
        // Group must have been called before, since back() on an empty list is undefined. A row in
        // a set without a write command becomes read-only whatever the caller asked for.
        FCatalogue.Rows.push_back({MakeParamText(FCatalogue.Groups.back(), name, description), type, index, scale,
                                   writable && FWriteCmd != 0, FSet, FReadCmd, FWriteCmd, FChannel});
    }
    void Rows(const auto& table)
    {
        for (const TRow& row : table)
            Row(row.Name, row.Description, row.Type, row.Index, row.Scale);
    }

private:
    TCatalogue& FCatalogue;
    int FSet = 0;
    uint8_t FReadCmd = 0;
    uint8_t FWriteCmd = 0;
    uint32_t FChannel = 0;
};

TCatalogue BuildCatalogue()
{
    TCatalogue catalogue;
    TCatalogueBuilder add(catalogue);
    const uint8_t regulators = TRT2010Device::kRegulators;

    add.Group("Общие параметры");
    add.Blocks(kWakeCmdInfo, 0, 0);
    add.Row("Строка информации",
            "Информации о типе устройства и версии встроенного программного обеспечения (firmware)", kString, kNoIndex,
            false);
    add.Blocks(7, 8, 0);
    add.Row("Серийный номер", "Серийный номер регулятора", kWord, kNoIndex, false);
    add.Blocks(9, 10, 0);
    add.Row("Комментарий", "Комментарий регулятора", kString, kNoIndex, false);

    for (uint8_t n = 1; n <= regulators; ++n) {
        add.Group(Numbered("Состояние регулятора №%d", n));
        // Write command 0 makes the whole state group read-only, although its rows are added with
        // the default writable flag.
        add.Blocks(6, 0, RT2010Channel(n));
        add.Rows(kStateRows);
    }
    for (uint8_t n = 1; n <= regulators; ++n) {
        add.Group(Numbered("Настройки регулятора №%d", n));
        add.Blocks(25, 26, RT2010Channel(n));
        add.Rows(kSettingsRows);
    }
    for (uint8_t n = 1; n <= regulators; ++n) {
        add.Group(Numbered("Состояние реле регулятора №%d", n));
        add.Blocks(13, 14, RT2010Channel(n));
        add.Rows(kReleRows);
    }

    add.Group("Дата и время");
    add.Blocks(11, 12, 0);
    for (int i = 0; i < static_cast<int>(std::size(kClockRows)); ++i)
        add.Row(kClockRows[i].Name, kClockRows[i].Description, kByte, i, false, kClockRows[i].Writable);

    add.Group("Массив праздничных дней");
    add.Blocks(15, 16, 0);
    for (int k = 1; k <= 16; ++k) {
        // Day and month alternate byte by byte: entry 1 takes bytes 0 and 1, entry 16 takes bytes
        // 30 and 31.
        add.Row(Numbered("День №%d", k), Numbered("День №%d", k), kByte, 2 * k - 2, false);
        add.Row(Numbered("Месяц №%d", k), Numbered("Месяц №%d", k), kByte, 2 * k - 1, false);
    }

    add.Group("Коэффициенты термодатчиков");
    for (uint8_t s = 1; s <= TRT2010Device::kSensors; ++s) {
        // Each sensor has its own pair of blocks. The temperature and the error count are marked
        // read-only, and the write in BuildWrite sends just bytes 2 to 5, the two coefficients.
        add.Blocks(23, 24, RT2010Channel(s));
        add.Row(Numbered("Температура №%d", s), Numbered("Значение температуры датчика №%d", s), kInteger, 0, true,
                false);
        add.Row(Numbered("b №%d", s), Numbered("Значение коеффициента \"b\" датчика №%d", s), kInteger, 2, true);
        add.Row(Numbered("с №%d", s), Numbered("Значение коеффициента \"с\" датчика №%d", s), kInteger, 4, true);
        add.Row(Numbered("Ошибки №%d", s), Numbered("Количество ошибок датчика №%d", s), kByte, 6, false, false);
    }

    for (uint8_t n = 1; n <= regulators; ++n) {
        for (uint8_t d = 0; d < std::size(kDayNames); ++d) {
            add.Group(Numbered("Уставки на " + std::string(kDayNames[d]) + " регулятора №%d", n));
            add.Blocks(17, 18, RT2010Channel(n, d));
            for (int k = 1; k <= 6; ++k) {
                // Six entries of five bytes fill the 30-byte day record: hour, minute, a two-byte
                // value and the relay flag. Entry 6 starts at 25 and its flag is byte 29.
                const int b = 5 * (k - 1);
                add.Row(Numbered("Час №%d", k), "Час", kByte, b, false);
                add.Row(Numbered("Минута №%d", k), "Минуты", kByte, b + 1, false);
                add.Row(Numbered("Значение №%d", k), "Значение", kInteger, b + 2, true);
                add.Row(Numbered("Реле №%d", k), "Реле", kBoolean, b + 4, false);
            }
        }
    }

    for (uint8_t n = 1; n <= regulators; ++n) {
        add.Group(Numbered("График обратной воды регулятора №%d", n));
        for (int p = 0; p < static_cast<int>(kGraphPoints); ++p) {
            // The 51 points are split over two block pairs, points 1 to 25 and 26 to 51 as the
            // channel counts them. The channel counts from 1 while p counts from 0, hence the
            // switch at p = 25.
            if (p == 0)
                add.Blocks(19, 20, RT2010Channel(n, 1, 25));
            else if (p == 25)
                add.Blocks(19, 20, RT2010Channel(n, 26, 26));
            // Points are one degree apart: p = 0 is -35 °C and p = 50 is 15 °C. The row's Index is
            // the point number here, not a byte offset, and is doubled wherever the record is
            // accessed.
            const int t = p - 35;
            add.Row(Numbered("Tнар = %d", t),
                    Numbered("Температура обратной воды при температуре наружего воздуха %d °C", t), kInteger, p,
                    false);
        }
    }
    return catalogue;
}

// Built once per process: every regulator has the same table.
const TCatalogue& Catalogue()
{
    // A local static is initialised once even when several threads get here together, and the
    // table is constant afterwards.
    static const TCatalogue catalogue = BuildCatalogue();
    return catalogue;
}

} // namespace

void TRT2010Device::FillParams()
{
    TWAKEDevice::FillParams();
    const TCatalogue& catalogue = Catalogue();
    for (const std::string& group : catalogue.Groups)
        AddGroup(group);
    int set = 0;
    TRT2010Block* read = nullptr;
    TRT2010Block* write = nullptr;
    for (const TCatalogueRow& row : catalogue.Rows) {
        // Rows of one set are adjacent in the catalogue, so a change of number is enough to open
        // new blocks. A set that came back later would get a second pair.
        if (row.Set != set) {
            set = row.Set;
            read = AddBlock<TRT2010Block>(false, row.ReadCmd, row.Channel);
            // The serial number and the comment are sent as written; every
            // other write sends a whole record and starts from reading it.
            const bool wholeRecord = row.WriteCmd != 8 && row.WriteCmd != 10;
            // The read block handed over here is the one RefreshBlock later returns for the write;
            // the serial number and the comment get null.
            write = row.WriteCmd != 0
                        ? AddBlock<TRT2010Block>(true, row.WriteCmd, row.Channel, wholeRecord ? read : nullptr)
                        : nullptr;
        }
        auto* param = new TRT2010Param(row.Text);
        param->SetType(row.Type);
        param->SetIndex(row.Index);
        param->SetScale(row.Scale);
        param->SetReadBlock(read);
        // A read-only row in a writable set, such as the day of the week, gets no write block, so
        // PrepareWrites leaves its tag to the base class.
        param->SetWriteBlock(row.Writable ? write : nullptr);
        AddParam(param);
    }
}

// ---- requests and answers ----

std::optional<std::vector<uint8_t>> TRT2010Device::RequestData(const TWAKEBlock& block)
{
    const auto* own = dynamic_cast<const TRT2010Block*>(&block);
    return RT2010RequestData(block.Cmd(), own ? own->Channel() : 0);
}

// Returns a live view into the device's images, so writing through it changes the stored record.
// The read and write commands of a pair give the same bytes, which lets BuildWrite edit what
// ParseAnswer stored. An unknown command or a number out of range gives an empty span.
std::span<uint8_t> TRT2010Device::RecordOf(uint8_t cmd, uint32_t channel)
{
    const uint8_t number = RT2010Number(channel);
    const auto regulator = [&](size_t at, size_t size) -> std::span<uint8_t> {
        if (number < 1 || number > kRegulators)
            return {};
        return std::span<uint8_t>(FRegulators[number - 1]).subspan(at, size);
    };
    switch (cmd) {
    case 6:
        return regulator(kStateAt, 28);
    case 13:
    case 14:
        return regulator(kReleAt, 11);
    case 17:
    case 18:
        // Day 9 would start at 39 + 270 = 309, inside the settings record, so it is refused.
        if (RT2010Second(channel) >= 9)
            return {};
        return regulator(kSetPointsAt + kDaySize * RT2010Second(channel), kDaySize);
    case 25:
    case 26:
        return regulator(kSettingsAt, 37);
    case 19:
    case 20:
        return regulator(kGraphAt, 2 * kGraphPoints);
    case 23:
    case 24:
        if (number < 1 || number > kSensors)
            return {};
        return FTermoSensors[number - 1];
    case 11:
    case 12:
        return FClock;
    case 15:
    case 16:
        return FHolidays;
    default:
        return {};
    }
}

// Stores the answer in the device's image first and then fills the block's tags from that image.
// Serial number and comment bypass the image, and commands not listed go to the base class. An
// answer of unexpected length is rejected before the image is touched.
uint16_t TRT2010Device::ParseAnswer(std::span<const uint8_t> frame, TWAKEBlock& block)
{
    const auto* own = dynamic_cast<const TRT2010Block*>(&block);
    const uint32_t channel = own ? own->Channel() : 0;
    const std::span<const uint8_t> data = WakeData(frame);
    const uint8_t cmd = block.Cmd();
    TTagsList& tags = block.Tags();
    const auto setAll = [&](const Variant& value) {
        for (int i = 0; i < tags.Count(); ++i) {
            tags.GetItem(i)->SetValue(value);
            tags.GetItem(i)->SetQuality(OPC_QUALITY_GOOD);
        }
        return OPC_QUALITY_GOOD;
    };
    switch (cmd) {
    case 7:
        if (data.size() != 2)
            return OPC_QUALITY_DEVICE_FAILURE;
        // Low byte first: 34 12 gives 0x1234, which is 4660.
        return setAll(Variant(static_cast<unsigned short>(data[0] | data[1] << 8)));
    case 9: {
        // The text ends at the first zero byte, or at the end of the data when there is none.
        const auto end = std::find(data.begin(), data.end(), uint8_t{0});
        return setAll(Variant(AnsiToUtf8(std::string(data.begin(), end))));
    }
    case 6:
    case 11:
    case 13:
    case 15:
    case 17:
    case 19:
    case 23:
    case 25:
        break;
    default:
        return TWAKEDevice::ParseAnswer(frame, block);
    }

    const std::span<uint8_t> record = RecordOf(cmd, channel);
    if (record.empty())
        return OPC_QUALITY_DEVICE_FAILURE;
    if (cmd == 19) {
        const size_t first = RT2010Second(channel);
        const size_t count = RT2010Count(channel);
        // The graph arrives in two parts, so the length is checked against the block's own count
        // rather than the full record. The second part just fits: 26 - 1 + 26 = 51. Extra bytes
        // after the points are ignored.
        if (first < 1 || first - 1 + count > kGraphPoints || data.size() < 2 * count)
            return OPC_QUALITY_DEVICE_FAILURE;
        std::copy_n(data.begin(), 2 * count, record.begin() + static_cast<ptrdiff_t>(2 * (first - 1)));
    } else if (data.size() != record.size()) {
        return OPC_QUALITY_DEVICE_FAILURE;
    } else if (cmd == 11) {
        // FClock holds the converted form, in which the field indexes apply; BuildWrite converts
        // it back with RT2010ClockToWire. The size check above has to come first, because first<>
        // requires enough bytes.
        FClock = RT2010ClockFromWire(data.first<kRT2010ClockSize>());
    } else {
        std::copy(data.begin(), data.end(), record.begin());
    }

    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        const TWAKEParam* param = ParamOf(*tag);
        const size_t index = param ? static_cast<size_t>(param->Index()) : kNoIndex;
        // A graph point lies at twice its number in the graph.
        const size_t at = cmd == 19 ? 2 * index : index;
        const auto kind = RT2010FieldAt(cmd, index);
        // A tag without a parameter, an index with no field, or a field that cannot be read all
        // end as a Null value instead of keeping the previous one.
        const auto value = kind ? RT2010ReadField(*kind, record, at) : std::nullopt;
        tag->SetValue(value ? FieldValue(*kind, *value) : Variant::Null());
    }
    return OPC_QUALITY_GOOD;
}

// ---- writes ----

std::optional<int64_t> TRT2010Device::CheckedValue(const TTag& tag, const TRT2010Block& block, size_t index) const
{
    // Conversions of the written value may throw; the handler turns that into an empty result, so
    // one bad value fails its own tag and does not stop the loop in PrepareWrites.
    try {
        const Variant written = tag.WriteValue();
        if (written.IsNull() || written.IsEmpty())
            return std::nullopt;
        // Clock fields have limits of their own, checked by index; other fields are checked
        // against the range of their kind.
        if (block.Cmd() == 12) {
            const int64_t value = written.AsInt64();
            return RT2010ClockValueFits(index, value) ? std::optional(value) : std::nullopt;
        }
        // The serial number is one Word of its own, outside every record.
        const auto kind = block.Cmd() == 8 ? std::optional(TRT2010Field::Word) : RT2010FieldAt(block.Cmd(), index);
        if (!kind)
            return std::nullopt;
        // A Boolean field is reduced to 0 or 1 before the range check, so a written number such as
        // 5 counts as true.
        const int64_t value = *kind == TRT2010Field::Boolean ? (written.AsBoolean() ? 1 : 0) : written.AsInt64();
        return RT2010ValueFits(*kind, value) ? std::optional(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the tags whose write block belongs to this device, checks their values and enables the
// blocks; tags it does not recognise go on to the base class. Serial number and comment get their
// bytes right here. For other commands only the edits are queued, and BuildWrite later merges them
// into the record.
void TRT2010Device::PrepareWrites()
{
    std::vector<TTag*> others;
    TTagsList& pending = WriteTags();
    for (int i = 0; i < pending.Count(); ++i) {
        TTag* tag = pending.GetItem(i);
        const TWAKEParam* param = ParamOf(*tag);
        auto* block = param ? dynamic_cast<TRT2010Block*>(param->GetWriteBlock()) : nullptr;
        if (!block) {
            others.push_back(tag);
            continue;
        }
        bool taken = false;
        if (block->Cmd() == 8) {
            const auto value = CheckedValue(*tag, *block, 0);
            if (value) {
                // The low byte goes first, as ParseAnswer expects it when reading the number back:
                // 4660 is sent as 34 12.
                const uint8_t bytes[2] = {static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8)};
                block->SetWriteBuff(bytes, sizeof(bytes));
                taken = true;
            }
        } else if (block->Cmd() == 10) {
            std::optional<std::array<uint8_t, kRT2010CommentSize>> field;
            try {
                field = RT2010CommentField(tag->WriteValue().AsString());
            } catch (const std::exception&) {
            }
            if (field) {
                block->SetWriteBuff(field->data(), static_cast<uint32_t>(field->size()));
                taken = true;
            }
        } else if (const auto value = CheckedValue(*tag, *block, static_cast<size_t>(param->Index()))) {
            // Edits left on a block that is not enabled belong to an earlier round and are
            // dropped. While it is enabled they add up, so several fields of one record can share
            // a write.
            if (!block->Enable())
                block->Edits().clear();
            block->Edits().push_back({static_cast<size_t>(param->Index()), *value});
            taken = true;
        }
        if (taken)
            EnableWrite(*block, *tag);
        else
            SetWriteResult(tag, E_FAIL); // out of its field's range: nothing is sent
    }
    // The list is rebuilt before the base call so that the base class sees just the tags not
    // handled above.
    pending.Clear();
    for (TTag* tag : others)
        pending.Add(tag);
    TWAKEDevice::PrepareWrites();
}

TWAKEBlock* TRT2010Device::RefreshBlock(const TWAKEBlock& block) const
{
    const auto* own = dynamic_cast<const TRT2010Block*>(&block);
    return own ? own->Record() : nullptr;
}

// Puts the queued edits into the image and sends the record from there, so the image must already
// hold the device's current values: unedited fields go out as stored. Serial number and comment
// have no record and return false.
bool TRT2010Device::BuildWrite(TWAKEBlock& block)
{
    auto* own = dynamic_cast<TRT2010Block*>(&block);
    if (!own)
        return false;
    const uint32_t channel = own->Channel();
    const uint8_t cmd = own->Cmd();
    const std::span<uint8_t> record = RecordOf(cmd, channel);
    if (record.empty())
        return false;
    // Edits are applied in the order they were queued, so the last one wins when two tags write
    // the same field.
    for (const TRT2010Block::TEdit& edit : own->Edits()) {
        const auto kind = RT2010FieldAt(cmd, edit.Index);
        // Graph indexes are point numbers: the point for 0 °C has index 35 and lies at bytes 70
        // and 71.
        if (kind)
            WriteField(*kind, record, cmd == 20 ? 2 * edit.Index : edit.Index, edit.Value);
    }
    // Cleared once merged, so that a later write of this block does not apply the old values
    // again.
    own->Edits().clear();

    // Channels count regulators and sensors from 1, the request from 0, so regulator 1 is sent as
    // 0. The clock and the holidays do not use this number.
    const auto number = static_cast<uint8_t>(RT2010Number(channel) - 1);
    std::vector<uint8_t> data;
    switch (cmd) {
    case 12: {
        const TRT2010Clock wire = RT2010ClockToWire(FClock);
        data.assign(wire.begin(), wire.end());
        break;
    }
    case 16:
        data.assign(record.begin(), record.end());
        break;
    case 14:
    case 26:
        data.push_back(number);
        data.insert(data.end(), record.begin(), record.end());
        break;
    case 18:
        // The day is already counted from 0 and goes out unchanged. With the number and the
        // 30-byte record the request has 32 bytes.
        data = {number, RT2010Second(channel)};
        data.insert(data.end(), record.begin(), record.end());
        break;
    case 20: {
        const size_t first = RT2010Second(channel);
        const size_t count = RT2010Count(channel);
        if (first < 1 || first - 1 + count > kGraphPoints)
            return false;
        // The first point is sent counted from 0. For the second part of regulator 1 the header is
        // 0, 25, 26, followed by the 52 bytes that start at byte 50 of the graph.
        data = {number, static_cast<uint8_t>(first - 1), static_cast<uint8_t>(count)};
        const auto from = record.begin() + static_cast<ptrdiff_t>(2 * (first - 1));
        data.insert(data.end(), from, from + static_cast<ptrdiff_t>(2 * count));
        break;
    }
    case 24:
        data.push_back(number);
        // Leaves out the temperature in bytes 0 and 1 and the error count at byte 6, which the
        // device reports but which are not writable.
        data.insert(data.end(), record.begin() + 2, record.begin() + 6);
        break;
    default:
        return false;
    }
    block.SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
    return true;
}

} // namespace quarn
