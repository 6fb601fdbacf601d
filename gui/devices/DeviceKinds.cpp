#include "gui/devices/DeviceKinds.h"

#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarTag.h"
#include "drivers/field/snmp/SNMPTag.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "drivers/field/wake/WAKEParam.h"
#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/enron/EnronTag.h"
#include "drivers/modbus/pr6100/ProstarTag.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "engine/Device.h"
#include "engine/DeviceFactory.h"
#include "mqtt/MQTTDeviceTag.h"

#include <algorithm>
#include <functional>

namespace quarn {

const std::vector<TDeviceKindRow>& DeviceKindRows()
{
    static const std::vector<TDeviceKindRow> rows = {
        {dtModbus, "Настройка Modbus устройства"},
        {dtI7017, "Настройки модуля I-7017"},
        {dtI7041, "Настройки модуля I-7041/I-7051/I-7053"},
        {dtI7043, "Настройки модуля I-7042/I-7043/I-7045"},
        {dtI7050, "Настройки модуля I-7044/I-7050/I-7055"},
        {dtIVTM7M, "Настройки модуля ИВТМ-7М"},
        {dtI7012, "Настройки модуля I-7012"},
        {dtSPT961_1, "Настройка СПТ 961 мод. 1,2"},
        {dtSPG761, "Настройка СПГ 761"},
        {dtSPG761_1, "Настройка СПГ 761 мод. 1,2"},
        {dtSPG762, "Настройка СПГ 762"},
        {dtSPG762_1, "Настройка СПГ 762 мод. 1,2"},
        {dtSPG763, "Настройка СПГ 763"},
        {dtSPG763_1, "Настройка СПГ 763 мод. 1,2"},
        {dtSPT961, "Настройка СПТ 961"},
        {dtSPT961M, "Настройка СПТ 961М"},
        {dtSPT961_1M, "Настройка СПТ 961 мод. 1М/2М"},
        {dtSPT962, "Настройка СПТ 962"},
        {dtService, "Управление службой Windows"},
        {dtOmni, "Настройка вычислителя OmniCom"},
        {dtProstarPR6100, "Настройка Prostar PR6100"},
        {dtAbak, "Настройка ИВК АБАК+"},
        {dtSimulation, "Симуляция"},
        {dtMercury230, "Настройка Меркурий 230"},
        {dtPSCh405, ""},
        {dtPSCh405M, ""},
        {dtPSCh405D, ""},
        {dtPSCh405MD, ""},
        {dtPSCh405MK, ""},
        {dtPSCh405MN, ""},
        {dtSet4TM01, ""},
        {dtSet4TM02, ""},
        {dtSet4TM03, ""},
        {dtSet4TM02M, ""},
        {dtSet4TM03M, ""},
        {dtSeb1TM01, ""},
        {dtSeb1TM02, ""},
        {dtSeb1TM02D, ""},
        {dtSeb1TM02M, ""},
        {dtSeb1TM03, ""},
        {dtVSE, "Настройка ВСЭ И(БИ)-485"},
        {dtPulsarPulseCounter, "Настройка счётчика импульсов Пульсар"},
        {dtPulsarModbusCounter, "Настройка счётчика импульсов Пульсар (Modbus)"},
        {dtVKT7, "Настройка теплосчётчика ВКТ-7"},
        {dtMercury200, "Настройка Меркурий 200"},
        {dtMercury203, "Настройка Меркурий 203"},
        {dtMercury206, "Настройка Меркурий 206"},
        {dtRT2010, "Настройка терморегулятора РТ2010"},
        {dtSNMP, "Настройка SNMP устройства"},
        {dtDLMS, "Настройка DLMS устройства"},
        {dtMQTT, "Настройка MQTT"},
        {dtPulsarV4, "Настройка теплосчётчика Пульсар V4"},
        {dtSANEXT, "Настройка теплосчётчика SANEXT mono RM"},
    };
    return rows;
}

bool HasDeviceDialog(TDeviceType kind)
{
    const auto& rows = DeviceKindRows();
    return std::any_of(rows.begin(), rows.end(), [kind](const TDeviceKindRow& row) { return row.Kind == kind; });
}

std::string DeviceDialogCaption(const TDevice& device)
{
    for (const TDeviceKindRow& row : DeviceKindRows())
        if (row.Kind == device.DeviceType())
            return *row.Caption ? std::string(row.Caption) : "Настройка " + device.GetDeviceTypeString();
    return {};
}

const std::vector<TChooserItem>& UsualChooserItems()
{
    static const std::vector<TChooserItem> items = {
        {"Modbus", dtModbus},
        {"ИВК АБАК+", dtAbak},
        {"Поточный вычислитель Omni", dtOmni},
        {"Меркурий 230, 234, 236", dtMercury230},
        {"Меркурий 200", dtMercury200},
        {"Меркурий 203", dtMercury203},
        {"Меркурий 206", dtMercury206},
        {"ПСЧ-4ТМ.05", dtPSCh405},
        {"ПСЧ-4ТМ.05М", dtPSCh405M},
        {"ПСЧ-4ТМ.05Д", dtPSCh405D},
        {"ПСЧ-4ТМ.05МК", dtPSCh405MK},
        {"ПСЧ-4ТМ.05МД", dtPSCh405MD},
        {"ПСЧ-4ТМ.05МН", dtPSCh405MN},
        {"СЭТ-4ТМ.03", dtSet4TM03},
        {"СЭТ-4ТМ.02М", dtSet4TM02M},
        {"СЭТ-4ТМ.03М", dtSet4TM03M},
        {"СЭБ-1ТМ.02Д", dtSeb1TM02D},
        {"СПГ 761", dtSPG761},
        {"СПГ 761 мод. 1,2", dtSPG761_1},
        {"СПГ 762", dtSPG762},
        {"СПГ 762 мод. 1,2", dtSPG762_1},
        {"СПГ 763", dtSPG763},
        {"СПГ 763 мод. 1,2", dtSPG763_1},
        {"СПТ 961", dtSPT961},
        {"СПТ 961 мод. 1,2", dtSPT961_1},
        {"СПТ 961М", dtSPT961M},
        {"СПТ 961 мод. 1М/2М", dtSPT961_1M},
        {"СПТ 962", dtSPT962},
        {"SNMP устройство", dtSNMP},
        {"I-7017", dtI7017},
        {"I-7041/I-7051/I-7052/I-7053", dtI7041},
        {"I-7042/I-7043/I-7045", dtI7043},
        {"I-7044/I-7050/I-7055", dtI7050},
        {"I-7012", dtI7012},
        {"ИВТМ-7М", dtIVTM7M},
        {"PROSTAR PR6100", dtProstarPR6100},
        {"Расходомер ВСЭ И(БИ)-485", dtVSE},
        {"Счётчик импульсов Пульсар (Modbus)", dtPulsarModbusCounter},
        {"Теплосчётчик Пульсар (V4)", dtPulsarV4},
        {"Теплосчётчик SANEXT mono RM", dtSANEXT},
        {"Теплосчётчик ВКТ-7", dtVKT7},
        {"Терморегулятор РТ2010", dtRT2010},
        {"Управление службами Windows", dtService},
        {"Симуляция", dtSimulation},
    };
    return items;
}

std::vector<TChooserItem> ChooserItems()
{
    std::vector<TChooserItem> items = UsualChooserItems();
    // The kinds that have a dialog but no item above, named by the device's
    // own type text; a kind no driver of this build makes is left out.
    for (TDeviceType kind : {dtSet4TM01, dtSet4TM02, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02M, dtSeb1TM03,
                             dtPulsarPulseCounter, dtDLMS, dtMQTT})
        if (const std::unique_ptr<TDevice> device = CreateDevice(kind))
            items.push_back({device->GetDeviceTypeString(), kind});
    return items;
}

TTagEditorKind TagEditorFor(const TTag& tag, const TDevice& device)
{
    // Derived classes come before their bases.
    struct TRow {
        std::function<bool(const TTag&)> Matches;
        TTagEditorKind Editor;
    };
    static const std::vector<TRow> rows = {
        {[](const TTag& t) { return dynamic_cast<const TEnronTag*>(&t) != nullptr; }, TTagEditorKind::OmniTag},
        {[](const TTag& t) { return dynamic_cast<const TAbakTag*>(&t) != nullptr; }, TTagEditorKind::AbakTag},
        {[](const TTag& t) { return dynamic_cast<const TProstarTag*>(&t) != nullptr; }, TTagEditorKind::ProstarTag},
        {[](const TTag& t) { return dynamic_cast<const TPulsarModbusTag*>(&t) != nullptr; },
         TTagEditorKind::PulsarModbusTag},
        {[](const TTag& t) { return dynamic_cast<const TModbusRegister*>(&t) != nullptr; }, TTagEditorKind::ModbusTag},
        {[](const TTag& t) { return dynamic_cast<const TSpBusParamTag*>(&t) != nullptr; }, TTagEditorKind::SpParam},
        {[](const TTag& t) { return dynamic_cast<const TMercuryTag*>(&t) != nullptr; }, TTagEditorKind::MercuryTag},
        {[](const TTag& t) { return dynamic_cast<const TMerc200Tag*>(&t) != nullptr; }, TTagEditorKind::Merc200Tag},
        {[](const TTag& t) { return dynamic_cast<const TPulsarTag*>(&t) != nullptr; }, TTagEditorKind::PulsarTag},
        {[](const TTag& t) { return dynamic_cast<const TVKT7Tag*>(&t) != nullptr; }, TTagEditorKind::VKT7Tag},
        {[](const TTag& t) { return dynamic_cast<const TSNMPTag*>(&t) != nullptr; }, TTagEditorKind::SNMPTag},
        {[](const TTag& t) { return dynamic_cast<const TWAKETag*>(&t) != nullptr; }, TTagEditorKind::RT2010Tag},
        {[](const TTag& t) { return dynamic_cast<const TMQTTDeviceTag*>(&t) != nullptr; },
         TTagEditorKind::MQTTDeviceTag},
    };
    for (const TRow& row : rows)
        if (row.Matches(tag))
            return row.Editor;
    if (dynamic_cast<const TSimpleTag*>(&tag))
        return device.DeviceType() == dtSimulation ? TTagEditorKind::SimulationTag : TTagEditorKind::SimpleTag;
    return TTagEditorKind::None;
}

TTagEditorKind NewTagEditorFor(TDeviceType kind)
{
    if (kind >= dtSPT961_1 && kind <= dtSPT962)
        return TTagEditorKind::SpParam;
    if (kind >= dtMercury230 && kind <= dtSeb1TM03)
        return TTagEditorKind::MercuryTag;
    switch (kind) {
    case dtModbus:
        return TTagEditorKind::ModbusTag;
    case dtOmni:
        return TTagEditorKind::OmniTag;
    case dtProstarPR6100:
        return TTagEditorKind::ProstarTag;
    case dtAbak:
        return TTagEditorKind::AbakTag;
    case dtSimulation:
        return TTagEditorKind::SimulationTag;
    case dtPulsarPulseCounter:
    case dtPulsarV4:
    case dtSANEXT:
        return TTagEditorKind::PulsarTag;
    case dtPulsarModbusCounter:
        return TTagEditorKind::PulsarModbusTag;
    case dtVKT7:
        return TTagEditorKind::VKT7Tag;
    case dtMercury200:
    case dtMercury203:
    case dtMercury206:
        return TTagEditorKind::Merc200Tag;
    case dtRT2010:
        return TTagEditorKind::RT2010Tag;
    case dtSNMP:
        return TTagEditorKind::SNMPTag;
    case dtMQTT:
        return TTagEditorKind::MQTTDeviceTag;
    default:
        return TTagEditorKind::None;
    }
}

} // namespace quarn
