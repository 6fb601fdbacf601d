/*
 * Checks that the common parameter catalogue built from a driver's own table shows that table
 * unchanged, and that a tag can be bound to one of its rows. A list of probes pairs a device
 * factory and an adapter call with functions that put the same questions to the driver directly,
 * so a single loop can compare both views for drivers whose row types have nothing in common. Each
 * probe may also name one sample row whose attributes are compared with literal values. Separate
 * tests cover binding by full name, with its fallback to the first row, and the refusal to return
 * a row as another driver's type.
 */
#include "gui/devices/CatalogueAdapter.h"

#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "engine/Device.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// One row the adapter must show as the driver defines it.
struct TProbe {
    const char* Kind;
    // A factory and not a ready device, so building the probe list creates no devices and each
    // probe gets a new one when its turn comes.
    std::function<std::unique_ptr<TDevice>()> Make;
    // Takes the common base class so that all probes fit one signature. The lambda casts to the
    // driver class that MakeCatalogue() is to work on.
    std::function<TParamCatalogue(const TDevice&)> Adapt;
    // The driver's own view: its groups, its row count, and whether
    // CatalogueRow gives back the driver's row of a full name.
    std::function<std::vector<std::string>(const TDevice&)> Groups;
    // Has to come from the driver and not from the catalogue, otherwise the comparison of the two
    // counts would prove nothing.
    std::function<int(const TDevice&)> Count;
    // Compares addresses, not contents: the catalogue row must lead to the very object that the
    // driver's own lookup returns for the same full name.
    std::function<bool(const TDevice&, const TCatalogueParam&)> SameRow;
    // The sample row to check field by field. With nullptr the probe stops after the whole-table
    // checks and the fields below are not read.
    const char* FullName;
    // An empty string means that the description is not compared. It may be null only together
    // with FullName, because the loop dereferences it for every sample row.
    const char* Description;
    VARTYPE Type;
    bool Writable;
    TTagAccessType Access;
    bool Correction;
    bool Scale;
};

// Returns the base pointer whatever T is, so each instantiation can be stored directly in the
// probe's factory field.
template <class T>
std::unique_ptr<TDevice> Make()
{
    return MakeDevice<T>();
}

// Casting to a reference throws std::bad_cast when the device is of another class, so a probe that
// pairs the wrong types fails at once instead of passing on a null pointer.
template <class T>
const T& As(const TDevice& device)
{
    return dynamic_cast<const T&>(device);
}

// Gives a row count for drivers that are asked group by group. The sizes are added up as they
// come, so a row listed under two groups would count twice and show up as a mismatch with the
// catalogue.
int CountOf(const std::vector<std::string>& groups, const auto& listOf)
{
    int count = 0;
    for (const std::string& group : groups)
        count += static_cast<int>(listOf(group).size());
    return count;
}

std::vector<TProbe> Probes()
{
    return {
        {"pulse counter, writable current value",
         Make<TPulsarPulseCounter>,
         [](const TDevice& d) { return MakeCatalogue(As<TPulsarDevice>(d)); },
         [](const TDevice& d) { return As<TPulsarDevice>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TPulsarDevice>(d).ParamsCount(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             // The template argument must be the driver's own row pointer type, const included
             // where the driver has it. The probes below differ in exactly this.
             return CatalogueRow<const TPulsarParam*>(p) == As<TPulsarDevice>(d).FindParam(p.FullName);
         },
         "Текущие значения.Канал №3", "", VT_R8, true, atFull, false, false},
        {"pulse counter, read-only firmware version",
         Make<TPulsarPulseCounter>,
         [](const TDevice& d) { return MakeCatalogue(As<TPulsarDevice>(d)); },
         [](const TDevice& d) { return As<TPulsarDevice>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TPulsarDevice>(d).ParamsCount(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             return CatalogueRow<const TPulsarParam*>(p) == As<TPulsarDevice>(d).FindParam(p.FullName);
         },
         "Настроечные параметры и диагностика.Версия прошивки", "", VT_UI2, false, atRead, false, false},
        {"pulse counter over Modbus",
         Make<TPulsarModbusCounter>,
         [](const TDevice& d) { return MakeCatalogue(As<TPulsarModbusCounter>(d)); },
         [](const TDevice& d) { return As<TPulsarModbusCounter>(d).ParamsGroups(); },
         [](const TDevice& d) {
             const auto& c = As<TPulsarModbusCounter>(d);
             // This driver is counted by adding up its group lists, unlike the pulse counter
             // above, which is asked for ParamsCount().
             return CountOf(c.ParamsGroups(), [&](const std::string& g) { return c.GetParamsList(g); });
         },
         [](const TDevice& d, const TCatalogueParam& p) {
             return CatalogueRow<const TPulsarModbusParam*>(p) == As<TPulsarModbusCounter>(d).FindParam(p.FullName);
         },
         nullptr, nullptr, VT_EMPTY, false, atRead, false, false},
        {"VKT-7: every row read only",
         Make<TVKT7Device>,
         [](const TDevice& d) { return MakeCatalogue(As<TVKT7Device>(d)); },
         [](const TDevice& d) { return As<TVKT7Device>(d).ParamsGroups(); },
         [](const TDevice& d) {
             const auto& v = As<TVKT7Device>(d);
             return CountOf(v.ParamsGroups(), [&](const std::string& g) { return v.GetParamsList(g); });
         },
         [](const TDevice& d, const TCatalogueParam& p) {
             return CatalogueRow<TVKT7Param*>(p) == As<TVKT7Device>(d).FindParam(p.FullName);
         },
         "Текущие значения.t1_1", "t1 в ТВ1", VT_R8, false, atRead, false, false},
        {"RT-2010 settings row: writable and scaled",
         Make<TRT2010Device>,
         [](const TDevice& d) { return MakeCatalogue(As<TWAKEDevice>(d)); },
         [](const TDevice& d) { return As<TWAKEDevice>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TWAKEDevice>(d).Params().Count(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             // The device is created as TRT2010Device but adapted through its base TWAKEDevice, so
             // the probe checks the adapter for that base class, with TParam rows.
             return CatalogueRow<TParam*>(p) == As<TWAKEDevice>(d).Params().FindParam(p.FullName);
         },
         "Настройки регулятора №1.KP", "Пропорциональный коэффициент", VT_I4, true, atFull, false, true},
        {"RT-2010 state row: no write block, no scaling",
         Make<TRT2010Device>,
         [](const TDevice& d) { return MakeCatalogue(As<TWAKEDevice>(d)); },
         [](const TDevice& d) { return As<TWAKEDevice>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TWAKEDevice>(d).Params().Count(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             return CatalogueRow<TParam*>(p) == As<TWAKEDevice>(d).Params().FindParam(p.FullName);
         },
         "Состояние регулятора №1.Режим", "Режим канала", VT_UI1, false, atRead, false, false},
        {"Mercury 230",
         Make<TMercury230>,
         [](const TDevice& d) { return MakeCatalogue(As<TElectricCounter>(d)); },
         [](const TDevice& d) { return As<TElectricCounter>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TElectricCounter>(d).Catalogue().ParamsCount(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             // The catalogue is made from the base TElectricCounter while the rows are
             // TMercuryParam, so the lookup goes through the base class and the row type stays
             // that of the driver.
             return CatalogueRow<const TMercuryParam*>(p) == As<TElectricCounter>(d).FindParam(p.FullName);
         },
         nullptr, nullptr, VT_EMPTY, false, atRead, false, false},
        {"Mercury 200: the row's own access",
         Make<TMercury200>,
         [](const TDevice& d) { return MakeCatalogue(As<TMercury20x>(d)); },
         [](const TDevice& d) { return As<TMercury20x>(d).ParamsGroups(); },
         [](const TDevice& d) { return As<TMercury20x>(d).ParamsCount(); },
         [](const TDevice& d, const TCatalogueParam& p) {
             return CatalogueRow<const TMerc200Param*>(p) == As<TMercury20x>(d).FindParam(p.FullName);
         },
         "Общие параметры.Лимит мощности", "Лимит мощности, кВт", VT_R8, true, atFull, false, false},
    };
}

TEST(CatalogueAdapterTest, ShowsEachDriversTableAsItIs)
{
    for (const TProbe& probe : Probes()) {
        SCOPED_TRACE(probe.Kind);
        std::unique_ptr<TDevice> device = probe.Make();
        const TParamCatalogue catalogue = probe.Adapt(*device);
        EXPECT_EQ(catalogue.Groups(), probe.Groups(*device));
        // Without at least one row the loops below would run zero times and pass without checking
        // anything.
        ASSERT_GT(catalogue.Count(), 0);
        EXPECT_EQ(catalogue.Count(), probe.Count(*device));
        // Every row lists under its group, in table order, and leads back to the driver's row.
        int listed = 0;
        for (const std::string& group : catalogue.Groups())
            for (const TCatalogueParam* param : catalogue.ParamsOf(group)) {
                EXPECT_EQ(param->Group, group);
                // The full name is the key used for lookup and binding, made of group, dot and
                // name: "Текущие значения" and "t1_1" give "Текущие значения.t1_1".
                EXPECT_EQ(param->FullName, group + "." + param->Name);
                // Access carries no more than the writable flag does: atFull for a writable row,
                // atRead for the others.
                EXPECT_EQ(param->Access, param->Writable ? atFull : atRead) << param->FullName;
                ++listed;
            }
        // Rows are counted while walking the groups, so a row whose group is missing from Groups()
        // makes this sum too small and a row listed twice makes it too large.
        EXPECT_EQ(listed, catalogue.Count());
        for (const TCatalogueParam& param : catalogue.Params())
            EXPECT_TRUE(probe.SameRow(*device, param)) << param.FullName;
        // The probe without a sample row ends here, after the whole table has been compared.
        if (!probe.FullName)
            continue;
        const TCatalogueParam* param = catalogue.Find(probe.FullName);
        ASSERT_NE(param, nullptr);
        if (*probe.Description)
            EXPECT_EQ(param->Description, probe.Description);
        EXPECT_EQ(param->Type, probe.Type);
        EXPECT_EQ(param->Writable, probe.Writable);
        EXPECT_EQ(param->Access, probe.Access);
        EXPECT_EQ(param->Correction, probe.Correction);
        EXPECT_EQ(param->Scale, probe.Scale);
    }
}

TEST(CatalogueAdapterTest, BindingFallsBackToTheFirstRowAndItsDescription)
{
    auto device = Make<TRT2010Device>();
    const TParamCatalogue catalogue = MakeCatalogue(As<TWAKEDevice>(*device));
    // Refers into the catalogue, and the cases below keep c_str() pointers into this row's name,
    // so the catalogue has to stay alive and unchanged until the loop ends.
    const TCatalogueParam& first = catalogue.Params().front();
    struct TCase {
        const char* InternalName;
        const char* TagDescription;
        const char* ExpectedRow;
        bool Found;
        const char* ExpectedDescription; // nullptr: the first row's
    };
    // A match keeps the tag's own description. A miss lands on the first row and takes that row's
    // description, so "мой тег" survives in the first case and is dropped in the second.
    const TCase cases[] = {
        {"Настройки регулятора №2.KI", "мой тег", "Настройки регулятора №2.KI", true, "мой тег"},
        {"Нет такой.Строки", "мой тег", first.FullName.c_str(), false, nullptr},
        {"", "", first.FullName.c_str(), false, nullptr},
        // Names are matched exactly: no case folding, no trimming.
        {"настройки регулятора №2.KI", "x", first.FullName.c_str(), false, nullptr},
        {"Настройки регулятора №2.KI ", "x", first.FullName.c_str(), false, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.InternalName);
        const TCatalogueBinding binding = BindToCatalogue(catalogue, c.InternalName, c.TagDescription);
        // A miss still gives a row, so Found, and not a null check, tells a real match from the
        // fallback.
        ASSERT_NE(binding.Param, nullptr);
        EXPECT_EQ(binding.Param->FullName, c.ExpectedRow);
        EXPECT_EQ(binding.Found, c.Found);
        EXPECT_EQ(binding.Description, c.ExpectedDescription ? c.ExpectedDescription : first.Description);
    }
    // An empty table binds nothing and keeps the tag's description.
    const TCatalogueBinding none = BindToCatalogue(TParamCatalogue{}, "a.b", "keep");
    // With no first row to fall back to, Param is null. Code that uses a binding has to allow for
    // this even though a filled table gives a row in each case above.
    EXPECT_EQ(none.Param, nullptr);
    EXPECT_FALSE(none.Found);
    EXPECT_EQ(none.Description, "keep");
}

TEST(CatalogueAdapterTest, ARowOfAnotherDriverIsNotTakenForOne)
{
    auto device = Make<TVKT7Device>();
    const TParamCatalogue catalogue = MakeCatalogue(As<TVKT7Device>(*device));
    // The matching type is tried first, which shows that the row does carry a driver row and that
    // the nulls below come from the type mismatch.
    EXPECT_NE(CatalogueRow<TVKT7Param*>(*catalogue.First()), nullptr);
    EXPECT_EQ(CatalogueRow<const TPulsarParam*>(*catalogue.First()), nullptr);
    EXPECT_EQ(CatalogueRow<TParam*>(*catalogue.First()), nullptr);
}

} // namespace
} // namespace quarn
