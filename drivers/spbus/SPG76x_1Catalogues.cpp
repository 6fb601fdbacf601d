// The parameters of the СПГ 761, 762 and 763 gas flow computers, modifications
// 1 and 2. The three share most rows: the СПГ 762 мод. 1,2 rows are the base,
// and the other two are built from the same pieces with their own rows put in.
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// ---- system channel ----

constexpr TSpBusRow kSystemUpTo6[] = {
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
    Plain(5, "005"),
    Elements(5, 0, 15, "005н{i2}", "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS {i}"),
    Plain(6, "006(Рид)"),
};

constexpr TSpBusRow kSystem7[] = {Plain(7, "007")};
constexpr TSpBusRow kSystem7Named[] = {Plain(7, "007(SGSM)")};

constexpr TSpBusRow kSystem7To10[] = {
    Elements(7, 0, 15, "007н{i2}",
             "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS {i}"),
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
};

constexpr TSpBusRow kSystem11[] = {
    Plain(11, "011(Nквит)", T3),
    Element(11, 0, "011н00(Nквит)"),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка"),
};

constexpr TSpBusRow kSystem11Of761[] = {
    Plain(11, "011", T3),
    Element(11, 0, "011н00(Nквит)"),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка печатаемой квитанции"),
};

constexpr TSpBusRow kSystem11Of763[] = {
    Plain(11, "011(Nквит)", T3),
    Element(11, 0, "011н00(Nквит)", T3),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка печатаемой квитанции"),
};

constexpr TSpBusRow kSystemFrom12[] = {
    Plain(12, "012(Сигн)"),
    Plain(13, "013(Нскод)"),
    Elements(13, 0, 99, "013н{i2}", "Настройка диагностики прибора, элемент {i}"),
    Plain(14, "014(Копия)"),
    Element(14, 0, "014н00(КопТ)"),
    Element(14, 1, "014н01(КопП)"),
    Plain(15, "015(ПечНС)"),
    Plain(20, "020(Дтп)"),
    Plain(21, "021(Врп)"),
    Plain(22, "022"),
    Element(22, 0, "022н00(Коррект)", T3),
    Element(22, 1, "022н01(Дсив)"),
    Element(22, 2, "022н02(Чпрв)"),
    Element(22, 3, "022н03(Првд)", T3),
    Plain(23, "023(tmin)", T3),
    Plain(24, "024(Рчас)", T3),
    Plain(25, "025(Рдень)", T3),
    Plain(26, "026", T3),
    Element(26, 0, "026н00(Пуск)", T3),
    Element(26, 1, "026н01(Сброс)", T3),
    Element(26, 2, "026н02(ПБД)", T3),
    Plain(27, "027", T3),
    Element(27, 0, "027н00(Тест)"),
    Element(27, 1, "027н01(tтест)", T3),
    Plain(29, "029", T3),
    Element(29, 0, "029н00(ЮстI)", T3),
    Element(29, 1, "029н01(ЮстR)", T3),
    Plain(30, "030", T3),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qM)"),
    Element(30, 2, "030н02(qV)"),
    Element(30, 3, "030н03(qVр)"),
    Plain(31, "031", T3),
    Element(31, 0, "031н00(Труб)"),
    Element(31, 1, "031н01(Потр)"),
    Plain(37, "037", T3),
    Element(37, 0, "037н00(PбК)", T5),
    Element(37, 1, "037н01(PбВКЛ)"),
    Plain(38, "038", T3),
    Element(38, 0, "038н00(Ка)", T3),
    Elements(38, 1, 8, "038н{i2}(Адр{i})", "Адрес адаптера {i}", T3),
    Plain(40, "040", T3),
    Element(40, 0, "040н00(TнвК)"),
    Element(40, 1, "040н01(TнвВКЛ)"),
    // Set points 1 to 4: numbers 41 to 44.
    Loop(1, 4, 4),
    Plain(40, "{p3}", T3, "Описание {n} уставки по измеряемым параметрам системного канала"),
    Element(40, 0, "{p3}н00(У{n}вкл)", 0, "Признак назначения первой уставки и номер контролируемого параметра"),
    Element(40, 1, "{p3}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки"),
    Element(40, 2, "{p3}н02(У{n})", T5, "Значение ширины зоны гистерезиса для уставки"),
    // Parameter lists Сп1 to Сп4 (45 to 48), then СкД (49).
    Loop(1, 4, 2),
    Plain(44, "{p3}(Сп{n})", T3, "Список параметров Сп{n}"),
    Elements(44, 0, 98, "{p3}нн{i2}", "Список параметров Сп{n}, элемент {i}"),
    Plain(49, "{p3}(СкД)", T3, "Список параметров СкД"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
    Plain(54, "054", T3),
    Element(54, 0, "054н00(Сост)", RO),
    Element(54, 1, "054н01(Пр)", RO),
    Element(54, 2, "054н02(ВыхК)", T3 | RO),
    Element(54, 3, "054н03(ВхК)", T3 | RO),
    Element(54, 4, "054н04(Зщ1)", RO),
    Element(54, 5, "054н05(Зщ0)", RO),
    Element(54, 6, "054н06(ККС)", RO),
    Plain(55, "055(Nквит)", T3 | RO),
    Plain(60, "060(Дата)", RO),
    Plain(61, "061(Время)", RO),
    Plain(63, "063(Tнвс)", T5 | RO),
    Plain(64, "064(Pб)", T5 | RO),
    Plain(94, "094(НСт)", T5 | RO),
    Elements(94, 0, 98, "094нн{i2}", "Список сообщений прибора о текущих НС, элемент {i}", RO),
    Plain(99, "099"),
    Element(99, 0, "099н00(Тип)"),
    Element(99, 1, "099н01(ЗН)"),
    Element(99, 2, "099н02(ИМ)"),
};

// ---- consumers ----

constexpr TSpBusRow kConsumerHead[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
};

constexpr TSpBusRow kConsumerHeadOf761[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(Qл)", T5),
    Plain(305, "305(Vс)", T5),
};

constexpr TSpBusRow kConsumerHeadOf763[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(НзнА)", T5),
};

// Set points 1 to 4 (311 to 314): filed under the main line although the
// consumer rows add them, so the consumer list never shows them.
constexpr TSpBusRow kConsumerSetPoints[] = {
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-й уставки по вычисляемым параметрам по потребителю"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки "),
    Element(310, 2, "{p}н02(У{n})", 0, "Значение уставки"),
};

constexpr TSpBusRow kConsumerTail[] = {
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

constexpr TSpBusRow kConsumerTailOf763[] = {
    Plain(348, "348(Q)", T5 | RO),
    Plain(349, "349(Qр)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// ---- pipes ----

constexpr TSpBusRow kPipeUpTo105[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101"),
    Element(101, 0, "101н00(Газ)"),
    Element(101, 1, "101н01(Увл)"),
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)", T3),
    Element(102, 1, "102н01(D20)", T5),
    Element(102, 2, "102н02(Вт)", T5),
    Element(102, 3, "102н03(Rш/A)", T5),
    Plain(103, "103"),
    Element(103, 0, "103н00(d20)", T5),
    Element(103, 1, "103н01(Вд)", T5),
    Element(103, 2, "103н02(Кпр/Вн)", T5),
    Plain(105, "105"),
    Element(105, 0, "105н00(ФК)", T5),
    Element(105, 1, "105н01(fВКЛ)", T5),
};

constexpr TSpBusRow kPipe106Of761[] = {
    Plain(106, "106"),
    Element(106, 0, "106н00(hк)"),
    Element(106, 1, "106н01(hВКЛ)", T5),
};

constexpr TSpBusRow kPipe106Of763[] = {
    Plain(106, "106"),
    Element(106, 0, "106н00(muк)"),
    Element(106, 1, "106н01(muВКЛ)", T5),
};

constexpr const char* kLowerLimit =
    "Нижний предел номинального диапазона измерений, соответствующий датчику  расхода или первому (основному) "
    "датчику перепада давления";

constexpr TSpBusRow kPipe107To124[] = {
    Plain(107, "107"),
    Element(107, 0, "107н00(RoK)", T5),
    Element(107, 1, "107н00(RoВКЛ)", 0, "Признак наличия датчика и его выходной сигнал"),
    Plain(108, "108(НИГ)", T5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", T5),
    Plain(109, "109", T5),
    Element(109, 0, "109н00(QoK)", T5),
    Element(109, 1, "109н01(QoВКЛ)"),
    Plain(110, "110", T5),
    Element(110, 0, "110н00(dРК)", T5),
    Element(110, 1, "110н01(dР1ВКЛ)"),
    Element(110, 2, "110н02(dР2ВКЛ)"),
    Element(110, 3, "110н03(dР3ВКЛ)"),
    Plain(113, "113", T5),
    Element(113, 0, "113н00(PК)", T5),
    Element(113, 1, "113н01(PВКЛ)"),
    Plain(114, "114", T5),
    Element(114, 0, "114н00(TК)", T5),
    Element(114, 1, "114н01(TВКЛ)"),
    Plain(115, "115", T5),
    Element(115, 0, "115н00(ПОгр)"),
    Element(115, 1, "115н01(Огр1)", T5, kLowerLimit),
    Element(115, 2, "115н01(Огр3)", T5, kLowerLimit),
    Element(115, 3, "115н01(Огр3)", T5, kLowerLimit),
    Plain(120, "120(Qк)", T5),
    Plain(122, "122", T5),
    Element(122, 0, "122н00(Д1К)", T5),
    Element(122, 1, "122н01(Д1ВКЛ)"),
    Plain(123, "123", T5),
    Element(123, 0, "123н00(Д2К)", T5),
    Element(123, 1, "123н01(Д2ВКЛ)"),
    Plain(124, "124(ФДД)"),
};

constexpr TSpBusRow kPipe125[] = {
    Plain(125, "125", T5),
    Element(125, 0, "125н00(rCH4)", T5),
    Element(125, 1, "125н01(rH2)", T5),
    Element(125, 2, "125н02(rCО2)", T5),
    Element(125, 3, "125н03(rCnHn)", T5),
    Element(125, 4, "125н04(rО2)", T5),
    Element(125, 5, "125н05(rN2)", T5),
    Element(125, 6, "125н06(rCО2)", T5),
    Element(125, 7, "125н07(Roс)", T5),
};

constexpr TSpBusRow kPipe125Of761[] = {
    Plain(125, "125", T5),
    Element(125, 0, "125н00(rCH4)", T5),
    Element(125, 1, "125н01(rC2H6)", T5),
    Element(125, 2, "125н02(rC3H8)", T5),
    Element(125, 3, "125н03(rН-C4H10)", T5),
    Element(125, 4, "125н04(rU-C4H10)", T5),
    Element(125, 5, "125н05(rN2)", T5),
    Element(125, 6, "125н06(rCО2)", T5),
    Element(125, 7, "125н07(rH2S)", T5),
    Element(125, 8, "125н08(Roс)", T5),
};

constexpr TSpBusRow kPipe125Of763[] = {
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
};

constexpr TSpBusRow kPipe126To140[] = {
    Plain(126, "126", T3),
    Element(126, 1, "126н00(НзД1)", T3, "Назначение архивов АД1"),
    Element(126, 2, "126н01(НзД2)", T3, "Назначение архивов АД2"),
    // Set points 1 to 10: numbers 131 to 140.
    Loop(1, 10, 4),
    Plain(130, "{p}", T5, "Описание {n}-й уставки по измеряемым параметрам по трубопроводу"),
    Element(130, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(130, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки"),
    Element(130, 2, "{p}н01(У{n})", T5, "Значение ширины зоны гистерезиса для уставки"),
};

constexpr const char* kSaturatedVapour = "Давление водяного пара на линии насыщения";

constexpr TSpBusRow kPipe149[] = {
    Plain(149, "149"),
    Element(149, 0, "149н00(Re)", T5),
    Element(149, 1, "149н01(Ro)", T5),
    Element(149, 2, "149н02(Roс)", T5),
    Element(149, 3, "149н03(Roвс)", T5),
    Element(149, 4, "149н04(Roв)", T5),
    Element(149, 5, "149н05(Фр)", T5),
    Element(149, 6, "149н06(б/з)", T5),
    Element(149, 7, "149н07(Адиаб)", T5),
    Element(149, 8, "149н08(mu)", T5),
    Element(149, 9, "149н09(K)", T5),
    Element(149, 10, "149н10(Ps)", T5, kSaturatedVapour),
    Element(149, 11, "149н11(E)", T5),
    Element(149, 12, "149н12(Ар)", T5),
    Element(149, 13, "149н13(Ksh)", T5),
};

// Element 10 shows number 1149 in its name.
constexpr TSpBusRow kPipe149Of761[] = {
    Plain(149, "149"),
    Element(149, 0, "149н00(Re)", T5),
    Element(149, 1, "149н01(Ro)", T5),
    Element(149, 2, "149н02(Roс)", T5),
    Element(149, 3, "149н03(Roвс)", T5),
    Element(149, 4, "149н04(Roв)", T5),
    Element(149, 5, "149н05(Фр)", T5),
    Element(149, 6, "149н06(hг)", T5),
    Element(149, 7, "149н07(Адиаб)", T5),
    Element(149, 8, "149н08(mu)", T5),
    Element(149, 9, "149н09(K)", T5),
    Element(149, 10, "1149н10(Ps)", T5, kSaturatedVapour),
    Element(149, 11, "149н11(E)", T5),
    Element(149, 12, "149н12(Ар)", T5),
};

constexpr TSpBusRow kPipe149Of763[] = {
    Plain(149, "149"),
    Element(149, 0, "149н00(Re)", T5),
    Element(149, 1, "149н01(Rон)", T5),
    Element(149, 2, "149н02(Roнс)", T5),
    Element(149, 3, "149н03(Roбс)", T5),
    Element(149, 4, "149н04(Roб)", T5),
    Element(149, 5, "149н05(Фр)", T5),
    Element(149, 6, "149н06(Гзсд)", T5),
    Element(149, 7, "149н07(Адиаб)", T5),
    Element(149, 8, "149н08(mu)", T5),
    Element(149, 9, "149н09(K)", T5),
    Element(149, 10, "1149н10(Ps)", T5, kSaturatedVapour),
    Element(149, 11, "149н11(E)", T5),
    Element(149, 12, "149н12(Ар)", T5),
    Element(149, 13, "149н13(Kш)", T5),
};

constexpr TSpBusRow kPipeMeasured[] = {
    Plain(150, "150(dP)", T5 | RO),
    Plain(151, "151(dP1)", T5 | RO),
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
    Plain(165, "165(Фи)", T5 | RO),
};

constexpr TSpBusRow kPipeTail[] = {
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1/Рд1/dРд1)", T5 | RO),
    Plain(181, "181(Тд2/Рд2/dРд2)", T5 | RO),
};

constexpr TSpBusRow kPipeTailOf761[] = {
    Plain(166, "166(hги)", T5 | RO),
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1)", T5 | RO),
    Plain(181, "181(Тд2)", T5 | RO),
};

constexpr TSpBusRow kPipeTailOf763[] = {
    Plain(166, "166(mu)", T5 | RO),
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1)", T5 | RO),
    Plain(181, "181(Тд2)", T5 | RO),
};

constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Дополнительный канал", spAdd, 16},
    {"Потребитель", spConsumer, 6},
    {"Трубопровод", spPipe, 12},
};

} // namespace

const TSpBusCatalogue& SPG762_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemUpTo6},
        {spSystem, kSystem7},
        {spSystem, kSystem7To10},
        {spSystem, kSystem11},
        {spSystem, kSystemFrom12},
        {spAdd, SpBusAdditionalChannelRows()},
        {spConsumer, kConsumerHead},
        {spMain, kConsumerSetPoints},
        {spConsumer, kConsumerTail},
        {spPipe, kPipeUpTo105},
        {spPipe, kPipe107To124},
        {spPipe, kPipe125},
        {spPipe, kPipe126To140},
        {spPipe, kPipe149},
        {spPipe, kPipeMeasured},
        {spPipe, kPipeTail},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

const TSpBusCatalogue& SPG761_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemUpTo6},
        {spSystem, kSystem7},
        {spSystem, kSystem7To10},
        {spSystem, kSystem11Of761},
        {spSystem, kSystemFrom12},
        {spAdd, SpBusAdditionalChannelRows()},
        {spConsumer, kConsumerHeadOf761},
        {spMain, kConsumerSetPoints},
        {spConsumer, kConsumerTail},
        {spPipe, kPipeUpTo105},
        {spPipe, kPipe106Of761},
        {spPipe, kPipe107To124},
        {spPipe, kPipe125Of761},
        {spPipe, kPipe126To140},
        {spPipe, kPipe149Of761},
        {spPipe, kPipeMeasured},
        {spPipe, kPipeTailOf761},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

const TSpBusCatalogue& SPG763_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemUpTo6},
        {spSystem, kSystem7Named},
        {spSystem, kSystem7To10},
        {spSystem, kSystem11Of763},
        {spSystem, kSystemFrom12},
        {spAdd, SpBusAdditionalChannelRows()},
        {spConsumer, kConsumerHeadOf763},
        {spMain, kConsumerSetPoints},
        {spConsumer, kConsumerTailOf763},
        {spPipe, kPipeUpTo105},
        {spPipe, kPipe106Of763},
        {spPipe, kPipe107To124},
        {spPipe, kPipe125Of763},
        {spPipe, kPipe126To140},
        {spPipe, kPipe149Of763},
        {spPipe, kPipeMeasured},
        {spPipe, kPipeTailOf763},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
