// The parameters of the СПГ 761 gas flow computer.
#include "drivers/spbus/SpBusCatalogueRows.h"
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

// Short names for the row flags, which are joined with | where a row needs two, as in T5 | RO.
constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// Rows run in order of parameter number, with a parameter's plain row ahead of its elements. Runs
// shared with other models are pulled in by Rows() where their numbers fall, and only what is
// particular to this model is spelled out. Elements() makes a series from one pattern: for 011 it
// starts at index 1 with 011н01(Нзв1), because index 0 has a name of its own. The elements of 013
// and 044 stay outside the shared runs because their bounds differ between models: 013 has 98 here
// but 99 in the СПГ 762 and 763.
constexpr TSpBusRow kSystemRows[] = {
    Rows(kSpBusSystem003To010),
    Plain(11, "011", T3),
    Element(11, 0, "011н00(Nквит)"),
    Elements(11, 1, 4, "011н{i2}(Нзв{i})", "{i}-я строка заголовка печатаемой квитанции"),
    Plain(12, "012(Сигн)"),
    Plain(13, "013(НСвкл)"),
    Elements(13, 0, 98, "013н{i2}", "Настройка диагностики прибора, элемент {i}"),
    Plain(14, "014(Копия)"),
    Plain(15, "015(ПечНС)"),
    Rows(kSpBusSystem020To027),
    Rows(kSpBusSystem030To044),
    Elements(44, 0, 14, "044н{i2}", "Назначение входных цепей прибора выходным  цепям датчиков, элемент {i}"),
    Rows(kSpBusSystem045To099),
};

// The numbers are this model's own: the СПГ 763, for one, has Q at 349 and not at 348. A row moved
// between catalogues therefore needs its number checked as well as its name.
constexpr TSpBusRow kConsumerRows[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(Qл)", T5),
    Plain(305, "305(Vс)", T5),
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// Each element states its own flags and takes none from its plain row: 130 has none, its element 0
// has none, and elements 1 and 2 have T5. Elements 138н03 and 139н03 carry T3 here but no flag in
// the СПГ 762 and 763, so those rows can't simply be swapped for the run those models share. The
// elements of 149 are listed here because their indexes mean different things per model: index 1
// is hг here, Roс in the 762 and Каппа in the 763. Names mix Latin and Cyrillic letters, so one
// retyped by sight may not compare equal.
constexpr TSpBusRow kPipeRows[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101"),
    Element(101, 0, "101н00(Газ)"),
    Element(101, 1, "101н01(Увл)"),
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)"),
    Element(102, 1, "102н01(D20)", T5),
    Element(102, 2, "102н02(Вт)", T5),
    Element(102, 3, "102н03(Rш/A)", T5),
    Plain(103, "103"),
    Element(103, 0, "103н00(d20)", T5),
    Element(103, 1, "103н01(Вд)", T5),
    Element(103, 2, "103н02(Кпр/Вн)", T5),
    Plain(106, "106"),
    Element(106, 0, "106н00(hгВКЛ)"),
    Element(106, 1, "106н01(hВН)", T5),
    Element(106, 2, "106н02(hНН)", T5),
    Element(106, 3, "106н03(hВМ)", T5),
    Element(106, 4, "106н04(hНМ)", T5),
    Rows(kSpBusPipe107To122),
    Plain(123, "123(hк)", T5),
    Plain(124, "124(Roк)", T5),
    Plain(125, "125", T5),
    Rows(kSpBusPipe125Of761),
    Element(125, 8, "125н08(rH2O)", T5),
    Element(125, 9, "125н09(Roс)", T5),
    Plain(129, "129"),
    Element(129, 0, "129н00(qV)"),
    Element(129, 1, "129н01(qM)"),
    Plain(130, "130"),
    Element(130, 0, "130н00(У1вклdP)"),
    Element(130, 1, "130н01(У1гdP)", T5),
    Element(130, 2, "130н02(У1dP)", T5),
    Plain(131, "131"),
    Element(131, 0, "131н00(У2вклdP)"),
    Element(131, 1, "131н01(У2гdP)", T5),
    Element(131, 2, "131н02(У2dP)", T5),
    Plain(133, "133"),
    Element(133, 0, "133н00(У1вклP)"),
    Element(133, 1, "133н01(У1гP)", T5),
    Element(133, 2, "133н02(У1P)", T5),
    Plain(134, "134"),
    Element(134, 0, "134н00(У2вклP)"),
    Element(134, 1, "134н01(У2гP)", T5),
    Element(134, 2, "134н02(У2P)", T5),
    Plain(135, "135"),
    Element(135, 0, "135н00(У1вклT)"),
    Element(135, 1, "135н01(У1гT)", T5),
    Element(135, 2, "135н02(У1T)", T5),
    Plain(136, "136"),
    Element(136, 0, "136н00(У2вклT)"),
    Element(136, 1, "136н01(У2гT)", T5),
    Element(136, 2, "136н02(У2T)", T5),
    Plain(138, "138"),
    Element(138, 0, "138н00(У1вклQ)"),
    Element(138, 1, "138н01(У1гQ)", T5),
    Element(138, 2, "138н02(У1Q)", T5),
    Element(138, 3, "138н03(У1НЗН)", T3),
    Plain(139, "139"),
    Element(139, 0, "139н00(У2вклQ)"),
    Element(139, 1, "139н01(У2гQ)", T5),
    Element(139, 2, "139н02(У2Q)", T5),
    Element(139, 3, "139н03(У2НЗН)", T3),
    Plain(143, "143"),
    Element(143, 0, "143н00(У1вклTнв)"),
    Element(143, 1, "143н01(У1гTнв)", T5),
    Element(143, 2, "143н02(У1Tнв)", T5),
    Plain(144, "144"),
    Element(144, 0, "144н00(У2вклTнв)"),
    Element(144, 1, "144н01(У2гTнв)", T5),
    Element(144, 2, "144н02(У2Tнв)", T5),
    Plain(145, "145"),
    Element(145, 0, "145н00(У1вклh)"),
    Element(145, 1, "145н01(У1гh)", T5),
    Element(145, 2, "145н02(У1h)", T5),
    Plain(146, "146"),
    Element(146, 0, "146н00(У2вклh)"),
    Element(146, 1, "146н01(У2гh)", T5),
    Element(146, 2, "146н02(У2h)", T5),
    Rows(kSpBusPipe147To149),
    Element(149, 0, "149н00(Ro)", T5),
    Element(149, 1, "149н01(hг)", T5),
    Element(149, 2, "149н02(Адиаб)", T5),
    Element(149, 3, "149н03(Nu)", T5),
    Element(149, 4, "149н04(K)", T5),
    Element(149, 5, "149н05(E)", T5),
    Element(149, 6, "149н06(A/C)", T5),
    Element(149, 7, "149н07(Re)", T5),
    Element(149, 8, "149н08(Roс)", T5),
    Element(149, 9, "149н09(Roвс)", T5),
    Element(149, 10, "149н10(Roв)", T5),
    Plain(150, "150(dP/Qo)", T5 | RO),
    Plain(151, "151(dP1/Qo1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Tн)", T5 | RO),
    Plain(166, "166(hг)", T5 | RO),
    Plain(167, "167(Ro)", T5 | RO),
    Plain(168, "168(Tв)", T5 | RO),
};

// The second field ties a channel kind to the section of the same kind in the catalogue below; a
// kind added here needs its rows there.
constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Потребитель", spConsumer, 2},
    {"Трубопровод", spPipe, 3},
};

} // namespace

// Builds the catalogue on the first call and returns the same object from then on, so callers may
// keep the reference.
const TSpBusCatalogue& SPG761Catalogue()
{
    // Static like the catalogue built from it, so the array lives as long as the catalogue does.
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRows},
        {spConsumer, kConsumerRows},
        {spPipe, kPipeRows},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
