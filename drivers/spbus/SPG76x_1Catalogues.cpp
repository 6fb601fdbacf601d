// The parameters of the СПГ 761, 762 and 763 gas flow computers, modifications
// 1 and 2. The three share most rows: each run they share is written once,
// here or with the other models' runs, and each model names it where it falls.
#include "drivers/spbus/SpBusCatalogueRows.h"
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

// Flag bits of a row, joined with | as in T5 | RO. The description is the argument after the
// flags, so a row that has a description but no flags must pass 0 first; a row that stops at its
// name needs neither.
constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// Shared by elements 1 to 3 of number 115 in kPipe107To125. The two literals are joined at compile
// time, so the space that ends the first one is what keeps "(основному)" and "датчику" apart.
constexpr const char* kLowerLimit =
    "Нижний предел номинального диапазона измерений, соответствующий датчику  расхода или первому (основному) "
    "датчику перепада давления";

// Kept once so that element 10 of number 149 is described alike in the pipe tables of all three
// models, whatever name each table gives it.
constexpr const char* kSaturatedVapour = "Давление водяного пара на линии насыщения";

// Set points 1 to 4 (311 to 314): filed under the main line although the
// consumer rows add them, so the consumer list never shows them.
constexpr TSpBusRow kConsumerSetPoints[] = {
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-й уставки по вычисляемым параметрам по потребителю"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки "),
    Element(310, 2, "{p}н02(У{n})", 0, "Значение уставки"),
};

// Tail of the system section in all three models, so a change here reaches each of them. Element 2
// of number 22 stands between two shared runs because its name depends on the model: Чпрв here,
// Чсут in the СПТ 961 tables. Runs nest: this one is spliced into a model's table by Rows and
// splices further runs itself.
constexpr TSpBusRow kSystem012To099[] = {
    Rows(kSpBusSystem012To022),
    Element(22, 2, "022н02(Чпрв)"),
    Rows(kSpBusSystem022To029),
    Plain(30, "030", T3),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qM)"),
    Element(30, 2, "030н02(qV)"),
    Element(30, 3, "030н03(qVр)"),
    Plain(31, "031", T3),
    Element(31, 0, "031н00(Труб)"),
    Element(31, 1, "031н01(Потр)"),
    Rows(kSpBusSystem037To054),
    Plain(55, "055(Nквит)", T3 | RO),
    Plain(60, "060(Дата)", RO),
    Plain(61, "061(Время)", RO),
    Plain(63, "063(Tнвс)", T5 | RO),
    Plain(64, "064(Pб)", T5 | RO),
    Rows(kSpBusSystem094To099),
};

// Ends with the bare row of number 125 on purpose: the gas components differ by model, so each
// pipe table has to name its own elements of 125 directly after this run. A row added after 125
// here would come between the number and its elements.
constexpr TSpBusRow kPipe107To125[] = {
    Plain(107, "107"),
    Element(107, 0, "107н00(RoK)", T5),
    Element(107, 1, "107н00(RoВКЛ)", 0, "Признак наличия датчика и его выходной сигнал"),
    Plain(108, "108(НИГ)", T5),
    Elements(108, 0, 27, "108н{i2}", "Градуировочная характеристика датчика расхода типа Gilflo, элемент {i}", T5),
    Rows(kSpBusPipeConstants109To115),
    Element(115, 1, "115н01(Огр1)", T5, kLowerLimit),
    Element(115, 2, "115н01(Огр3)", T5, kLowerLimit),
    Element(115, 3, "115н01(Огр3)", T5, kLowerLimit),
    Plain(120, "120(Qк)", T5),
    Rows(kSpBusPipe122To124),
    Plain(125, "125", T5),
};

// Like the run before it, this stops inside a number: element 0 of 149 is common, and the models
// go on from element 1. The last argument of Loop counts the rows it repeats, here the number and
// its three elements, so it must grow with them. The number is the base plus {n}: for n = 10, 130
// + 10 gives 140, and element 0 is named 140н00(У10вкл).
constexpr TSpBusRow kPipe126To149[] = {
    Plain(126, "126", T3),
    Element(126, 1, "126н00(НзД1)", T3, "Назначение архивов АД1"),
    Element(126, 2, "126н01(НзД2)", T3, "Назначение архивов АД2"),
    // Set points 1 to 10: numbers 131 to 140.
    Loop(1, 10, 4),
    Plain(130, "{p}", T5, "Описание {n}-й уставки по измеряемым параметрам по трубопроводу"),
    Element(130, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(130, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки"),
    Element(130, 2, "{p}н01(У{n})", T5, "Значение ширины зоны гистерезиса для уставки"),
    Plain(149, "149"),
    Element(149, 0, "149н00(Re)", T5),
};

// Number 11 is written out because the models differ in its names, flags or descriptions. {i} is
// the plain element number and {i2} the same with two digits, so element 1 becomes 011н01(Нзв1)
// and element 2 becomes 011н02(Нзв2).
constexpr TSpBusRow kSystemRowsOf762_1[] = {
    Rows(kSpBusSystem003To010Gsm),
    Plain(11, "011(Nквит)", T3),
    Element(11, 0, "011н00(Nквит)"),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка"),
    Rows(kSystem012To099),
};

// Under wraps the set-point run alone, so the rows before and after it stay with the consumer. No
// section below is keyed spMain: Under is what puts 311 to 314 on that line. This is the shortest
// of the three consumer tables, and its own rows all occur in the other two with the same names
// and flags.
constexpr TSpBusRow kConsumerRowsOf762_1[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Under(spMain, Rows(kConsumerSetPoints)),
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// Elements 0 to 7 of number 125 are written out here, where the other two models splice a shared
// run, and they follow kPipe107To125 at once because that run ends with their number. In the same
// way elements 1 to 13 of 149 carry on from element 0 at the end of kPipe126To149. There is no 106
// and no 166 in this table.
constexpr TSpBusRow kPipeRowsOf762_1[] = {
    Rows(kSpBusPipe100To103),
    Plain(105, "105"),
    Element(105, 0, "105н00(ФК)", T5),
    Element(105, 1, "105н01(fВКЛ)", T5),
    Rows(kPipe107To125),
    Element(125, 0, "125н00(rCH4)", T5),
    Element(125, 1, "125н01(rH2)", T5),
    Element(125, 2, "125н02(rCО2)", T5),
    Element(125, 3, "125н03(rCnHn)", T5),
    Element(125, 4, "125н04(rО2)", T5),
    Element(125, 5, "125н05(rN2)", T5),
    Element(125, 6, "125н06(rCО2)", T5),
    Element(125, 7, "125н07(Roс)", T5),
    Rows(kPipe126To149),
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
    Plain(150, "150(dP)", T5 | RO),
    Plain(151, "151(dP1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Фи)", T5 | RO),
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1/Рд1/dРд1)", T5 | RO),
    Plain(181, "181(Тд2/Рд2/dРд2)", T5 | RO),
};

// Differs from the 762 table in number 11 alone: the number has no name in brackets, and the
// heading lines have a longer description.
constexpr TSpBusRow kSystemRowsOf761_1[] = {
    Rows(kSpBusSystem003To010Gsm),
    Plain(11, "011", T3),
    Element(11, 0, "011н00(Nквит)"),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка печатаемой квитанции"),
    Rows(kSystem012To099),
};

// Numbers 302 and 305 stand here and not in a common run because a number is not tied to one
// parameter across models: 302 is Qл here, НзнА in the 763, and not in the 762 table at all.
constexpr TSpBusRow kConsumerRowsOf761_1[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(Qл)", T5),
    Plain(305, "305(Vс)", T5),
    Under(spMain, Rows(kConsumerSetPoints)),
    Plain(348, "348(Q)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// Number 106 with its two elements and number 166 belong together by name, hк and hВКЛ with hги;
// the 763 uses the same numbers for muк, muВКЛ and mu. Element 8 of 125 is added by hand after the
// shared run and must stay ahead of kPipe126To149 to remain with its number. Elements of 149 end
// at 12 here, at 13 in the other two models.
constexpr TSpBusRow kPipeRowsOf761_1[] = {
    Rows(kSpBusPipe100To103),
    Plain(105, "105"),
    Element(105, 0, "105н00(ФК)", T5),
    Element(105, 1, "105н01(fВКЛ)", T5),
    Plain(106, "106"),
    Element(106, 0, "106н00(hк)"),
    Element(106, 1, "106н01(hВКЛ)", T5),
    Rows(kPipe107To125),
    Rows(kSpBusPipe125Of761),
    Element(125, 8, "125н08(Roс)", T5),
    Rows(kPipe126To149),
    Element(149, 1, "149н01(Ro)", T5),
    Element(149, 2, "149н02(Roс)", T5),
    Element(149, 3, "149н03(Roвс)", T5),
    Element(149, 4, "149н04(Roв)", T5),
    Element(149, 5, "149н05(Фр)", T5),
    Element(149, 6, "149н06(hг)", T5),
    Element(149, 7, "149н07(Адиаб)", T5),
    Element(149, 8, "149н08(mu)", T5),
    Element(149, 9, "149н09(K)", T5),
    // Element 10 shows number 1149 in its name.
    Element(149, 10, "1149н10(Ps)", T5, kSaturatedVapour),
    Element(149, 11, "149н11(E)", T5),
    Element(149, 12, "149н12(Ар)", T5),
    Plain(150, "150(dP)", T5 | RO),
    Plain(151, "151(dP1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Фи)", T5 | RO),
    Plain(166, "166(hги)", T5 | RO),
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1)", T5 | RO),
    Plain(181, "181(Тд2)", T5 | RO),
};

// Numbers 3 to 10 are written out here in place of the kSpBusSystem003To010Gsm run that the 761
// and 762 use, so a change to that run does not reach this model. In the command lists element 3
// of number 5 is named 005н03, and its description ends in a plain 3. Element 0 of 11 carries T3
// here, unlike in the other two models.
constexpr TSpBusRow kSystemRowsOf763_1[] = {
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
    Plain(5, "005"),
    Elements(5, 0, 15, "005н{i2}", "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS {i}"),
    Plain(6, "006(Рид)"),
    Plain(7, "007(SGSM)"),
    Elements(7, 0, 15, "007н{i2}",
             "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS {i}"),
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
    Plain(11, "011(Nквит)", T3),
    Element(11, 0, "011н00(Nквит)", T3),
    Elements(11, 1, 2, "011н{i2}(Нзв{i})", "{i}-я строка заголовка печатаемой квитанции"),
    Rows(kSystem012To099),
};

// Number 349 is found in this consumer table and in neither of the other two, and 302 has a name
// of its own, so both stay out of any common run.
constexpr TSpBusRow kConsumerRowsOf763_1[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    Plain(302, "302(НзнА)", T5),
    Under(spMain, Rows(kConsumerSetPoints)),
    Plain(348, "348(Q)", T5 | RO),
    Plain(349, "349(Qр)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(358, "358(V)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
};

// Elements 1 to 4 of 149 have the same numbers as in the 761 and 762 but other names, such as Rон
// for Ro, which is why kPipe126To149 stops at element 0. The components of 125 come whole from the
// shared run, with nothing added after it.
constexpr TSpBusRow kPipeRowsOf763_1[] = {
    Rows(kSpBusPipe100To103),
    Plain(105, "105"),
    Element(105, 0, "105н00(ФК)", T5),
    Element(105, 1, "105н01(fВКЛ)", T5),
    Plain(106, "106"),
    Element(106, 0, "106н00(muк)"),
    Element(106, 1, "106н01(muВКЛ)", T5),
    Rows(kPipe107To125),
    Rows(kSpBusPipe125Of763),
    Rows(kPipe126To149),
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
    Plain(150, "150(dP)", T5 | RO),
    Plain(151, "151(dP1)", T5 | RO),
    Rows(kSpBusPipe152To163),
    Plain(165, "165(Фи)", T5 | RO),
    Plain(166, "166(mu)", T5 | RO),
    Plain(167, "167(Roи)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(Тд1)", T5 | RO),
    Plain(181, "181(Тд2)", T5 | RO),
};

// One list serves all three models, so a changed name or number here changes each of them. Every
// line named here has a section of rows under the same key in each catalogue below.
constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Дополнительный канал", spAdd, 16},
    {"Потребитель", spConsumer, 6},
    {"Трубопровод", spPipe, 12},
};

} // namespace

// Both statics are set up on the first call, which C++ makes safe for concurrent callers, and live
// until the program ends, so the reference can be kept. The sections come first because the
// catalogue is initialised from them.
const TSpBusCatalogue& SPG762_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf762_1},
        {spAdd, kSpBusAdditionalChannels},
        {spConsumer, kConsumerRowsOf762_1},
        {spPipe, kPipeRowsOf762_1},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

// The same build as for the 762; the additional-channel rows and the channel kinds are shared, and
// the other three sections are this model's own.
const TSpBusCatalogue& SPG761_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf761_1},
        {spAdd, kSpBusAdditionalChannels},
        {spConsumer, kConsumerRowsOf761_1},
        {spPipe, kPipeRowsOf761_1},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

// Takes its three own tables by the 763 names: the tables have the same type, so a mix-up between
// models would compile without a word.
const TSpBusCatalogue& SPG763_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf763_1},
        {spAdd, kSpBusAdditionalChannels},
        {spConsumer, kConsumerRowsOf763_1},
        {spPipe, kPipeRowsOf763_1},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
