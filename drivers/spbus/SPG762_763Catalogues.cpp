// The parameters of the СПГ 762 and СПГ 763 gas flow computers. Their system
// channels differ in a few rows only; the runs they share with each other or
// with other models are written once and named where they fall.
#include "drivers/spbus/SpBusCatalogueRows.h"
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

// The same short flag names as in the СПГ 761 catalogue; they are local to each file.
constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// Used for the elements of 044 in both models, whose bounds differ while the text does not. The
// СПГ 761 catalogue holds its own copy, which a change here does not reach.
constexpr const char* kInputCircuits = "Назначение входных цепей прибора выходным  цепям датчиков, элемент {i}";

// The part of the system channel that both models have in common between 011 and 028. Parameter
// 011 stays out because its name, flags and description differ between the two, and 028 because
// only the СПГ 762 table lists it.
constexpr TSpBusRow kSystem012To027[] = {
    Plain(12, "012(Сигн)"),
    Plain(13, "013(НСвкл)"),
    Elements(13, 0, 99, "013н{i2}", "Настройка диагностики прибора, элемент {i}"),
    Plain(14, "014(Копия)"),
    Plain(15, "015(ПечНС)"),
    Rows(kSpBusSystem020To027),
};

// Shared by the pipe sections of both models, so an edit here changes both. It ends with the run
// up to 149 but leaves out the elements of 149, whose indexes differ: index 1 is Roс in the СПГ
// 762 and Каппа in the 763. Unlike in the СПГ 761, elements 138н03 and 139н03 carry no T3.
constexpr TSpBusRow kPipe129To149[] = {
    Plain(129, "129"),
    Element(129, 0, "129н00(qV)"),
    Element(129, 1, "129н01(qM)"),
    Plain(130, "130"),
    Element(130, 0, "130н00(У1вклdР/У1вклQo)"),
    Element(130, 1, "130н01(У1гdР/У1гQo/У1г)", T5),
    Element(130, 2, "130н02(У1dР/У1Qo)", T5),
    Plain(131, "131"),
    Element(131, 0, "131н00(У2вклdР/У2вклQo)"),
    Element(131, 1, "131н01(У2гdР/У2гQo/У2г)", T5),
    Element(131, 2, "131н02(У2dР/У2Qo)", T5),
    Plain(133, "133"),
    Element(133, 0, "133н00(У1вклP)"),
    Element(133, 1, "133н01(У1гР/У1гdP/У1гQ)", T5),
    Element(133, 2, "133н02(У1P)", T5),
    Plain(134, "134"),
    Element(134, 0, "134н00(У2вклP)"),
    Element(134, 1, "134н01(У2гР/У2гdP/У2гQ)", T5),
    Element(134, 2, "134н02(У2P)", T5),
    Plain(135, "135"),
    Element(135, 0, "135н00(У1вклT)"),
    Element(135, 1, "135н01(У1гT/У1гdP/У1гQ)", T5),
    Element(135, 2, "135н02(У1T)", T5),
    Plain(136, "136"),
    Element(136, 0, "136н00(У2вклT)"),
    Element(136, 1, "136н01(У2гT/У2гdP/У2гQ)", T5),
    Element(136, 2, "136н02(У2T)", T5),
    Plain(138, "138"),
    Element(138, 0, "138н00(У1вклQ/У1вклG)"),
    Element(138, 1, "138н01(У1гQ/ У1гG)", T5),
    Element(138, 2, "138н02(У1Q/У1G)", T5),
    Element(138, 3, "138н03(У1НЗН)"),
    Plain(139, "139"),
    Element(139, 0, "139н00(У2вклQ/У2вклG)"),
    Element(139, 1, "139н01(У2гQ/ У2гG)", T5),
    Element(139, 2, "139н02(У2Q/У2G)", T5),
    Element(139, 3, "139н03(У2НЗН)"),
    Plain(143, "143"),
    Element(143, 0, "143н00(У1вклTнв)"),
    Element(143, 1, "143н01(У1гTн/У1гdP/У1г)", T5),
    Element(143, 2, "143н02(У1Tнв)", T5),
    Plain(144, "144"),
    Element(144, 0, "144н00(У2вклTнв)"),
    Element(144, 1, "144н01(У2гTн/У1гdP/У1г)", T5),
    Element(144, 2, "144н02(У2Tнв)", T5),
    Rows(kSpBusPipe147To149),
};

// Differs from the СПГ 763 table in the row for 011, in having 028 and in the bound for the
// elements of 044, which is 10 and not 14. In 028, shift k starts at index 2k - 1 and ends at
// index 2k: shift 3 takes indexes 5 and 6.
constexpr TSpBusRow kSystemRowsOf762[] = {
    Rows(kSpBusSystem003To010),
    Plain(11, "011", 0, "011"),
    Rows(kSystem012To027),
    // Working shifts: no element 0, and element 1 twice (the count of shifts
    // first, then the start of shift 1).
    Plain(28, "028", T3),
    Element(28, 1, "028н00(КСМ)", 0, "Количество рабочих смен"),
    Element(28, 1, "028н01(СМ1Н)", 0, "Время начала рабочей смены №1"),
    Element(28, 2, "028н02(СМ1К)", 0, "Время окончания рабочей смены №1"),
    Element(28, 3, "028н03(СМ2Н)", 0, "Время начала рабочей смены №2"),
    Element(28, 4, "028н04(СМ2К)", 0, "Время окончания рабочей смены №2"),
    Element(28, 5, "028н05(СМ3Н)", 0, "Время начала рабочей смены №3"),
    Element(28, 6, "028н06(СМ3К)", 0, "Время окончания рабочей смены №3"),
    Element(28, 7, "028н07(СМ4Н)", 0, "Время начала рабочей смены №4"),
    Element(28, 8, "028н08(СМ4К)", 0, "Время окончания рабочей смены №4"),
    Rows(kSpBusSystem030To044),
    Elements(44, 0, 10, "044н{i2}", kInputCircuits),
    Rows(kSpBusSystem045To099),
};

// Loop(1, 2, 5) repeats the five rows after it for n = 1 and 2, so its last argument must follow
// when a row is added to or taken from that block. The rows are based on 302, and {p} stands for
// the number reached by adding n: n = 1 gives 303 and names such as 303н00(У1вклQ/У1вклG). As the
// four elements share index 0, only the part in brackets tells their names apart.
constexpr TSpBusRow kConsumerRowsOf762[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(Qл)", T5),
    // Set points 1 and 2 of the computed flow (303, 304): the plain row is the
    // consumer's, its four elements, all of index 0, are filed under the pipe.
    Loop(1, 2, 5),
    Plain(302, "{p}", 0,
          "Описание уставки №{n} по вычисляемому объемному расходу газа при стандартных условиях или по массовому "
          "расходу"),
    Under(spPipe,
          Element(302, 0, "{p}н00(У{n}вклQ/У{n}вклG)", 0, "Признак назначение уставки №{n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}гQ/У{n}гG)", T5,
                          "Значение ширины зоны гистерезиса для уставки {n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}Q/У{n}G)", T5, "Значение уставки №{n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}НЗН)", 0, "Назначение уставки {n} по вычисляемому расходу")),
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// In 125 and 149 the index argument, not the number inside the name, is the element's position:
// 125н05(rN2) has index 0 and 125н00(rCH4) index 4. The number in the name isn't even unique, as
// 125н06 stands at index 1 for rCО2 and at index 6 for rСО. Elements of these two parameters whose
// name and index disagree carry a description of their own; those that agree, such as 125н08(rО2)
// at index 8, pass none. Unlike the other two models, this one lists no 166.
constexpr TSpBusRow kPipeRowsOf762[] = {
    Rows(kSpBusPipe100To103),
    Rows(kSpBusPipe107To122),
    Plain(124, "124(Roк)", T5),
    Plain(125, "125", T5),
    // Element names out of step with their indexes are the instrument's own.
    Element(125, 0, "125н05(rN2)", T5, "Доля азота"),
    Element(125, 1, "125н06(rCО2)", T5, "Доля диоксида углерода"),
    Element(125, 2, "125н08(rH2O)", T5, "Доля паров воды"),
    Element(125, 3, "125н09(Roс)", T5, "Плотность сухого газа при стандартных условиях"),
    Element(125, 4, "125н00(rCH4)", T5, "Доля метана"),
    Element(125, 5, "125н07(rH2)", T5, "Доля водорода"),
    Element(125, 6, "125н06(rСО)", T5),
    Element(125, 7, "125н07(rСnHn)", T5),
    Element(125, 8, "125н08(rО2)", T5),
    Rows(kPipe129To149),
    Element(149, 0, "149н00(Ro)", T5),
    Element(149, 1, "149н08(Roс)", T5, "Плотность сухого газа при стандартных условиях"),
    Element(149, 2, "149н09(Roвс)", T5, "Плотность влажного газа при стандартных условиях"),
    Element(149, 3, "149н10(Roв)", T5, "Плотность влажного газа при рабочих  условиях"),
    Element(149, 4, "149н02(Адиаб)", T5, "Показатель адиабаты"),
    Element(149, 5, "149н03(Nu)", T5, "Динамическая вязкость"),
    Element(149, 6, "149н04(K)", T5, "Коэффициент сжимаемости газа"),
    Element(149, 7, "149н05(E)", T5, "Коэффициент расширения"),
    Element(149, 8, "149н06(A/C)", T5, "Коэффициент расхода А или коэффициент истечения С"),
    Element(149, 9, "149н07(Re)", T5, "Число Рейнольдса"),
    Plain(150, "150(dP/Qo)", T5 | RO),
    Plain(151, "151(dP1/Qo1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Tн)", T5 | RO),
    Plain(167, "167(Ro)", T5 | RO),
    Plain(168, "168(Tв)", T5 | RO),
};

// Built from the same shared runs as the СПГ 762 table, in the same order, so a change to one of
// those runs shows in both models.
constexpr TSpBusRow kSystemRowsOf763[] = {
    Rows(kSpBusSystem003To010),
    // The СПГ 763 gives the row its name and type but keeps the description.
    Plain(11, "011(Nквит)", T3, "011"),
    Rows(kSystem012To027),
    Rows(kSpBusSystem030To044),
    Elements(44, 0, 14, "044н{i2}", kInputCircuits),
    Rows(kSpBusSystem045To099),
};

// Numbers do not carry over from the СПГ 762: G and Q are at 347 and 349 here but at 350 and 348
// there, and 302 has another name. This model also has no set point rows for 303 and 304.
constexpr TSpBusRow kConsumerRowsOf763[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(НзнА)", T5),
    Plain(347, "347(G)", T5 | RO),
    Plain(349, "349(Q)", T5 | RO),
    Plain(360, "360(Mн)", T5 | RO),
    Plain(361, "361(Mб)", T5 | RO),
    Plain(362, "362(Vс)", T5 | RO),
};

// The range from 107 to 122 is put together from smaller runs than in the СПГ 762, because this
// model has its own elements for 115 and its own rows for 120 to 122. Here the elements of 149
// have names that agree with their indexes, 0 to 8, so none of them passes a description.
// Parameter 101 is a single row without the elements it has in the СПГ 761.
constexpr TSpBusRow kPipeRowsOf763[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101(Углв)"),
    Rows(kSpBusPipe102To103),
    Plain(106, "106"),
    Element(106, 0, "106н00(NuВКЛ)"),
    Element(106, 1, "106н01(NuВН)", T5),
    Element(106, 2, "106н02(NuНН)", T5),
    Element(106, 3, "106н03(NuВМ)", T5),
    Element(106, 4, "106н04(NuНМ)", T5),
    Rows(kSpBusPipe107),
    Rows(kSpBusPipe109To115),
    Element(115, 0, "115н00(GВН)", T5),
    Element(115, 1, "115н01(G1НН/dР1НН)", T5),
    Element(115, 2, "115н02(G2НН/dР2НН)", T5),
    Element(115, 3, "115н03(G3НН/dР3НН)", T5),
    Rows(kSpBusPipe116To119),
    Plain(120, "120(Gк)", T5),
    Plain(121, "121(Qoк)", T5),
    Plain(122, "122(Tнк)", T5),
    Plain(124, "124(Roк)", T5),
    Plain(125, "125", T5),
    Rows(kSpBusPipe125Of763),
    Plain(126, "126(muк)", T5),
    Plain(128, "128(НзнА)"),
    Rows(kPipe129To149),
    Element(149, 0, "149н00(Гзсд)", T5),
    Element(149, 1, "149н01(Каппа)", T5),
    Element(149, 2, "149н02(Nu)", T5),
    Element(149, 3, "149н03(K)", T5),
    Element(149, 4, "149н04(E)", T5),
    Element(149, 5, "149н05(A/C)", T5),
    Element(149, 6, "149н06(Re)", T5),
    Element(149, 7, "149н07(Roбс)", T5),
    Element(149, 8, "149н08(Roб)", T5),
    Plain(150, "150(dP/Qo)", T5 | RO),
    Plain(151, "151(dP1/Qo1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Tн)", T5 | RO),
    Plain(166, "166(mu)", T5 | RO),
    Plain(167, "167(Ro)", T5 | RO),
    Plain(168, "168(Tв)", T5 | RO),
};

// Both catalogues below use these kinds, so a kind added here needs a section in each of them.
constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Потребитель", spConsumer, 2},
    {"Трубопровод", spPipe, 3},
};

} // namespace

// Made on the first call and shared by all later ones; the initialisation of a local static is
// thread-safe.
const TSpBusCatalogue& SPG762Catalogue()
{
    // Each section pairs a channel kind with this model's rows. The array is static so that it
    // lives as long as the catalogue built from it.
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf762},
        {spConsumer, kConsumerRowsOf762},
        {spPipe, kPipeRowsOf762},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

// Works like SPG762Catalogue with a static object of its own: asking for one model does not build
// the other, and the two have only the channel kinds and the shared row runs in common.
const TSpBusCatalogue& SPG763Catalogue()
{
    // All three row tables must be the СПГ 763 ones; a table of the other model would also
    // compile, as the row type is the same.
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf763},
        {spConsumer, kConsumerRowsOf763},
        {spPipe, kPipeRowsOf763},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
