// The parameters of the СПТ 961 flow computer, modifications 1 and 2.
#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusCatalogueRows.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;
constexpr uint8_t T3 = kSpT3;
constexpr uint8_t RO = kSpRO;

// The serial number row has number -2, so code that handles row numbers must keep them signed. The
// name of element 2 of number 22 depends on the model, which is why it stands between two shared
// runs.
constexpr TSpBusRow kSystemRows[] = {
    Plain(-2, "0-2 serial", RO, "Заводской номер прибора"),
    Rows(kSpBusSystem003To010Gsm),
    Plain(11, "011(Nквит)", T3),
    Rows(kSpBusSystem012To022),
    Element(22, 2, "022н02(Чсут)"),
    Rows(kSpBusSystem022To029),
    Plain(30, "030", T3),
    Element(30, 0, "030н00(ЕдИзм)"),
    Element(30, 1, "030н01(qM)"),
    Element(30, 2, "030н02(qW)"),
    Plain(31, "031", T3),
    Element(31, 0, "031н00(Труб)"),
    Element(31, 1, "031н01(Потр)"),
    Rows(kSpBusSystem035To036),
    Rows(kSpBusSystem037To054),
    Rows(kSpBusSystem055To067),
    Rows(kSpBusSystem094To099),
};

// The loop repeats four rows for each n: n = 3 gives 310 + 3 = 313, with elements from
// 313н00(У3вкл) to 313н02(У3).
constexpr TSpBusRow kMainRows[] = {
    Plain(300, "300(Потр)"),
    Plain(301, "301(Схема)"),
    // Set points 1 to 4: numbers 311 to 314.
    Loop(1, 4, 4),
    Plain(310, "{p}", 0, "Описание {n}-й уставки по измеряемым параметрам по магистрали"),
    Element(310, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(310, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки "),
    Element(310, 2, "{p}н02(У{n})", 0, "Значение уставки"),
    Rows(kSpBusMain340To361),
};

// The set points stand between the two shared runs to keep the numbers rising: 130 + 1 = 131 up to
// 130 + 10 = 140, then 150.
constexpr TSpBusRow kPipeRows[] = {
    Rows(kSpBusPipe100To125),
    // Set points 1 to 10: numbers 131 to 140.
    Loop(1, 10, 4),
    Plain(130, "{p}", T5, "Описание {n}-й уставки по измеряемым параметрам по трубопроводу"),
    Element(130, 0, "{p}н00(У{n}вкл)", 0, "Признак назначения {n}-й уставки и номер контролируемого параметра"),
    Element(130, 1, "{p}н01(У{n}г)", T5, "Значение ширины зоны гистерезиса для уставки"),
    Element(130, 2, "{p}н01(У{n})", T5, "Значение ширины зоны гистерезиса для уставки"),
    Rows(kSpBusPipe150To181),
};

constexpr TSpBusChannelKind kChannels[] = {
    {"Системный канал", spSystem, 0},
    {"Дополнительный канал", spAdd, 16},
    {"Магистраль", spMain, 6},
    {"Трубопровод", spPipe, 12},
};

} // namespace

// SharedDictionary builds the device's dictionary from this catalogue. It is set up once, on the
// first call, and stays valid until the program ends.
const TSpBusCatalogue& SPT961_1Catalogue()
{
    static const TSpBusSection sections[] = {
        {spSystem, kSystemRows},
        {spAdd, kSpBusAdditionalChannels},
        {spMain, kMainRows},
        {spPipe, kPipeRows},
    };
    static const TSpBusCatalogue catalogue{kChannels, sections};
    return catalogue;
}

} // namespace quarn
