// The parameters of the СПТ 961М heat flow computer, the one model with
// regulators.
#include "drivers/spbus/SpBusCatalogueRows.h"
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// Lists 50 and 51 come from a loop with base 49: n = 1 gives 49 + 1 = 50, and {p3} pads it to
// three digits, so the row is 050(Ср1) and its first element 050нн00. List 49 has another name and
// is therefore written ahead of the loop. Element numbers are given outright and may have gaps: 54
// goes from element 2 to 4, and closing the gap would renumber the rest. The elements of 38 follow
// the shared run because the СПТ 961 1М gives that number other ones.
constexpr TSpBusRow kSystemRows[] = {
    Rows(kSpBusSystem003To010),
    Plain(11, "011(Нквит)", T3),
    Plain(12, "012(Сигн)"),
    Plain(13, "013(НСвкл)"),
    Elements(13, 0, 99, "013н{i2}", "Настройка диагностики прибора, элемент {i}"),
    Plain(14, "014(Копия)"),
    Element(14, 0, "014н00"),
    Element(14, 1, "014н01"),
    Element(14, 2, "014н02"),
    Plain(15, "015(ПечНС)"),
    Plain(16, "016(Вхдн)"),
    Plain(17, "017"),
    Element(17, 0, "017н00(Гн)"),
    Element(17, 1, "017н01(Гк)"),
    Plain(18, "018"),
    Element(18, 0, "018н00(Tmin)", T3),
    Element(18, 1, "018н01(T2max)", T3),
    Element(18, 2, "018н02(Tmax)", T3),
    Element(18, 3, "018н03(T2min)", T3),
    Plain(19, "019(tснв)", T3),
    Rows(kSpBusSystem020To027),
    Plain(30, "030"),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qМ)", T5),
    Element(30, 2, "030н02(qW)", T5),
    Plain(31, "031"),
    Element(31, 0, "031н00(Каналы)"),
    Element(31, 1, "031н01(Рег)"),
    Rows(kSpBusSystem035To038),
    Element(38, 0, "038н00(Д1сК)", T5),
    Element(38, 1, "038н01(Д1сВКЛ)"),
    Plain(39, "039", T3),
    Element(39, 0, "039н00(Д2сК)", T5),
    Element(39, 1, "039н01(Д2сВКЛ)"),
    Rows(kSpBusSystem040To048),
    // Lists СкД (49), Ср1 and Ср2 (50, 51).
    Plain(49, "049(СкД)", 0, "Список параметров СкД"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
    Loop(1, 2, 2),
    Plain(49, "{p3}(Ср{n})", 0, "Список параметров Ср{n}"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров Ср{n}, элемент {i}"),
    Plain(54, "054", RO),
    Element(54, 0, "054н00(Сост)"),
    Element(54, 1, "054н01(Пр)"),
    Element(54, 2, "054н02(ВыхК)"),
    Element(54, 4, "054н04(Зщ1)"),
    Element(54, 5, "054н05(Зщ0)"),
    Element(54, 6, "054н06(ККС)"),
    Rows(kSpBusSystem055To067),
    Plain(68, "068(ДС1)", T5 | RO),
    Plain(69, "069(ДС2)", T5 | RO),
    Plain(94, "094(НСт)", T5 | RO),
    Elements(94, 0, 98, "094нн{i2}", "Список сообщений прибора о текущих НС, элемент {i}", RO),
    Plain(99, "099(Тип)", RO),
};

// Two partial runs stand here in place of kSpBusAdditionalChannels, which the other models'
// catalogues take, so rows added to that run do not reach this model by way of it.
constexpr TSpBusRow kAddRows[] = {
    Rows(kSpBusAdd032),
    Rows(kSpBusAdd033To034),
};

// Number 310 is only the base of the loop: n = 2 gives 312, with element 2 named 312н02(У2).
// Element 2 carries T5 here, while the tables of the other СПТ 961 models and the 962 leave it
// without a flag, so their rows cannot simply be put in its place.
constexpr TSpBusRow kMainRows[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    // Set points 1 to 4: numbers 311 to 314.
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-ой уставки по измеряемым параметрам по магистрали"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5),
    Element(310, 2, "{p}н02(У{n})", T5),
    Rows(kSpBusMain340To361),
};

// Numbers and elements have gaps that must stay, such as element 3 of 515 and number 514, since
// each row states its own number. In 511 to 513 the first element carries T5 and the second, named
// ВКЛ, has no flag. Rows 521 to 523 have T5 without RO, unlike the RO rows of the pipe tables in
// the other catalogues.
constexpr TSpBusRow kRegRows[] = {
    Plain(510, "510"),
    Element(510, 0, "510н00(Tв)", T5),
    Element(510, 1, "510н01(Tвн)", T5),
    Element(510, 2, "510н02(Tгвс)", T5),
    Element(510, 3, "510н03(Tгвсн)", T5),
    Element(510, 4, "510н04(T3max)", T5),
    Element(510, 5, "510н05(T3min)", T5),
    Plain(511, "511"),
    Element(511, 0, "511н00(T3К)", T5),
    Element(511, 1, "511н01(T3ВКЛ)"),
    Plain(512, "512"),
    Element(512, 0, "512н00(T2К)", T5),
    Element(512, 1, "512н01(T2ВКЛ)"),
    Plain(513, "513"),
    Element(513, 0, "513н00(TвК)", T5),
    Element(513, 1, "513н01(TвВКЛ)"),
    Plain(515, "515"),
    Element(515, 0, "515н00(Tно)", T5),
    Element(515, 1, "515н01(Кн)", T5),
    Element(515, 2, "515н02(tц)", T5),
    Element(515, 4, "515н04(Кпк)", T5),
    Element(515, 5, "515н05(Ккор)", T5),
    Element(515, 6, "515н06(КТ2п)", T5),
    Element(515, 7, "515н07(КТ2н)", T5),
    Element(515, 8, "515н08(Tнч)", T5),
    Element(515, 9, "515н09(Ку)", T5),
    Element(515, 10, "515н10(Кд)", T5),
    Element(515, 11, "515н11(Ки)", T5),
    Plain(520, "520"),
    Element(520, 0, "520н00(РА)", T3),
    Element(520, 1, "520н01(РУ)", T3),
    Plain(521, "521(T3)", T5),
    Plain(522, "522(T2)", T5),
    // Number 523 twice, the second named as 524: the instrument's own numbering.
    Plain(523, "523(Tви)", T5),
    Plain(523, "524(tвф)", T5),
};

// Elements 1 to 3 of 115 carry on from the shared run that ends with that number, so nothing may
// come between them. The loop covers four rows for each n, and n = 10 gives 130 + 10 = 140; number
// 130 itself is never produced, because n starts at 1.
constexpr TSpBusRow kPipeRows[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101(Тплнс)"),
    Rows(kSpBusPipe102To108),
    Rows(kSpBusPipeConstants109To115),
    Element(115, 1, "115н01(Огр1)", T5),
    Element(115, 2, "115н02(Огр2)", T5),
    Element(115, 3, "115н02(Огр3)", T5),
    Plain(120, "120(Gк)", T5),
    Plain(121, "121(ПWа)", T5),
    // Set points 1 to 10: numbers 131 to 140; element 2 shows 01 in its name.
    Loop(1, 10, 4),
    Plain(130, "{p}", T5, "Описание {n}-й уставки по измеряемым параметрам по трубопроводу"),
    Element(130, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(130, 1, "{p}н01(У{n}г)", T5),
    Element(130, 2, "{p}н01(У{n})", T5),
    Rows(kSpBusPipe149Of961),
    Rows(kSpBusPipe150To181),
};

// Has a regulator line and a main line but no consumer line, and its own numbers for each kind, so
// the list cannot be shared with the other models.
constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0}, {"Дополнительные каналы", spAdd, 13}, {"Магистраль", spMain, 3},
    {"Регулятор", spReg, 4},          {"Трубопровод", spPipe, 6},
};

} // namespace

// Sections and catalogue are built on the first call and kept until the program ends, so callers
// may hold the reference. Each line in kChannels has its section here, in the same order.
const TSpBusCatalogue& SPT961MCatalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRows}, {spAdd, kAddRows}, {spMain, kMainRows}, {spReg, kRegRows}, {spPipe, kPipeRows},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
