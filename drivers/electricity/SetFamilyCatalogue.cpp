// The SET family's dictionary, in the order the tag editor lists it and the
// read step sweeps it.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include "drivers/electricity/SetFamilyStatusTexts.h"

#include <memory>
#include <mutex>

namespace quarn {

namespace {

constexpr int kFirstType = dtPSCh405;
constexpr size_t kModelCount = 16;
constexpr VARTYPE T4 = VT_R4, T7 = VT_DATE, T8 = VT_BSTR, T11 = VT_BOOL, T17 = VT_UI1, T18 = VT_UI2, T19 = VT_UI4;

class TBuilder {
public:
    TBuilder(TSetFamilyTables& tables, int type) : C(tables.Catalogue), R(tables.Rows), N(tables.Names), FType(type) {}

    void Build()
    {
        R.Test = C.AddBlock(0x00, 0x00, -1);
        R.Open = C.AddBlock(0x01, 0x00, -1);
        R.Close = C.AddBlock(0x02, 0x00, -1);
        R.Fix = C.AddBlock(0x03, 0x08, -1);
        R.CorrectTime = C.AddBlock(0x03, 0x0D, -1);
        MeterParameters();
    }

private:
    bool Is(std::initializer_list<int> types) const
    {
        for (int type : types)
            if (type == FType)
                return true;
        return false;
    }

    std::string Param(uint8_t index, uint8_t sub, const std::string& name, int row, VARTYPE type)
    {
        C.AddParam(index, sub, name, FGroup, row, type, name);
        return FGroup + "." + name;
    }

    void MeterParameters()
    {
        C.AddParamsGroup(FGroup);
        Param(0, 0, "Текущее время", C.AddBlock(0x09, 0x00, 0x00), T7);
        int row = C.AddBlock(0x08, 0x00, -1);
        Param(0, 0, "Серийный номер", row, T19);
        Param(4, 0, "Дата выпуска", row, T7);
        if (!Is({dtSeb1TM02D})) {
            R.KnKi = C.AddBlock(0x08, 0x02, -1);
            N.Kn = Param(0, 0, "Коэффициент трансформации по напряжению", R.KnKi, T18);
            N.Ki = Param(2, 0, "Коэффициент трансформации по току", R.KnKi, T18);
        }
        if (Is({dtSeb1TM03})) {
            Param(0, 0, "Номер версии ПО", C.AddBlock(0x08, 0x03, 0x00), T8);
            Param(0, 0, "CRC ПО", C.AddBlock(0x08, 0x03, 0x01), T8);
        } else {
            Param(0, 0, "Номер версии ПО", C.AddBlock(0x08, 0x03, -1), T8);
        }
        if (Is({dtSet4TM01, dtSet4TM02, dtSet4TM03, dtSeb1TM01})) {
            Param(0, 0, "Сетевой адрес", C.AddBlock(0x08, 0x05, -1), T17);
        } else {
            Param(0, 0, "Сетевой адрес", C.AddBlock(0x08, 0x05, 0x00), T17);
            Param(0, 0, "Расширенный сетевой адрес", C.AddBlock(0x08, 0x05, 0x01), T19);
        }
        row = C.AddBlock(0x08, 0x07, -1);
        Param(0, 0, "Час перехода на летнее время", row, T17);
        Param(1, 0, "День недели перехода на летнее время", row, T17);
        Param(2, 0, "Месяц перехода на летнее время", row, T17);
        row = C.AddBlock(0x08, 0x08, -1);
        Param(0, 0, "Час перехода на зимнее время", row, T17);
        Param(1, 0, "День недели перехода на зимнее время", row, T17);
        Param(2, 0, "Месяц перехода на зимнее время", row, T17);
        StatusWord();
        Param(0, 0, "Наименование точки учета", C.AddBlock(0x08, 0x0B, -1), T8);
        row = C.AddBlock(0x08, 0x0E, -1);
        Param(0, 0, "Дата начала текущего тарифа", row, T7);
        Param(6, 0, "Номер текущего тарифа", row, T17);
        if (Is({dtSeb1TM02})) {
            Param(6, 6, "До превышения лимита энергии", row, T11);
            Param(6, 7, "После превышения лимита энергии", row, T11);
        }
        R.A = C.AddBlock(0x08, 0x12, -1);
        Param(0, 0, "Номинальный ток, А", R.A, T4);
        Param(0, 2, "Номинальное напряжение, В", R.A, T4);
        Param(0, 4, "Класс точности по реактивной энергии, %", R.A, T4);
        Param(0, 6, "Класс точности по активной энергии, %", R.A, T4);
        N.A = Param(1, 0, "Постоянная счетчика, имп/кВт*ч", R.A, T4);
        Param(1, 4, "Число фаз счетчика", R.A, T17);
        Param(1, 6, "Температурный диапазон, °C", R.A, T4);
        Param(1, 7, "Число направлений", R.A, T17);
        ProfileArrays();
    }

    // The self-diagnosis flags: the newer models answer them under
    // sub-parameter 04h, with sixteen bytes.
    void StatusWord()
    {
        const bool extended = Is({dtPSCh405MD, dtPSCh405MK, dtPSCh405MN, dtSeb1TM02M, dtSeb1TM03});
        const int row = C.AddBlock(0x08, 0x0A, extended ? 0x04 : -1);
        for (const TSetStatusFlag& flag : SetStatusFlags(FType))
            Param(static_cast<uint8_t>((flag.Code - 1) / 8), static_cast<uint8_t>((flag.Code - 1) % 8), flag.Text, row,
                  T11);
    }

    void ProfileArrays()
    {
        const bool seb02D = Is({dtSeb1TM02D});
        const bool third = Is({dtSet4TM03M});
        R.Ti[0] = C.AddBlock(0x08, 0x06, seb02D ? -1 : 0x00);
        N.Ti[0] = Param(1, 0, "Время интегрирования 1-го массива профиля мощности, мин", R.Ti[0], T17);
        R.Ti[1] = C.AddBlock(0x08, 0x06, 0x01);
        if (!seb02D)
            N.Ti[1] = Param(1, 0, "Время интегрирования 2-го массива профиля мощности, мин", R.Ti[1], T17);
        R.Ti[2] = C.AddBlock(0x08, 0x06, 0x02);
        if (third)
            N.Ti[2] = Param(1, 0, "Время интегрирования 3-го массива профиля мощности, мин", R.Ti[2], T17);
        R.Pointer[0] = C.AddBlock(0x08, 0x04, seb02D ? -1 : 0x00);
        N.EnergyTime[0] = Param(0, 0, "Время начала среза 1-го массива профиля мощности", R.Pointer[0], T7);
        N.EnergyOffset[0] = Param(5, 0, "Указатель 1-го массива профиля мощности", R.Pointer[0], T18);
        R.Pointer[1] = C.AddBlock(0x08, 0x04, 0x01);
        if (!seb02D) {
            N.EnergyTime[1] = Param(0, 0, "Время начала среза 2-го массива профиля мощности", R.Pointer[1], T7);
            N.EnergyOffset[1] = Param(5, 0, "Указатель 2-го массива профиля мощности", R.Pointer[1], T18);
        }
        R.Pointer[2] = C.AddBlock(0x08, 0x04, 0x02);
        if (third) {
            N.EnergyTime[2] = Param(0, 0, "Время начала среза 3-го массива профиля мощности", R.Pointer[2], T7);
            N.EnergyOffset[2] = Param(5, 0, "Указатель 3-го массива профиля мощности", R.Pointer[2], T18);
        }
    }

    TMercuryCatalogue& C;
    TSetFamilyRows& R;
    TSetFamilyPermanentNames& N;
    int FType;
    const std::string FGroup = "Параметры счетчика";
};

} // namespace

const TSetFamilyTables& SetFamilyTables(TDeviceType type)
{
    static std::array<std::unique_ptr<TSetFamilyTables>, kModelCount> built;
    static std::array<std::once_flag, kModelCount> once;
    const size_t at = static_cast<size_t>(static_cast<int>(type) - kFirstType);
    std::call_once(once.at(at), [&] {
        auto tables = std::make_unique<TSetFamilyTables>();
        TBuilder(*tables, type).Build();
        built[at] = std::move(tables);
    });
    return *built[at];
}

} // namespace quarn
