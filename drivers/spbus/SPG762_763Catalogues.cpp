// The parameters of the СПГ 762 and СПГ 763 gas flow computers. Their system
// channels differ in a few rows only; consumers and pipes are their own.
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// ---- system channel ----

constexpr TSpBusRow kSystemUpTo10[] = {
    Plain(3, "003(Спцфк)"),
    Plain(6, "006(Рид)"),
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
};

// The СПГ 763 gives the row its name and type but keeps the description.
constexpr TSpBusRow kSystem11Of762[] = {Plain(11, "011", 0, "011")};
constexpr TSpBusRow kSystem11Of763[] = {Plain(11, "011(Nквит)", T3, "011")};

constexpr TSpBusRow kSystem12To27[] = {
    Plain(12, "012(Сигн)"),
    Plain(13, "013(НСвкл)"),
    Elements(13, 0, 99, "013н{i2}", "Настройка диагностики прибора, элемент {i}"),
    Plain(14, "014(Копия)"),
    Plain(15, "015(ПечНС)"),
    Plain(20, "020(Дтп)"),
    Plain(21, "021(Врп)"),
    Plain(22, "022"),
    Element(22, 0, "022н00(Коррект)", T3),
    Element(22, 1, "022н01(Дсив)"),
    Element(22, 2, "022н02(Чсут)"),
    Element(22, 3, "022н03(Првд)", T3),
    Plain(23, "023(tmin)", T3),
    Plain(24, "024(Рчас)", T3),
    Plain(25, "025(Рдень)", T3),
    Plain(27, "027", T3),
    Element(27, 0, "027н00(Тест)"),
    Element(27, 1, "027н01(tтест)", T3),
};

// Working shifts: no element 0, and element 1 twice (the count of shifts
// first, then the start of shift 1).
constexpr TSpBusRow kSystemShiftsOf762[] = {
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
};

constexpr TSpBusRow kSystem30To44[] = {
    Plain(30, "030(ЕдИзм)"),
    Plain(31, "031(Каналы)"),
    Plain(34, "034"),
    Element(34, 0, "034н00(PбВКЛ)"),
    Element(34, 1, "034н01(PбВН)", T5),
    Element(34, 3, "034н03(PбВМ)", T5),
    Element(34, 4, "034н04(PбНМ)", T5),
    Element(34, 5, "034н05(PбСМ)", T5),
    Element(34, 6, "034н06(PбК)", T5),
    Plain(37, "037(НзнD4)"),
    Plain(41, "041(PбK)", T5),
    Plain(44, "044(Nк)"),
};

constexpr const char* kInputCircuits = "Назначение входных цепей прибора выходным  цепям датчиков, элемент {i}";
constexpr TSpBusRow kSystem44Of762[] = {Elements(44, 0, 10, "044н{i2}", kInputCircuits)};
constexpr TSpBusRow kSystem44Of763[] = {Elements(44, 0, 14, "044н{i2}", kInputCircuits)};

constexpr TSpBusRow kSystemFrom45[] = {
    // Lists Св1, Св2 (45, 46), Ск1, Ск2 (47, 48), Ст1, Ст2 (49, 50), Сд1 (51).
    Loop(1, 2, 2),
    Plain(44, "{p3}(Св{n})", 0, "Список Св{n}"),
    Elements(44, 0, 99, "{p3}нн{i2}", "Список Св{n}, элемент {i}"),
    Loop(1, 2, 2),
    Plain(46, "{p3}(Ск{n})", 0, "Список Ск{n}"),
    Elements(46, 0, 99, "{p3}нн{i2}", "Список Ск{n}, элемент {i}"),
    Loop(1, 2, 2),
    Plain(48, "{p3}(Ст{n})", 0, "Список Ст{n}"),
    Elements(48, 0, 99, "{p3}нн{i2}", "Список Ст{n}, элемент {i}"),
    Plain(51, "051(Сд1)", 0, "Список Сд1"),
    Elements(51, 0, 99, "{p3}нн{i2}", "Список Сд1, элемент {i}"),
    Plain(54, "054(Сост)", RO),
    Plain(55, "055(Nквит)", T3 | RO),
    Plain(60, "060(Дата)", RO),
    Plain(61, "061(Время)", RO),
    Plain(62, "062(tпн)", T5 | RO),
    Plain(64, "064(Pб)", T5 | RO),
    Plain(85, "085(D4)", RO),
    Plain(86, "086(CT)", RO),
    Plain(99, "099(Тип)", RO),
};

// ---- consumers ----

// Set points 1 and 2 of the computed flow (303, 304): the plain row is the
// consumer's, its four elements, all of index 0, are filed under the pipe.
constexpr TSpBusRow kConsumersOf762[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(Qл)", T5),
    Loop(1, 2, 5),
    Plain(302, "{p}", 0,
          "Описание уставки №{n} по вычисляемому объемному расходу газа при стандартных условиях или по массовому "
          "расходу"),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}вклQ/У{n}вклG)", 0, "Признак назначение уставки №{n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}гQ/У{n}гG)", T5,
                          "Значение ширины зоны гистерезиса для уставки {n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}Q/У{n}G)", T5, "Значение уставки №{n} по вычисляемому расходу")),
    Under(spPipe, Element(302, 0, "{p}н00(У{n}НЗН)", 0, "Назначение уставки {n} по вычисляемому расходу")),
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

constexpr TSpBusRow kConsumersOf763[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(НзнА)", T5),
    Plain(347, "347(G)", T5 | RO),
    Plain(349, "349(Q)", T5 | RO),
    Plain(360, "360(Mн)", T5 | RO),
    Plain(361, "361(Mб)", T5 | RO),
    Plain(362, "362(Vс)", T5 | RO),
};

// ---- pipes ----

constexpr TSpBusRow kPipe102To103[] = {
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)", T3),
    Element(102, 1, "102н01(D20)", T5),
    Element(102, 2, "102н02(Вт)", T5),
    Element(102, 3, "102н03(Rш/A)", T5),
    Plain(103, "103"),
    Element(103, 0, "103н00(d20)", T5),
    Element(103, 1, "103н01(Вд)", T5),
    Element(103, 2, "103н02(Кпр/Вн)", T5),
};

constexpr TSpBusRow kPipe107[] = {
    Plain(107, "107"),
    Element(107, 0, "107н00(RoВКЛ)"),
    Element(107, 1, "107н01(RoВН)", T5),
    Element(107, 2, "107н02(RoНН)", T5),
    Element(107, 3, "107н03(RoВМ)", T5),
    Element(107, 4, "107н04(RoНМ)", T5),
};

constexpr TSpBusRow kPipe109To114[] = {
    Plain(109, "109", T5),
    Element(109, 0, "109н00(QoВКЛ)"),
    Element(109, 1, "109н01(QoВН)", T5),
    Element(109, 3, "109н03(QoВМ)", T5),
    Element(109, 4, "109н04(QoНМ)", T5),
    Element(109, 5, "109н05(QoСМ)", T5),
    Element(109, 6, "109н06(QoКР)", T5),
    Element(109, 7, "109н07(QoОТС)", T5),
    Element(109, 8, "109н08(fВН)", T5),
    Element(109, 9, "109н09(fНН)", T5),
    Element(109, 10, "109н10(Кд)", T5),
    Element(109, 11, "109н11(Ки)", T5),
    Element(109, 12, "109н12(ПкзН)"),
    // Differential-pressure sensors 1 to 3: numbers 110 to 112, no element 2.
    Loop(1, 3, 8),
    Plain(109, "{p}", T5, "Датчик перепада давления {n} (1 - основной, 2 и 3 - дополнительные)"),
    Element(109, 0, "{p}н00(dР{n}ВКЛ)", 0, "Признак наличия датчика перепада давления {n} и его выходной сигнал"),
    Element(109, 1, "{p}н01(dР{n}ВН)", T5, "Верхний предел измерений датчика перепада давления {n}"),
    Element(109, 3, "{p}н03(dР{n}ВМ)", T5, "Верхняя граница диапазона датчика перепада давления {n}"),
    Element(109, 4, "{p}н04(dР{n}НМ)", T5, "Нижняя граница диапазона датчика перепада давления {n}"),
    Element(109, 5, "{p}н05(dР{n}СМ)", T5, "Смещение датчика перепада давления {n}"),
    Element(109, 6, "{p}н06(dР{n}КР)", T5, "Константа датчика перепада давления {n}"),
    Element(109, 7, "{p}н07(dР{n}ОТС)", T5, "Отсечка датчика перепада давления {n}"),
    Plain(113, "113", T5),
    Element(113, 0, "113н00(PВКЛ)"),
    Element(113, 1, "113н01(PВН)", T5),
    Element(113, 3, "113н03(PВМ)", T5),
    Element(113, 4, "113н04(PНМ)", T5),
    Element(113, 5, "113н05(PСМ)", T5),
    Element(113, 6, "113н06(PКР)", T5),
    Element(113, 7, "113н07(PСТЛБ)", T5),
    Plain(114, "114", T5),
    Element(114, 0, "114н00(TВКЛ)"),
    Element(114, 1, "114н01(TВН)", T5),
    Element(114, 2, "114н02(TНН)", T5),
    Element(114, 3, "114н03(TВМ)", T5),
    Element(114, 4, "114н04(TНМ)", T5),
    Element(114, 5, "114н05(TКВ)", T5),
    Element(114, 6, "114н06(TКР)", T5),
};

constexpr TSpBusRow kPipe115Of762[] = {
    Plain(115, "115", T5),
    Element(115, 0, "115н00(QВН)", T5),
    Element(115, 1, "115н01(Q1НН/dР1НН/Q1НН)", T5),
    Element(115, 2, "115н02(Q2НН/dР2НН)", T5),
    Element(115, 3, "115н03(Q3НН/dР3НН)", T5),
};

constexpr TSpBusRow kPipe115Of763[] = {
    Plain(115, "115", T5),
    Element(115, 0, "115н00(GВН)", T5),
    Element(115, 1, "115н01(G1НН/dР1НН)", T5),
    Element(115, 2, "115н02(G2НН/dР2НН)", T5),
    Element(115, 3, "115н03(G3НН/dР3НН)", T5),
};

constexpr TSpBusRow kPipe116To119[] = {
    Plain(116, "116", T5),
    Element(116, 0, "116н00(TнВКЛ)"),
    Element(116, 1, "116н01(TнВН)", T5),
    Element(116, 2, "116н02(TнНН)", T5),
    Element(116, 3, "116н03(TнВМ)", T5),
    Element(116, 4, "116н04(TнНМ)", T5),
    Plain(117, "117(dPк)", T5),
    Plain(118, "118(Pк)", T5),
    Plain(119, "119(Tк)", T5),
};

// Element names out of step with their indexes are the instrument's own.
constexpr TSpBusRow kPipe120To125Of762[] = {
    Plain(120, "120(Qк)", T5),
    Plain(121, "121(Qoк)", T5),
    Plain(122, "122(Tнк)", T5),
    Plain(124, "124(Roк)", T5),
    Plain(125, "125", T5),
    Element(125, 0, "125н05(rN2)", T5, "Доля азота"),
    Element(125, 1, "125н06(rCО2)", T5, "Доля диоксида углерода"),
    Element(125, 2, "125н08(rH2O)", T5, "Доля паров воды"),
    Element(125, 3, "125н09(Roс)", T5, "Плотность сухого газа при стандартных условиях"),
    Element(125, 4, "125н00(rCH4)", T5, "Доля метана"),
    Element(125, 5, "125н07(rH2)", T5, "Доля водорода"),
    Element(125, 6, "125н06(rСО)", T5),
    Element(125, 7, "125н07(rСnHn)", T5),
    Element(125, 8, "125н08(rО2)", T5),
};

constexpr TSpBusRow kPipe120To128Of763[] = {
    Plain(120, "120(Gк)", T5),
    Plain(121, "121(Qoк)", T5),
    Plain(122, "122(Tнк)", T5),
    Plain(124, "124(Roк)", T5),
    Plain(125, "125", T5),
    Element(125, 0, "125н00(Мсм)", T5),
    Element(125, 1, "125н01(rCH4)", T5),
    Element(125, 2, "125н02(rC2H6)", T5),
    Element(125, 3, "125н03(rC3H8)", T5),
    Element(125, 4, "125н04(rИ-C4H10)", T5),
    Element(125, 5, "125н05(rН-C4H10)", T5),
    Element(125, 6, "125н06(rИ-C5H12)", T5),
    Element(125, 7, "125н07(rН-C5H12)", T5),
    Element(125, 8, "125н08(rC6H14)", T5),
    Element(125, 9, "125н09(rC7H16)", T5),
    Element(125, 10, "125н10(rC8H18)", T5),
    Element(125, 11, "125н11(rC9H20)", T5),
    Element(125, 12, "125н12(rC10H22)", T5),
    Element(125, 13, "125н13(rCН3ОН)", T5),
    Element(125, 14, "125н14(rCН3SH)", T5),
    Element(125, 15, "125н15(rCО2)", T5),
    Element(125, 16, "125н16(rN2)", T5),
    Element(125, 17, "125н17(rH2)", T5),
    Element(125, 18, "125н18(rH2O)", T5),
    Plain(126, "126(muк)", T5),
    Plain(128, "128(НзнА)"),
};

constexpr TSpBusRow kPipe129To148[] = {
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
    Plain(147, "147"),
    Element(147, 0, "147н00(У1вклRo)"),
    Element(147, 1, "147н01(У1гRo)", T5),
    Element(147, 2, "147н02(У1Ro)", T5),
    Plain(148, "148"),
    Element(148, 0, "148н00(У2вклRo)"),
    Element(148, 1, "148н01(У2гRo)", T5),
    Element(148, 2, "148н02(У2Ro)", T5),
};

constexpr TSpBusRow kPipe149Of762[] = {
    Plain(149, "149"),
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
};

constexpr TSpBusRow kPipe149Of763[] = {
    Plain(149, "149"),
    Element(149, 0, "149н00(Гзсд)", T5),
    Element(149, 1, "149н01(Каппа)", T5),
    Element(149, 2, "149н02(Nu)", T5),
    Element(149, 3, "149н03(K)", T5),
    Element(149, 4, "149н04(E)", T5),
    Element(149, 5, "149н05(A/C)", T5),
    Element(149, 6, "149н06(Re)", T5),
    Element(149, 7, "149н07(Roбс)", T5),
    Element(149, 8, "149н08(Roб)", T5),
};

constexpr TSpBusRow kPipeMeasured[] = {
    Plain(150, "150(dP/Qo)", T5 | RO),
    Plain(151, "151(dP1/Qo1)", T5 | RO),
    Plain(152, "152(dP2)", T5 | RO),
    Plain(153, "153(dP3)", T5 | RO),
    Plain(154, "154(P)", T5 | RO),
    Plain(155, "155(Pа)", T5 | RO),
    Plain(156, "156(T)", T5 | RO),
    Plain(157, "157(G)", T5 | RO),
    Plain(158, "158(Qp)", T5 | RO),
    Plain(159, "159(Q)", T5 | RO),
    Plain(160, "160(M)", T5 | RO),
    Plain(162, "162(V)", T5 | RO),
    Plain(163, "163(Vo)", T5 | RO),
    Plain(165, "165(Tн)", T5 | RO),
};

constexpr TSpBusRow kPipeTailOf762[] = {
    Plain(167, "167(Ro)", T5 | RO),
    Plain(168, "168(Tв)", T5 | RO),
};

constexpr TSpBusRow kPipeTailOf763[] = {
    Plain(166, "166(mu)", T5 | RO),
    Plain(167, "167(Ro)", T5 | RO),
    Plain(168, "168(Tв)", T5 | RO),
};

constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Потребитель", spConsumer, 2},
    {"Трубопровод", spPipe, 3},
};

constexpr TSpBusRow kPipeHeadOf762[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101"),
    Element(101, 0, "101н00(Газ)"),
    Element(101, 1, "101н01(Увл)"),
};

constexpr TSpBusRow kPipeGilflo[] = {
    Plain(108, "108(НИГ)", T5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", T5),
};

constexpr TSpBusRow kPipeHeadOf763[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101(Углв)"),
};

constexpr TSpBusRow kPipe106Of763[] = {
    Plain(106, "106"),
    Element(106, 0, "106н00(NuВКЛ)"),
    Element(106, 1, "106н01(NuВН)", T5),
    Element(106, 2, "106н02(NuНН)", T5),
    Element(106, 3, "106н03(NuВМ)", T5),
    Element(106, 4, "106н04(NuНМ)", T5),
};

} // namespace

const TSpBusCatalogue& SPG762Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemUpTo10},
        {spSystem, kSystem11Of762},
        {spSystem, kSystem12To27},
        {spSystem, kSystemShiftsOf762},
        {spSystem, kSystem30To44},
        {spSystem, kSystem44Of762},
        {spSystem, kSystemFrom45},
        {spConsumer, kConsumersOf762},
        {spPipe, kPipeHeadOf762},
        {spPipe, kPipe102To103},
        {spPipe, kPipe107},
        {spPipe, kPipeGilflo},
        {spPipe, kPipe109To114},
        {spPipe, kPipe115Of762},
        {spPipe, kPipe116To119},
        {spPipe, kPipe120To125Of762},
        {spPipe, kPipe129To148},
        {spPipe, kPipe149Of762},
        {spPipe, kPipeMeasured},
        {spPipe, kPipeTailOf762},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

const TSpBusCatalogue& SPG763Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemUpTo10},
        {spSystem, kSystem11Of763},
        {spSystem, kSystem12To27},
        {spSystem, kSystem30To44},
        {spSystem, kSystem44Of763},
        {spSystem, kSystemFrom45},
        {spConsumer, kConsumersOf763},
        {spPipe, kPipeHeadOf763},
        {spPipe, kPipe102To103},
        {spPipe, kPipe106Of763},
        {spPipe, kPipe107},
        {spPipe, kPipe109To114},
        {spPipe, kPipe115Of763},
        {spPipe, kPipe116To119},
        {spPipe, kPipe120To128Of763},
        {spPipe, kPipe129To148},
        {spPipe, kPipe149Of763},
        {spPipe, kPipeMeasured},
        {spPipe, kPipeTailOf763},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
