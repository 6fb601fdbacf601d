// The parameters of the СПТ 961 heat flow computer of modifications 1М and 2М
// and of the СПТ 962, which has the same rows less a few and with a few
// renamed.
#include "drivers/spbus/SpBusCatalogueRows.h"
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// Used by both models' main tables, which differ from number 340 on. For n = 4 the loop gives 310
// + 4 = 314, and {n} also goes into the text, as in 314н01(У4г).
constexpr TSpBusRow kMain300To314[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    // Set points 1 to 4: numbers 311 to 314.
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-й уставки по измеряемым параметрам по магистрали"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5),
    Element(310, 2, "{p}н02(У{n})"),
};

// Number 99 has element 1 twice, the second named as element 02.
constexpr TSpBusRow kSystem054To099[] = {
    Plain(54, "054", RO),
    Element(54, 0, "054н00(Сост)"),
    Element(54, 1, "054н01(Пр)"),
    Element(54, 2, "054н02(ВыхК)", T3),
    Element(54, 3, "054н03(ВхК)", T3),
    Element(54, 4, "054н04(Зщ1)"),
    Element(54, 5, "054н05(Зщ0)"),
    Element(54, 6, "054н06(ККС)"),
    Rows(kSpBusSystem055To067),
    Plain(94, "094(НСт)", T5 | RO),
    Elements(94, 0, 98, "094нн{i2}", "Список сообщений прибора о текущих НС, элемент {i}", RO),
    Plain(99, "099", RO),
    Element(99, 0, "099н00(Тип)", RO),
    Element(99, 1, "099н01(ЗН)", RO),
    Element(99, 1, "099н02(ИМ)", RO),
};

// Starts at 8 and stops at 50 because the models differ on both sides of that range: below it in
// the GSM command lists, above it in number 51. The loop starts at 0, so its base is itself a row:
// 49 + 0 = 49 and 49 + 1 = 50. The elements take their number from {p3}, giving 049нн00 and
// 050нн00, while the name of the list is fixed text.
constexpr TSpBusRow kSystem008To050[] = {
    Plain(8, "008(Устр)"),
    Plain(9, "009(ВрмН)"),
    Plain(10, "010(ВрмК)"),
    Plain(11, "011(Нквит)", T3),
    Rows(kSpBusSystem012To022),
    Element(22, 2, "022н02(Чсут)"),
    Rows(kSpBusSystem022To029),
    Plain(30, "030"),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qМ)"),
    Element(30, 2, "030н02(qW)"),
    Plain(31, "031"),
    Element(31, 0, "031н00(Труб)"),
    Element(31, 1, "031н01(Потр)"),
    Rows(kSpBusSystem035To038),
    Element(38, 0, "038н00(Ка)", T3),
    Elements(38, 1, 8, "038н{i2}(Адр{i})", "Адрес адаптера {i}", T3),
    Rows(kSpBusSystem040To048),
    // Lists 49 and 50 both named as СкД of 49.
    Loop(0, 1, 2),
    Plain(49, "049(СкД)", 0, "Список параметров СкД"),
    Elements(49, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
};

// Begins after 126, which one of the two models has and the other has not. The rows from 161 on
// are written out after a shared run that ends earlier than the kSpBusPipe150To181 run of the
// other СПТ 961 catalogues.
constexpr TSpBusRow kPipe131To181[] = {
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
    Rows(kSpBusPipe150To160),
    Plain(161, "161(Ws)", T5 | RO),
    Plain(163, "163(Vo)", T5 | RO),
    Plain(171, "171(Qo/g)", T5 | RO),
    Plain(180, "180(ДТ1)", T5 | RO),
    Plain(181, "181(ДТ2)", T5 | RO),
};

// Number 51 is written here and not in the common run because the 962 keeps another list under it.
// {p3} works outside a loop too and then stands for the row's own number, so the first element is
// 051нн00.
constexpr TSpBusRow kSystemRowsOf961_1M[] = {
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
    Plain(5, "005(IGSM)", 0, "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS"),
    Elements(5, 0, 15, "005н{i2}", "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS {i}"),
    Plain(6, "006(Рид)"),
    Plain(7, "007(SGSM)", 0, "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS"),
    Elements(7, 0, 15, "007н{i2}",
             "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS {i}"),
    Rows(kSystem008To050),
    Plain(51, "049(СкД)", 0, "Список параметров СкД"),
    Elements(51, 0, 98, "{p3}нн{i2}", "Список параметров СкД, элемент {i}"),
    Rows(kSystem054To099),
};

// Takes the 340 to 361 run whole, so rows added to that run show up in this model but not in the
// 962.
constexpr TSpBusRow kMainRowsOf961_1M[] = {
    Rows(kMain300To314),
    Rows(kSpBusMain340To361),
};

// Number 126 goes between the two common runs to keep the numbers in order; its elements have T3
// where the number itself has T5.
constexpr TSpBusRow kPipeRowsOf961_1M[] = {
    Rows(kSpBusPipe100To125),
    Plain(126, "126", T5),
    Element(126, 0, "126н00(НзД1)", T3),
    Element(126, 1, "126н01(НзД2)", T3),
    Rows(kPipe131To181),
};

// Compared with the 961 1М this adds number 1, leaves out the command lists 5 and 7 together with
// 6, and uses 51 for the mailing list СпР.
constexpr TSpBusRow kSystemRowsOf962[] = {
    Plain(1, "001(ЗащБД)"),
    Plain(3, "003(Спцфк)"),
    Plain(4, "004(Спцфк2)"),
    Rows(kSystem008To050),
    Plain(51, "051(СпР)", 0, "Список рассылки"),
    Elements(51, 0, 98, "{p3}нн{i2}", "Список рассылки, элемент {i}"),
    Rows(kSystem054To099),
};

// The five rows are written out in place of kSpBusMain340To361, so a change to that shared run has
// to be weighed for this model by hand.
constexpr TSpBusRow kMainRowsOf962[] = {
    Rows(kMain300To314),
    Plain(340, "340(dT)", T5 | RO),
    Plain(350, "350(G)", T5 | RO),
    Plain(351, "351(w)", T5 | RO),
    Plain(360, "360(M)", T5 | RO),
    Plain(361, "361(W)", T5 | RO),
};

// The same two common runs as in the 961 1М, without number 126 between them.
constexpr TSpBusRow kPipeRowsOf962[] = {
    Rows(kSpBusPipe100To125),
    Rows(kPipe131To181),
};

// Shared by both models below; a change for one of them alone needs a list of its own.
constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Дополнительные каналы", spAdd, 16},
    {"Магистраль", spMain, 6},
    {"Трубопровод", spPipe, 12},
};

} // namespace

// Built on the first call and kept for the life of the program. The sections are static as well
// and are declared first, so they are ready when the catalogue is initialised from them.
const TSpBusCatalogue& SPT961_1MCatalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf961_1M},
        {spAdd, kSpBusAdditionalChannels},
        {spMain, kMainRowsOf961_1M},
        {spPipe, kPipeRowsOf961_1M},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

// Differs from the catalogue above in the system, main and pipe tables; the channel kinds and
// additional-channel rows are the same.
const TSpBusCatalogue& SPT962Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRowsOf962},
        {spAdd, kSpBusAdditionalChannels},
        {spMain, kMainRowsOf962},
        {spPipe, kPipeRowsOf962},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
