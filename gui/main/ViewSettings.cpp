/*
 * Keeps the column layouts of the device lists, one per section, with default order, widths and
 * visibility that the saved XML can change. The constructor of TAppViewSettings builds every list;
 * loading then reorders and adjusts the columns that exist, and neither adds nor drops one. A
 * device kind reaches its list through the section name in LayoutBindings, a map shared by all
 * settings objects. Saving writes the columns in their current order, and that element order is
 * what loading restores.
 */
#include "gui/main/ViewSettings.h"

#include "foundation/AppLog.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

namespace quarn {

namespace {

// The column layouts of a few dozen device kinds: a few kilobytes.
constexpr size_t kMaxViewFileSize = size_t{4} << 20;

using TColumns = std::vector<TDeviceColumn>;

// The columns that all tag lists start with, in default order. The second value, PropertyName, is
// also the column's element name in the settings file: it must be a valid XML name and unique
// within its list, and after a renaming the saved width, visibility and place are no longer found.
TColumns TagColumns()
{
    return {
        {"Тег", "Name", 200, true, dcvmBoth, false},
        {"Тип", "vTypeString", 70, true, dcvmBoth, false},
        {"Значение", "ValueAsString", 100, true, dcvmRun, false},
        {"Качество", "QualityAsString", 100, true, dcvmRun, false},
        {"Время", "UpdateTimeAsString", 100, true, dcvmRun, false},
        {"Доступ", "AccessTypeString", 100, false, dcvmEdit, false},
        {"MQTT брокер", "MQTTBroker", 50, false, dcvmEdit, true},
        {"MQTT топик", "MQTTTopic", 250, false, dcvmEdit, true},
        {"Однокр-й опрос", "PollOnce", 50, false, dcvmBoth, false},
        {"Описание", "Description", 250, true, dcvmBoth, false},
        {"FullName", "FullName", 250, true, dcvmEdit, false},
    };
}

// Visible and width are taken in the opposite order to the fields of TDeviceColumn.
TDeviceColumn Appended(const char* caption, const char* property, bool visible, uint16_t width)
{
    return {caption, property, width, visible, dcvmEdit, true};
}

TColumns Periods()
{
    return {Appended("Период опроса осн., мс", "MainPeriodString", false, 50),
            Appended("Период опроса рез., мс", "ResPeriodString", false, 50)};
}

TColumns TagColumnsWith(TColumns extra)
{
    TColumns columns = TagColumns();
    columns.insert(columns.end(), extra.begin(), extra.end());
    return columns;
}

TColumns Join(TColumns first, const TColumns& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The layout of the device rows, which the constructor puts in section "none"; it does not build
// on TagColumns.
TColumns DeviceRowColumns()
{
    return {
        {"Устройство", "Name", 150, true, dcvmBoth, false},
        {"Тип", "DeviceTypeString", 50, true, dcvmBoth, false},
        {"ID", "IDString", 20, true, dcvmBoth, true},
        {"Основной канал", "Channel1Name", 100, true, dcvmEdit, true},
        {"Резервный канал", "Channel2Name", 100, true, dcvmEdit, true},
        {"Активный канал", "ActiveChannelName", 100, true, dcvmRun, true},
        {"Связь", "ConnectionString", 150, true, dcvmRun, false},
        {"Описание", "Description", 150, true, dcvmEdit, false},
        {"FullName", "FullName", 250, true, dcvmEdit, false},
    };
}

// The engine's own kinds and the device rows; the drivers' kinds are bound
// by their windows, on the main thread.
std::map<TDeviceType, std::string>& LayoutBindings()
{
    // The values are section names, not list pointers, so a kind can be bound before any settings
    // object exists.
    static std::map<TDeviceType, std::string> sections{
        {dtNone, "none"}, {dtService, "service"}, {dtSimulation, "simulation"}};
    return sections;
}

// Width changes only on success, so the caller's value survives a bad text. Reading into an
// unsigned first lets 70000 be refused instead of wrapping to 4464 in 16 bits; 0 and 65535 are
// accepted.
bool ParseWidth(const std::string& text, uint16_t& width)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
        return false;
    width = static_cast<uint16_t>(value);
    return true;
}

} // namespace

TDeviceColumnsList::TDeviceColumnsList(std::string section, std::string caption, int dialogPlace,
                                       const TColumns& columns)
    : FSection(std::move(section)), FCaption(std::move(caption)), FDialogPlace(dialogPlace)
{
    // Each column gets its own heap object, so its address stays the same while LoadSettings moves
    // the pointers about.
    for (const TDeviceColumn& column : columns)
        FColumns.push_back(std::make_unique<TDeviceColumn>(column));
}

// Null outside 0 to Count() - 1; Exchange relies on this to ignore a bad index.
TDeviceColumn* TDeviceColumnsList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FColumns[index].get() : nullptr;
}

TDeviceColumn* TDeviceColumnsList::FindByPropertyName(std::string_view name) const
{
    for (const auto& column : FColumns)
        if (column->PropertyName == name)
            return column.get();
    return nullptr;
}

// Pairs the columns by position, not by PropertyName, up to the end of the shorter list: with 11
// and 13 columns the first 11 are assigned.
void TDeviceColumnsList::Assign(const TDeviceColumnsList& other)
{
    for (int i = 0; i < std::min(Count(), other.Count()); ++i)
        FColumns[i]->Assign(*other.FColumns[i]);
}

// Swaps the contents and leaves the pointers in place, so a pointer taken earlier from GetItem
// then shows the other column.
void TDeviceColumnsList::Exchange(int first, int second)
{
    if (GetItem(first) && GetItem(second))
        std::swap(*FColumns[first], *FColumns[second]);
}

// Rebuilds the order from the file: each known child element moves its column from the spare list
// to the end of FColumns, and the columns the file did not name follow in their earlier order.
// With Name, vTypeString, Description and a file listing Description, Name, the result is
// Description, Name, vTypeString.
void TDeviceColumnsList::LoadSettings(TXmlNode node)
{
    std::vector<std::unique_ptr<TDeviceColumn>> spare = std::move(FColumns);
    FColumns.clear();
    for (TXmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const auto found = std::find_if(spare.begin(), spare.end(),
                                        [&](const auto& column) { return column->PropertyName == child.name(); });
        if (found == spare.end())
            continue; // unknown or repeated
        TDeviceColumn& column = **found;
        // A width that does not parse is logged and the former one stays; the column still takes
        // its place from the file.
        if (const pugi::xml_attribute width = child.attribute("width"); width && !ParseWidth(width.value(), column.Width))
            AddAppLog("Ошибка загрузки настроек отображения устройства типа \"" + FSection + "\": ширина колонки " +
                      column.PropertyName + " \"" + width.value() + "\" не является числом");
        if (const pugi::xml_attribute visible = child.attribute("visible");
            visible && !TryTextToBool(visible.value(), column.Visible))
            AddAppLog("Ошибка загрузки настроек отображения устройства типа \"" + FSection + "\": видимость колонки " +
                      column.PropertyName + " \"" + visible.value() + "\" не распознана");
        FColumns.push_back(std::move(*found));
        // The moved-out entry is now a null pointer that the next find_if would dereference, so it
        // has to go at once. Its removal is also what makes a repeated element find nothing.
        spare.erase(found);
    }
    for (auto& column : spare)
        FColumns.push_back(std::move(column));
}

void TDeviceColumnsList::SaveSettings(TXmlNode node) const
{
    for (const auto& column : FColumns) {
        TXmlNode element = node.append_child(column->PropertyName.c_str());
        SetNodeAttribute(element, "width", static_cast<int>(column->Width));
        SetNodeAttribute(element, "visible", column->Visible);
    }
}

TAppViewSettings::TAppViewSettings()
{
    // Section in "view.xml" (the file keeps this order), the dialog's item
    // and its place there, the default columns.
    const auto add = [this](const char* section, const char* caption, int place, const TColumns& columns) {
        FLists.push_back(std::make_unique<TDeviceColumnsList>(section, caption, place, columns));
    };
    // The place numbers order the dialog independently of the file: "modbus" is the third section
    // here but has place 1, so it comes first in the dialog.
    add("elcounter", "Электрические счетчики Меркурий, ПСЧ, СЭТ, СЭБ", 6, TagColumnsWith(Periods()));
    add("logica", "Вычислители СПГ, СПТ", 8, TagColumnsWith(Periods()));
    add("modbus", "Modbus", 1,
        TagColumnsWith({Appended("Адрес", "AddressString", true, 50),
                        Appended("Размер в регистрах", "RegsCountString", false, 50),
                        Appended("Команда", "CommandString", false, 100),
                        Appended("Формат", "DataFormatString", false, 70),
                        Appended("Значимые биты", "BitsString", false, 70)}));
    add("ivkabak", "ИВК АБАК+", 2,
        TagColumnsWith({Appended("Адрес", "AddressString", true, 50), Appended("Параметр", "AbakTagname", false, 70)}));
    add("dcon", "DCON устройства", 4, TagColumns());
    add("ivtm", "ИВТМ-7М", 5, TagColumns());
    add("omni", "Поточный вычислитель Omni", 3,
        TagColumnsWith(Join({Appended("Адрес", "AddressString", true, 50),
                             Appended("Размер в регистрах", "RegsCountString", false, 50)},
                            Periods())));
    add("pr6100", "Частотный привод PROSTAR PR6100", 9, TagColumnsWith(Periods()));
    add("service", "Управление службами", 14, TagColumns());
    add("vse", "Расходомер ВСЭ И(БИ)-485", 10, TagColumns());
    add("rt2010", "Теплорегулятор РТ-2010", 13, TagColumnsWith(Periods()));
    add("snmp", "SNMP утройство", 15, TagColumnsWith(Join({Appended("OID", "OID", false, 50)}, Periods())));
    add("pulsarmodbus", "Приборы Пульсар (Modbus)", 11,
        TagColumnsWith(Join({Appended("Адрес", "AddressString", false, 50)}, Periods())));
    add("pulsar", "Счётчики Пульсар, SANEXT mono RM", 12, TagColumnsWith(Periods()));
    add("simulation", "Симуляция", 16, TagColumns());
    add("vkt7", "Теплосчётчик ВКТ-7", 7, TagColumns());
    // The empty caption keeps the device rows out of DialogLayouts, so their place number has no
    // effect.
    add("none", "", 0, DeviceRowColumns());
}

// Null when the kind has no binding, and also when its section name matches no list, since
// BindColumnLayout does not check the name.
TDeviceColumnsList* TAppViewSettings::GetItem(TDeviceType kind) const
{
    const auto found = LayoutBindings().find(kind);
    return found == LayoutBindings().end() ? nullptr : FindSection(found->second);
}

TDeviceColumnsList* TAppViewSettings::FindSection(std::string_view section) const
{
    for (const auto& list : FLists)
        if (list->Section() == section)
            return list.get();
    return nullptr;
}

// A second call for the same kind replaces its section, and the change shows in every settings
// object at its next GetItem.
void BindColumnLayout(TDeviceType kind, std::string section)
{
    LayoutBindings()[kind] = std::move(section);
}

// The returned pointers stay owned by these settings and must not outlive them.
std::vector<TDeviceColumnsList*> TAppViewSettings::DialogLayouts() const
{
    std::vector<TDeviceColumnsList*> layouts;
    for (const auto& list : FLists)
        if (!list->Caption().empty())
            layouts.push_back(list.get());
    std::stable_sort(layouts.begin(), layouts.end(), [](const TDeviceColumnsList* a, const TDeviceColumnsList* b) {
        return a->DialogPlace() < b->DialogPlace();
    });
    return layouts;
}

// The constructor fills FLists in one fixed order, so the same index means the same section in
// both objects.
void TAppViewSettings::Assign(const TAppViewSettings& other)
{
    for (int i = 0; i < std::min(Count(), other.Count()); ++i)
        FLists[i]->Assign(*other.FLists[i]);
}

void TAppViewSettings::LoadDocument(const TXmlDocument& doc)
{
    // pugixml gives an empty node for a missing child, so the chain also holds for a document
    // without "root"; the layouts then stay as they are.
    const TXmlNode columns = doc.child("root").child("columns");
    if (!columns)
        return;
    for (const auto& list : FLists)
        if (const TXmlNode section = columns.child(list->Section().c_str()))
            list->LoadSettings(section);
}

void TAppViewSettings::LoadFromText(const std::string& text)
{
    TXmlDocument doc;
    std::string error;
    if (!LoadXMLFromString(doc, text, &error)) {
        AddAppLog("Ошибка при чтении настроек внешнего вида: " + error);
        return;
    }
    LoadDocument(doc);
}

void TAppViewSettings::LoadSettings(const std::string& fileName)
{
    // A missing file is passed over without a log line, unlike one that cannot be read; both leave
    // the current layouts in force.
    if (!std::filesystem::exists(fileName))
        return;
    TXmlDocument doc;
    std::string error;
    if (!LoadXMLFromFile(doc, fileName, &error, kMaxViewFileSize)) {
        AddAppLog("Ошибка при чтении настроек внешнего вида: " + error);
        return;
    }
    LoadDocument(doc);
}

void TAppViewSettings::SaveSettings(const std::string& fileName) const
{
    try {
        TXmlDocument doc;
        // The existing file is loaded first so that whatever else stands under "root" is kept and
        // only "columns" is rewritten. If it cannot be read, the save starts from an empty
        // document, and reset drops anything the failed load left behind.
        if (std::filesystem::exists(fileName) && !LoadXMLFromFile(doc, fileName, nullptr, kMaxViewFileSize))
            doc.reset();
        TXmlNode root = doc.child("root");
        if (!root)
            root = doc.append_child("root");
        TXmlNode columns = ForceNodeChild(root, "columns");
        // The old sections must go first: otherwise a second set would be appended behind them,
        // and LoadDocument, which takes the first child of a name, would keep reading the old one.
        while (columns.first_child())
            columns.remove_child(columns.first_child());
        for (const auto& list : FLists)
            list->SaveSettings(columns.append_child(list->Section().c_str()));
        SaveXMLToFile(doc, fileName);
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при сохранении настроек внешнего вида: ") + e.what());
    }
}

// The settings object shared by all callers; it is built at the first call and holds the default
// columns until others are loaded or assigned.
TAppViewSettings& AppViewSettings()
{
    static TAppViewSettings settings;
    return settings;
}

} // namespace quarn
