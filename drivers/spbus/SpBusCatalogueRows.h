/*
 * Holds constant row tables that models splice into their catalogues, so an edit here reaches each
 * model that names the table, directly or through another table. Rows() keeps only a pointer and a
 * length, which is why a table has to be defined above the ones that name it. A looped row is
 * written with its number less the pass: Loop(1, 4, 4) over Plain(40) yields 41 to 44. The last
 * argument of Loop counts the rows that follow, and must change when rows are added to or taken
 * from the group.
 */
#pragma once
// Runs of rows that stand alike, to the letter, in the catalogues of models
// written in different files; each model names them with Rows() where they
// fall. The comment above a table names the models that use it.
#include "drivers/spbus/SpBusCatalogue.h"

namespace quarn {

// ---- additional channels ----

// The additional channels: current, resistance and frequency inputs (32 to 34)
// and their calibration (56 to 58). The СПТ 961М has inputs 32 to 34 only,
// without element 9 of 32.
inline constexpr TSpBusRow kSpBusAdd032[] = {
    Plain(32, "032"),
    Element(32, 0, "032н00(IВКЛ)"),
    Element(32, 1, "032н01(IВН)", kSpT5),
    Element(32, 2, "032н02(IНН)", kSpT5),
    Element(32, 3, "032н03(IВМ)", kSpT5),
    Element(32, 4, "032н04(IНМ)", kSpT5),
    Element(32, 5, "032н05(IОТС)", kSpT5),
    Element(32, 6, "032н06(IСМ)", kSpT5),
    Element(32, 7, "032н07(IКР)", kSpT5),
    Element(32, 8, "032н08(IСТЛБ)", kSpT5),
};

// Kept apart from the rows of 32 so that a model can put element 9 of 32 between the two runs, as
// kSpBusAdditionalChannels does, or leave it out, without breaking the order of numbers. The
// channel type is not stated here but comes from the section that names the table; number 34 also
// occurs in kSpBusSystem030To044 with other names, so a number alone does not identify a
// parameter. Rows without a flag, such as 33 itself and its element 0, hold strings, while those
// with kSpT5 hold doubles. With no descriptions given, the names serve as descriptions too.
inline constexpr TSpBusRow kSpBusAdd033To034[] = {
    Plain(33, "033"),
    Element(33, 0, "033н00(RВКЛ)"),
    Element(33, 1, "033н01(RВН)", kSpT5),
    Element(33, 2, "033н02(RНН)", kSpT5),
    Element(33, 3, "033н03(RВМ)", kSpT5),
    Element(33, 4, "033н04(RНМ)", kSpT5),
    Plain(34, "034"),
    Element(34, 0, "034н00(FВКЛ)"),
    Element(34, 1, "034н01(FВН)", kSpT5),
    Element(34, 2, "034н02(FНН)", kSpT5),
    Element(34, 3, "034н03(FВМ)", kSpT5),
    Element(34, 4, "034н04(FНМ)", kSpT5),
    Element(34, 5, "034н05(FОТС)", kSpT5),
    Element(34, 6, "034н06(FfВН)", kSpT5),
    Element(34, 7, "034н07(FfНН)", kSpT5),
    Element(34, 8, "034н08(Fки)", kSpT5),
    Element(34, 9, "034н09(FПкзН)", kSpT5),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusAdditionalChannels[] = {
    Rows(kSpBusAdd032),
    Element(32, 9, "032н09(IОПР)", kSpT5),
    Rows(kSpBusAdd033To034),
    Plain(56, "056"),
    Element(56, 0, "056н00(Ik)", kSpT5),
    Element(56, 1, "056н01(Ki)", kSpT5),
    Plain(57, "057"),
    Element(57, 0, "057н00(Rk)", kSpT5),
    Element(57, 1, "057н01(Kr)", kSpT5),
    Plain(58, "058"),
    Element(58, 0, "058н00(F)", kSpT5),
    Element(58, 1, "058н01(Ким)", kSpT5),
};

// ---- system channel ----

// SPG761, SPG762, SPG763, SPT961M
inline constexpr TSpBusRow kSpBusSystem003To010[] = {
    Plain(3, "003(Спцфк)"),
    Plain(6, "006(Рид)"),
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
};

// SPG762_1, SPG761_1, SPT961_1
inline constexpr TSpBusRow kSpBusSystem003To010Gsm[] = {
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
    Plain(5, "005"),
    Elements(5, 0, 15, "005н{i2}", "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS {i}"),
    Plain(6, "006(Рид)"),
    Plain(7, "007"),
    Elements(7, 0, 15, "007н{i2}",
             "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS {i}"),
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem012To022[] = {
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
    Element(22, 0, "022н00(Коррект)", kSpT3),
    Element(22, 1, "022н01(Дсив)"),
};

// SPG761, SPG762, SPG763, SPT961, SPT961M
inline constexpr TSpBusRow kSpBusSystem020To027[] = {
    Plain(20, "020(Дтп)"),
    Plain(21, "021(Врп)"),
    Plain(22, "022"),
    Element(22, 0, "022н00(Коррект)", kSpT3),
    Element(22, 1, "022н01(Дсив)"),
    Element(22, 2, "022н02(Чсут)"),
    Element(22, 3, "022н03(Првд)", kSpT3),
    Plain(23, "023(tmin)", kSpT3),
    Plain(24, "024(Рчас)", kSpT3),
    Plain(25, "025(Рдень)", kSpT3),
    Plain(27, "027", kSpT3),
    Element(27, 0, "027н00(Тест)"),
    Element(27, 1, "027н01(tтест)", kSpT3),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem022To029[] = {
    Element(22, 3, "022н03(Првд)", kSpT3),
    Plain(23, "023(tmin)", kSpT3),
    Plain(24, "024(Рчас)", kSpT3),
    Plain(25, "025(Рдень)", kSpT3),
    Plain(26, "026", kSpT3),
    Element(26, 0, "026н00(Пуск)", kSpT3),
    Element(26, 1, "026н01(Сброс)", kSpT3),
    Element(26, 2, "026н02(ПБД)", kSpT3),
    Plain(27, "027", kSpT3),
    Element(27, 0, "027н00(Тест)"),
    Element(27, 1, "027н01(tтест)", kSpT3),
    Plain(29, "029", kSpT3),
    Element(29, 0, "029н00(ЮстI)", kSpT3),
    Element(29, 1, "029н01(ЮстR)", kSpT3),
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusSystem030To044[] = {
    Plain(30, "030(ЕдИзм)"),
    Plain(31, "031(Каналы)"),
    Plain(34, "034"),
    Element(34, 0, "034н00(PбВКЛ)"),
    Element(34, 1, "034н01(PбВН)", kSpT5),
    Element(34, 3, "034н03(PбВМ)", kSpT5),
    Element(34, 4, "034н04(PбНМ)", kSpT5),
    Element(34, 5, "034н05(PбСМ)", kSpT5),
    Element(34, 6, "034н06(PбК)", kSpT5),
    Plain(37, "037(НзнD4)"),
    Plain(41, "041(PбK)", kSpT5),
    Plain(44, "044(Nк)"),
};

// SPT961M, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem035To036[] = {
    Plain(35, "035", kSpT3),
    Element(35, 0, "035н00(TхвК)", kSpT5),
    Element(35, 1, "035н01(TхвВКЛ)"),
    Plain(36, "036", kSpT3),
    Element(36, 0, "036н00(PхвК)", kSpT5),
    Element(36, 1, "036н01(PхвВКЛ)"),
};

// SPT961M, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem035To038[] = {
    Rows(kSpBusSystem035To036),
    Plain(37, "037", kSpT3),
    Element(37, 0, "037н00(PбК)", kSpT5),
    Element(37, 1, "037н01(PбВКЛ)"),
    Plain(38, "038", kSpT3),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961_1
inline constexpr TSpBusRow kSpBusSystem037To054[] = {
    Plain(37, "037", kSpT3),
    Element(37, 0, "037н00(PбК)", kSpT5),
    Element(37, 1, "037н01(PбВКЛ)"),
    Plain(38, "038", kSpT3),
    Element(38, 0, "038н00(Ка)", kSpT3),
    Elements(38, 1, 8, "038н{i2}(Адр{i})", "Адрес адаптера {i}", kSpT3),
    Plain(40, "040", kSpT3),
    Element(40, 0, "040н00(TнвК)"),
    Element(40, 1, "040н01(TнвВКЛ)"),
    // Set points 1 to 4: numbers 41 to 44.
    Loop(1, 4, 4),
    Plain(40, "{p3}", kSpT3, "Описание {n} уставки по измеряемым параметрам системного канала"),
    Element(40, 0, "{p3}н00(У{n}вкл)", 0, "Признак назначения первой уставки и номер контролируемого параметра"),
    Element(40, 1, "{p3}н01(У{n}г)", kSpT5, "Значение ширины зоны гистерезиса для уставки"),
    Element(40, 2, "{p3}н02(У{n})", kSpT5, "Значение ширины зоны гистерезиса для уставки"),
    // Parameter lists Сп1 to Сп4 (45 to 48), then СкД (49).
    Loop(1, 4, 2),
    Plain(44, "{p3}(Сп{n})", kSpT3, "Список параметров Сп{n}"),
    Elements(44, 0, 98, "{p3}нн{i2}", "Список параметров Сп{n}, элемент {i}"),
    Plain(49, "{p3}(СкД)", kSpT3, "Список параметров СкД"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
    Plain(54, "054", kSpT3),
    Element(54, 0, "054н00(Сост)", kSpRO),
    Element(54, 1, "054н01(Пр)", kSpRO),
    Element(54, 2, "054н02(ВыхК)", kSpT3 | kSpRO),
    Element(54, 3, "054н03(ВхК)", kSpT3 | kSpRO),
    Element(54, 4, "054н04(Зщ1)", kSpRO),
    Element(54, 5, "054н05(Зщ0)", kSpRO),
    Element(54, 6, "054н06(ККС)", kSpRO),
};

// SPT961M, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem040To048[] = {
    Plain(40, "040", kSpT3),
    Element(40, 0, "040н00(TнвК)", kSpT5),
    Element(40, 1, "040н01(TнвВКЛ)"),
    // Set points 1 to 4: numbers 41 to 44.
    Loop(1, 4, 4),
    Plain(40, "{p3}", 0, "Описание {n}-й уставки по измеряемым параметрам системного канала"),
    Element(40, 0, "{p3}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(40, 1, "{p3}н01(У{n}г)", kSpT5),
    Element(40, 2, "{p3}н02(У{n})", kSpT5),
    // Lists Сп1 to Сп4 (45 to 48).
    Loop(1, 4, 2),
    Plain(44, "{p3}(Сп{n})", 0, "Список параметров Сп{n}"),
    Elements(44, 0, 98, "{p3}нн{i2}", "Список параметров Сп{n}, элемент {i}"),
};

// SPG761, SPG762, SPG763, SPT961
inline constexpr TSpBusRow kSpBusSystem045To051[] = {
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
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusSystem045To099[] = {
    Rows(kSpBusSystem045To051),
    Plain(54, "054(Сост)", kSpRO),
    Plain(55, "055(Nквит)", kSpT3 | kSpRO),
    Plain(60, "060(Дата)", kSpRO),
    Plain(61, "061(Время)", kSpRO),
    Plain(62, "062(tпн)", kSpT5 | kSpRO),
    Plain(64, "064(Pб)", kSpT5 | kSpRO),
    Plain(85, "085(D4)", kSpRO),
    Plain(86, "086(CT)", kSpRO),
    Plain(99, "099(Тип)", kSpRO),
};

// SPT961M, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusSystem055To067[] = {
    Plain(55, "055(Nквит)", kSpT3 | kSpRO),
    Plain(60, "060(Дата)", kSpRO),
    Plain(61, "061(Время)", kSpRO),
    Plain(62, "062(hхв)", kSpT5 | kSpRO),
    Plain(63, "063(Tнвс)", kSpT5 | kSpRO),
    Plain(64, "064(Pб)", kSpT5 | kSpRO),
    Plain(65, "065(Tхв)", kSpT5 | kSpRO),
    Plain(66, "066(Pхв)", kSpT5 | kSpRO),
    Plain(67, "067(Pхва)", kSpT5 | kSpRO),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961_1
inline constexpr TSpBusRow kSpBusSystem094To099[] = {
    Plain(94, "094(НСт)", kSpT5 | kSpRO),
    Elements(94, 0, 98, "094нн{i2}", "Список сообщений прибора о текущих НС, элемент {i}", kSpRO),
    Plain(99, "099"),
    Element(99, 0, "099н00(Тип)"),
    Element(99, 1, "099н01(ЗН)"),
    Element(99, 2, "099н02(ИМ)"),
};

// ---- main lines ----

// SPT961, SPT961M, SPT961_1, SPT961_1M
inline constexpr TSpBusRow kSpBusMain340To361[] = {
    Plain(340, "340(dT)", kSpT5 | kSpRO),
    Plain(350, "350(dG)", kSpT5 | kSpRO),
    Plain(351, "351(dw)", kSpT5 | kSpRO),
    Plain(360, "360(dM)", kSpT5 | kSpRO),
    Plain(361, "361(dW)", kSpT5 | kSpRO),
};

// ---- pipes ----

// SPG762, SPG763, SPG761_1, SPG762_1, SPG763_1, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusPipe102To103[] = {
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)", kSpT3),
    Element(102, 1, "102н01(D20)", kSpT5),
    Element(102, 2, "102н02(Вт)", kSpT5),
    Element(102, 3, "102н03(Rш/A)", kSpT5),
    Plain(103, "103"),
    Element(103, 0, "103н00(d20)", kSpT5),
    Element(103, 1, "103н01(Вд)", kSpT5),
    Element(103, 2, "103н02(Кпр/Вн)", kSpT5),
};

// SPG762, SPG762_1, SPG761_1, SPG763_1
inline constexpr TSpBusRow kSpBusPipe100To103[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101"),
    Element(101, 0, "101н00(Газ)"),
    Element(101, 1, "101н01(Увл)"),
    Rows(kSpBusPipe102To103),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961M, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusPipeConstants109To115[] = {
    Plain(109, "109", kSpT5),
    Element(109, 0, "109н00(QoK)", kSpT5),
    Element(109, 1, "109н01(QoВКЛ)"),
    Plain(110, "110", kSpT5),
    Element(110, 0, "110н00(dРК)", kSpT5),
    Element(110, 1, "110н01(dР1ВКЛ)"),
    Element(110, 2, "110н02(dР2ВКЛ)"),
    Element(110, 3, "110н03(dР3ВКЛ)"),
    Plain(113, "113", kSpT5),
    Element(113, 0, "113н00(PК)", kSpT5),
    Element(113, 1, "113н01(PВКЛ)"),
    Plain(114, "114", kSpT5),
    Element(114, 0, "114н00(TК)", kSpT5),
    Element(114, 1, "114н01(TВКЛ)"),
    Plain(115, "115", kSpT5),
    Element(115, 0, "115н00(ПОгр)"),
};

// SPG761_1, SPG762_1, SPG763_1, SPT961, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusPipe122To124[] = {
    Plain(122, "122", kSpT5),
    Element(122, 0, "122н00(Д1К)", kSpT5),
    Element(122, 1, "122н01(Д1ВКЛ)"),
    Plain(123, "123", kSpT5),
    Element(123, 0, "123н00(Д2К)", kSpT5),
    Element(123, 1, "123н01(Д2ВКЛ)"),
    Plain(124, "124(ФДД)"),
};

// SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusPipe100To125[] = {
    Plain(100, "100(Nтруб)"),
    Plain(101, "101(Тплнс)"),
    Rows(kSpBusPipe102To103),
    Plain(104, "104(Pнас)", kSpT5),
    Plain(105, "105(X)", kSpT5),
    Plain(108, "108(НИГ)", kSpT5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", kSpT5),
    Rows(kSpBusPipeConstants109To115),
    Element(115, 1, "115н01(Огр1)", kSpT5),
    Element(115, 2, "115н01(Огр3)", kSpT5),
    Element(115, 3, "115н01(Огр3)", kSpT5),
    Plain(120, "120(Gк)", kSpT5),
    Plain(121, "121(ПWа)", kSpT5),
    Rows(kSpBusPipe122To124),
    Plain(125, "125", kSpT5),
    Element(125, 0, "125н00(T1)", kSpT5),
    Element(125, 1, "125н00(T2)", kSpT5),
    Element(125, 2, "125н02(Ro1)", kSpT5),
    Element(125, 3, "125н02(Ro2)", kSpT5),
    Element(125, 4, "125н02(h1)", kSpT5),
    Element(125, 5, "125н02(h2)", kSpT5),
    Element(125, 6, "125н02(mu1)", kSpT5),
    Element(125, 7, "125н02(mu2)", kSpT5),
};

// SPT961, SPT961M
inline constexpr TSpBusRow kSpBusPipe102To108[] = {
    Plain(102, "102"),
    Element(102, 0, "102н00(ТипД)", kSpT3),
    Element(102, 1, "102н01(D20)", kSpT5),
    Element(102, 2, "102н02(Вт)", kSpT5),
    Element(102, 3, "102н03(Rш/A)", kSpT5),
    Plain(103, "103"),
    Element(103, 0, "103н00(ОтбdР)", kSpT5),
    Element(103, 1, "103н01(d20)", kSpT5),
    Element(103, 2, "103н02(в)", kSpT5),
    Element(103, 3, "103н03(Кпр/Вн)", kSpT5),
    Plain(104, "104(Pнас)", kSpT5),
    Plain(105, "105(X)", kSpT5),
    Plain(108, "108(НИГ)", kSpT5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", kSpT5),
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusPipe107[] = {
    Plain(107, "107"),
    Element(107, 0, "107н00(RoВКЛ)"),
    Element(107, 1, "107н01(RoВН)", kSpT5),
    Element(107, 2, "107н02(RoНН)", kSpT5),
    Element(107, 3, "107н03(RoВМ)", kSpT5),
    Element(107, 4, "107н04(RoНМ)", kSpT5),
};

// SPG761, SPG762, SPG763, SPT961
inline constexpr TSpBusRow kSpBusPipe114[] = {
    Plain(114, "114", kSpT5),
    Element(114, 0, "114н00(TВКЛ)"),
    Element(114, 1, "114н01(TВН)", kSpT5),
    Element(114, 2, "114н02(TНН)", kSpT5),
    Element(114, 3, "114н03(TВМ)", kSpT5),
    Element(114, 4, "114н04(TНМ)", kSpT5),
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusPipe109To115[] = {
    Plain(109, "109", kSpT5),
    Element(109, 0, "109н00(QoВКЛ)"),
    Element(109, 1, "109н01(QoВН)", kSpT5),
    Element(109, 3, "109н03(QoВМ)", kSpT5),
    Element(109, 4, "109н04(QoНМ)", kSpT5),
    Element(109, 5, "109н05(QoСМ)", kSpT5),
    Element(109, 6, "109н06(QoКР)", kSpT5),
    Element(109, 7, "109н07(QoОТС)", kSpT5),
    Element(109, 8, "109н08(fВН)", kSpT5),
    Element(109, 9, "109н09(fНН)", kSpT5),
    Element(109, 10, "109н10(Кд)", kSpT5),
    Element(109, 11, "109н11(Ки)", kSpT5),
    Element(109, 12, "109н12(ПкзН)"),
    // Differential-pressure sensors 1 to 3: numbers 110 to 112, no element 2.
    Loop(1, 3, 8),
    Plain(109, "{p}", kSpT5, "Датчик перепада давления {n} (1 - основной, 2 и 3 - дополнительные)"),
    Element(109, 0, "{p}н00(dР{n}ВКЛ)", 0, "Признак наличия датчика перепада давления {n} и его выходной сигнал"),
    Element(109, 1, "{p}н01(dР{n}ВН)", kSpT5, "Верхний предел измерений датчика перепада давления {n}"),
    Element(109, 3, "{p}н03(dР{n}ВМ)", kSpT5, "Верхняя граница диапазона датчика перепада давления {n}"),
    Element(109, 4, "{p}н04(dР{n}НМ)", kSpT5, "Нижняя граница диапазона датчика перепада давления {n}"),
    Element(109, 5, "{p}н05(dР{n}СМ)", kSpT5, "Смещение датчика перепада давления {n}"),
    Element(109, 6, "{p}н06(dР{n}КР)", kSpT5, "Константа датчика перепада давления {n}"),
    Element(109, 7, "{p}н07(dР{n}ОТС)", kSpT5, "Отсечка датчика перепада давления {n}"),
    Plain(113, "113", kSpT5),
    Element(113, 0, "113н00(PВКЛ)"),
    Element(113, 1, "113н01(PВН)", kSpT5),
    Element(113, 3, "113н03(PВМ)", kSpT5),
    Element(113, 4, "113н04(PНМ)", kSpT5),
    Element(113, 5, "113н05(PСМ)", kSpT5),
    Element(113, 6, "113н06(PКР)", kSpT5),
    Element(113, 7, "113н07(PСТЛБ)", kSpT5),
    Rows(kSpBusPipe114),
    Element(114, 5, "114н05(TКВ)", kSpT5),
    Element(114, 6, "114н06(TКР)", kSpT5),
    Plain(115, "115", kSpT5),
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusPipe116To119[] = {
    Plain(116, "116", kSpT5),
    Element(116, 0, "116н00(TнВКЛ)"),
    Element(116, 1, "116н01(TнВН)", kSpT5),
    Element(116, 2, "116н02(TнНН)", kSpT5),
    Element(116, 3, "116н03(TнВМ)", kSpT5),
    Element(116, 4, "116н04(TнНМ)", kSpT5),
    Plain(117, "117(dPк)", kSpT5),
    Plain(118, "118(Pк)", kSpT5),
    Plain(119, "119(Tк)", kSpT5),
};

// SPG761, SPG762
inline constexpr TSpBusRow kSpBusPipe107To122[] = {
    Rows(kSpBusPipe107),
    Plain(108, "108(НИГ)", kSpT5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", kSpT5),
    Rows(kSpBusPipe109To115),
    Element(115, 0, "115н00(QВН)", kSpT5),
    Element(115, 1, "115н01(Q1НН/dР1НН/Q1НН)", kSpT5),
    Element(115, 2, "115н02(Q2НН/dР2НН)", kSpT5),
    Element(115, 3, "115н03(Q3НН/dР3НН)", kSpT5),
    Rows(kSpBusPipe116To119),
    Plain(120, "120(Qк)", kSpT5),
    Plain(121, "121(Qoк)", kSpT5),
    Plain(122, "122(Tнк)", kSpT5),
};

// SPG761, SPG761_1: the shares of methane to hydrogen sulphide
inline constexpr TSpBusRow kSpBusPipe125Of761[] = {
    Element(125, 0, "125н00(rCH4)", kSpT5),
    Element(125, 1, "125н01(rC2H6)", kSpT5),
    Element(125, 2, "125н02(rC3H8)", kSpT5),
    Element(125, 3, "125н03(rН-C4H10)", kSpT5),
    Element(125, 4, "125н04(rU-C4H10)", kSpT5),
    Element(125, 5, "125н05(rN2)", kSpT5),
    Element(125, 6, "125н06(rCО2)", kSpT5),
    Element(125, 7, "125н07(rH2S)", kSpT5),
};

// SPG763, SPG763_1
inline constexpr TSpBusRow kSpBusPipe125Of763[] = {
    Element(125, 0, "125н00(Мсм)", kSpT5),
    Element(125, 1, "125н01(rCH4)", kSpT5),
    Element(125, 2, "125н02(rC2H6)", kSpT5),
    Element(125, 3, "125н03(rC3H8)", kSpT5),
    Element(125, 4, "125н04(rИ-C4H10)", kSpT5),
    Element(125, 5, "125н05(rН-C4H10)", kSpT5),
    Element(125, 6, "125н06(rИ-C5H12)", kSpT5),
    Element(125, 7, "125н07(rН-C5H12)", kSpT5),
    Element(125, 8, "125н08(rC6H14)", kSpT5),
    Element(125, 9, "125н09(rC7H16)", kSpT5),
    Element(125, 10, "125н10(rC8H18)", kSpT5),
    Element(125, 11, "125н11(rC9H20)", kSpT5),
    Element(125, 12, "125н12(rC10H22)", kSpT5),
    Element(125, 13, "125н13(rCН3ОН)", kSpT5),
    Element(125, 14, "125н14(rCН3SH)", kSpT5),
    Element(125, 15, "125н15(rCО2)", kSpT5),
    Element(125, 16, "125н16(rN2)", kSpT5),
    Element(125, 17, "125н17(rH2)", kSpT5),
    Element(125, 18, "125н18(rH2O)", kSpT5),
};

// SPG761, SPG762, SPG763
inline constexpr TSpBusRow kSpBusPipe147To149[] = {
    Plain(147, "147"),
    Element(147, 0, "147н00(У1вклRo)"),
    Element(147, 1, "147н01(У1гRo)", kSpT5),
    Element(147, 2, "147н02(У1Ro)", kSpT5),
    Plain(148, "148"),
    Element(148, 0, "148н00(У2вклRo)"),
    Element(148, 1, "148н01(У2гRo)", kSpT5),
    Element(148, 2, "148н02(У2Ro)", kSpT5),
    Plain(149, "149"),
};

// SPT961, SPT961M
inline constexpr TSpBusRow kSpBusPipe149Of961[] = {
    Plain(149, "149"),
    Element(149, 0, "149н00(Ro)", kSpT5),
    Element(149, 1, "149н01(h)", kSpT5),
    Element(149, 2, "149н02(Адиаб)", kSpT5),
    Element(149, 3, "149н03(Nu)", kSpT5),
    Element(149, 4, "149н04(Ps)", kSpT5),
    Element(149, 5, "149н05(E)", kSpT5),
    Element(149, 6, "149н06(A)", kSpT5),
    Element(149, 7, "149н07(Re)", kSpT5),
};

// SPT961M, SPT961_1, SPT961_1M, SPT962
inline constexpr TSpBusRow kSpBusPipe150To160[] = {
    Plain(150, "150(dP)", kSpT5 | kSpRO),
    Plain(151, "151(dP1)", kSpT5 | kSpRO),
    Plain(152, "152(dP2)", kSpT5 | kSpRO),
    Plain(153, "153(dP3)", kSpT5 | kSpRO),
    Plain(154, "154(P)", kSpT5 | kSpRO),
    Plain(155, "155(Pa)", kSpT5 | kSpRO),
    Plain(156, "156(T)", kSpT5 | kSpRO),
    Plain(157, "157(G)", kSpT5 | kSpRO),
    Plain(158, "158(w)", kSpT5 | kSpRO),
    Plain(160, "160(M)", kSpT5 | kSpRO),
};

// SPT961M, SPT961_1
inline constexpr TSpBusRow kSpBusPipe150To181[] = {
    Rows(kSpBusPipe150To160),
    Plain(161, "161(W)", kSpT5 | kSpRO),
    Plain(163, "163(Vo)", kSpT5 | kSpRO),
    Plain(171, "171(Qo/g)", kSpT5 | kSpRO),
    Plain(180, "180(ДТ1)", kSpT5 | kSpRO),
    Plain(181, "181(ДТ2)", kSpT5 | kSpRO),
};

// SPG761, SPG762, SPG763, SPG762_1, SPG761_1, SPG763_1
inline constexpr TSpBusRow kSpBusPipe152To163[] = {
    Plain(152, "152(dP2)", kSpT5 | kSpRO),
    Plain(153, "153(dP3)", kSpT5 | kSpRO),
    Plain(154, "154(P)", kSpT5 | kSpRO),
    Plain(155, "155(Pа)", kSpT5 | kSpRO),
    Plain(156, "156(T)", kSpT5 | kSpRO),
    Plain(157, "157(G)", kSpT5 | kSpRO),
    Plain(158, "158(Qp)", kSpT5 | kSpRO),
    Plain(159, "159(Q)", kSpT5 | kSpRO),
    Plain(160, "160(M)", kSpT5 | kSpRO),
    Plain(162, "162(V)", kSpT5 | kSpRO),
    Plain(163, "163(Vo)", kSpT5 | kSpRO),
};

} // namespace quarn
