// The parameters of the СПТ 961 heat flow computer of modifications 1М and 2М
// and of the СПТ 962, which has the same rows less a few and with a few
// renamed.
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// ---- system channel ----

constexpr TSpBusRow kSystem1Of962[] = {Plain(1, "001(ЗащБД)")};

constexpr TSpBusRow kSystem3To4[] = {
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
};

constexpr TSpBusRow kSystemGsm[] = {
    Plain(5, "005(IGSM)", 0, "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS"),
    Elements(5, 0, 15, "005н{i2}", "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS {i}"),
    Plain(6, "006(Рид)"),
    Plain(7, "007(SGSM)", 0, "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS"),
    Elements(7, 0, 15, "007н{i2}",
             "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS {i}"),
};

constexpr TSpBusRow kSystem8To50[] = {
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
    Plain(11, "011(Нквит)", T3),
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
    Element(22, 2, "022н02(Чсут)"),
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
    Plain(30, "030"),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qМ)"),
    Element(30, 2, "030н02(qW)"),
    Plain(31, "031"),
    Element(31, 0, "031н00(Труб)"),
    Element(31, 1, "031н01(Потр)"),
    Plain(35, "035", T3),
    Element(35, 0, "035н00(TхвК)", T5),
    Element(35, 1, "035н01(TхвВКЛ)"),
    Plain(36, "036", T3),
    Element(36, 0, "036н00(PхвК)", T5),
    Element(36, 1, "036н01(PхвВКЛ)"),
    Plain(37, "037", T3),
    Element(37, 0, "037н00(PбК)", T5),
    Element(37, 1, "037н01(PбВКЛ)"),
    Plain(38, "038", T3),
    Element(38, 0, "038н00(Ка)", T3),
    Elements(38, 1, 8, "038н{i2}(Адр{i})", "Адрес адаптера {i}", T3),
    Plain(40, "040", T3),
    Element(40, 0, "040н00(TнвК)", T5),
    Element(40, 1, "040н01(TнвВКЛ)"),
    // Set points 1 to 4: numbers 41 to 44.
    Loop(1, 4, 4),
    Plain(40, "{p3}", 0, "Описание {n}-й уставки по измеряемым параметрам системного канала"),
    Element(40, 0, "{p3}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(40, 1, "{p3}н01(У{n}г)", T5),
    Element(40, 2, "{p3}н02(У{n})", T5),
    // Lists Сп1 to Сп4 (45 to 48); 49 and 50 both named as СкД of 49.
    Loop(1, 4, 2),
    Plain(44, "{p3}(Сп{n})", 0, "Список параметров Сп{n}"),
    Elements(44, 0, 98, "{p3}нн{i2}", "Список параметров Сп{n}, элемент {i}"),
    Loop(0, 1, 2),
    Plain(49, "049(СкД)", 0, "Список параметров СкД"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
};

constexpr TSpBusRow kSystemList51[] = {
    Plain(51, "049(СкД)", 0, "Список параметров СкД"),
    Elements(51, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
};

constexpr TSpBusRow kSystemList51Of962[] = {
    Plain(51, "051(СпР)", 0, "Список рассылки"),
    Elements(51, 0, 98, "{p3}нн{i2}", "Список рассылки, элемент {i}"),
};

// Number 99 has element 1 twice, the second named as element 02.
constexpr TSpBusRow kSystemFrom54[] = {
    Plain(54, "054", RO),
    Element(54, 0, "054н00(Сост)"),
    Element(54, 1, "054н01(Пр)"),
    Element(54, 2, "054н02(ВыхК)", T3),
    Element(54, 3, "054н03(ВхК)", T3),
    Element(54, 4, "054н04(Зщ1)"),
    Element(54, 5, "054н05(Зщ0)"),
    Element(54, 6, "054н06(ККС)"),
    Plain(55, "055(Nквит)", T3 | RO),
    Plain(60, "060(Дата)", RO),
    Plain(61, "061(Время)", RO),
    Plain(62, "062(hхв)", T5 | RO),
    Plain(63, "063(Tнвс)", T5 | RO),
    Plain(64, "064(Pб)", T5 | RO),
    Plain(65, "065(Tхв)", T5 | RO),
    Plain(66, "066(Pхв)", T5 | RO),
    Plain(67, "067(Pхва)", T5 | RO),
    Plain(94, "094(НСт)", T5 | RO),
    Elements(94, 0, 98, "094нн{i2}", "Список сообщений прибора о текущих НС, элемент {i}", RO),
    Plain(99, "099", RO),
    Element(99, 0, "099н00(Тип)", RO),
    Element(99, 1, "099н01(ЗН)", RO),
    Element(99, 1, "099н02(ИМ)", RO),
};

// ---- main lines ----

constexpr TSpBusRow kMainUpTo340[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    // Set points 1 to 4: numbers 311 to 314.
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-й уставки по измеряемым параметрам по магистрали"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5),
    Element(310, 2, "{p}н02(У{n})"),
    Plain(340, "340(dT)", T5 | RO),
};

constexpr TSpBusRow kMainDifferences[] = {
    Plain(350, "350(dG)", T5 | RO),
    Plain(351, "351(dw)", T5 | RO),
    Plain(360, "360(dM)", T5 | RO),
    Plain(361, "361(dW)", T5 | RO),
};

constexpr TSpBusRow kMainTotalsOf962[] = {
    Plain(350, "350(G)", T5 | RO),
    Plain(351, "351(w)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
    Plain(361, "361(W)", T5 | RO),
};

// ---- pipes ----

// Element names out of step with their indexes are the instrument's own.
constexpr TSpBusRow kPipeUpTo125[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101(Тплнс)"),
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)", T3),
    Element(102, 1, "102н01(D20)", T5),
    Element(102, 2, "102н02(Вт)", T5),
    Element(102, 3, "102н03(Rш/A)", T5),
    Plain(103, "103"),
    Element(103, 0, "103н00(d20)", T5),
    Element(103, 1, "103н01(Вд)", T5),
    Element(103, 2, "103н02(Кпр/Вн)", T5),
    Plain(104, "104(Pнас)", T5),
    Plain(105, "105(X)", T5),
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
    Element(115, 1, "115н01(Огр1)", T5),
    Element(115, 2, "115н01(Огр3)", T5),
    Element(115, 3, "115н01(Огр3)", T5),
    Plain(120, "120(Gк)", T5),
    Plain(121, "121(ПWа)", T5),
    Plain(122, "122", T5),
    Element(122, 0, "122н00(Д1К)", T5),
    Element(122, 1, "122н01(Д1ВКЛ)"),
    Plain(123, "123", T5),
    Element(123, 0, "123н00(Д2К)", T5),
    Element(123, 1, "123н01(Д2ВКЛ)"),
    Plain(124, "124(ФДД)"),
    Plain(125, "125", T5),
    Element(125, 0, "125н00(T1)", T5),
    Element(125, 1, "125н00(T2)", T5),
    Element(125, 2, "125н02(Ro1)", T5),
    Element(125, 3, "125н02(Ro2)", T5),
    Element(125, 4, "125н02(h1)", T5),
    Element(125, 5, "125н02(h2)", T5),
    Element(125, 6, "125н02(mu1)", T5),
    Element(125, 7, "125н02(mu2)", T5),
};

constexpr TSpBusRow kPipe126[] = {
    Plain(126, "126", T5),
    Element(126, 0, "126н00(НзД1)", T3),
    Element(126, 1, "126н01(НзД2)", T3),
};

constexpr TSpBusRow kPipeFrom131[] = {
    // Set points 1 to 10: numbers 131 to 140; element 2 shows 01 in its name.
    Loop(1, 10, 4),
    Plain(130, "{p}", T5, "Описание {n}-й уставки по измеряемым параметрам по трубопроводу"),
    Element(130, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(130, 1, "{p}н01(У{n}г)", T5),
    Element(130, 2, "{p}н01(У{n})", T5),
    Plain(149, "149", T5),
    Element(149, 0, "149н00(Ro)", T5),
    Element(149, 1, "149н01(h)", T5),
    Element(149, 2, "149н02(Адиабат)", T5),
    Element(149, 3, "149н03(mu)", T5),
    Element(149, 4, "149н04(Ps)", T5),
    Element(149, 5, "149н05(E)", T5),
    Element(149, 6, "149н06(A)", T5),
    Element(149, 7, "149н07(Re)", T5),
    Plain(150, "150(dP)", T5 | RO),
    Plain(151, "151(dP1)", T5 | RO),
    Plain(152, "152(dP2)", T5 | RO),
    Plain(153, "153(dP3)", T5 | RO),
    Plain(154, "154(P)", T5 | RO),
    Plain(155, "155(Pa)", T5 | RO),
    Plain(156, "156(T)", T5 | RO),
    Plain(157, "157(G)", T5 | RO),
    Plain(158, "158(w)", T5 | RO),
    Plain(160, "160(M)", T5 | RO),
    Plain(161, "161(Ws)", T5 | RO),
    Plain(163, "163(Vo)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(ДТ1)", T5 | RO),
    Plain(181, "181(ДТ2)", T5 | RO),
};

constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Дополнительные каналы", spAdd, 16},
    {"Магистраль", spMain, 6},
    {"Трубопровод", spPipe, 12},
};

} // namespace

const TSpBusCatalogue& SPT961_1MCatalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystem3To4},
        {spSystem, kSystemGsm},
        {spSystem, kSystem8To50},
        {spSystem, kSystemList51},
        {spSystem, kSystemFrom54},
        {spAdd, SpBusAdditionalChannelRows()},
        {spMain, kMainUpTo340},
        {spMain, kMainDifferences},
        {spPipe, kPipeUpTo125},
        {spPipe, kPipe126},
        {spPipe, kPipeFrom131},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

const TSpBusCatalogue& SPT962Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystem1Of962},
        {spSystem, kSystem3To4},
        {spSystem, kSystem8To50},
        {spSystem, kSystemList51Of962},
        {spSystem, kSystemFrom54},
        {spAdd, SpBusAdditionalChannelRows()},
        {spMain, kMainUpTo340},
        {spMain, kMainTotalsOf962},
        {spPipe, kPipeUpTo125},
        {spPipe, kPipeFrom131},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
