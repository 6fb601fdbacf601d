#pragma once
// A small parameter base as a controller would carry it (windows-1251), for
// the tests of the bases, the device and the program: clock registers 1..6
// and the contract hour at 7, a measuring line template shared by two lines,
// a flag with options, a text and a float.
#include "platform/TextEncoding.h"

#include <string>

namespace quarn::test {

inline std::string AbakTestBaseXml(int version)
{
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<root version=\"" + std::to_string(version) + "\">\n"
        "<device caption=\"Абак\">\n"
        " <linetype>\n"
        "  <msubgroup caption=\"Параметры линии\" regsubbase=\"+20\">\n"
        "   <param tag=\"X\" readonly=\"\"><pName>Расход</pName><address>++3</address><type>float</type></param>\n"
        "   <param tag=\"Y\"><pName>Режим</pName><address>5</address><type>int</type></param>\n"
        "  </msubgroup>\n"
        " </linetype>\n"
        " <onoff><options><option caption=\"Выкл\" value=\"0\"/><option caption=\"Вкл\" value=\"1\"/></options></onoff>\n"
        " <mgroup caption=\"Часы\" regbase=\"0\">\n"
        "  <msubgroup caption=\"Время\">\n"
        "   <param tag=\"HOUR\"><pName>Час</pName><address>+1</address><type>int</type></param>\n"
        "   <param tag=\"MINUTE\"><pName>Минута</pName><address>2</address><type>int</type></param>\n"
        "   <param tag=\"SECOND\"><pName>Секунда</pName><address>3</address><type>int</type></param>\n"
        "   <param tag=\"DAY\"><pName>День</pName><address>4</address><type>int</type></param>\n"
        "   <param tag=\"MONTH\"><pName>Месяц</pName><address>5</address><type>int</type></param>\n"
        "   <param tag=\"YEAR\"><pName>Год</pName><address>6</address><type>int</type></param>\n"
        "   <param tag=\"CONTRACTHOUR\"><pName>Контрактный час</pName><address>7</address><type>int</type></param>\n"
        "  </msubgroup>\n"
        " </mgroup>\n"
        " <mgroup caption=\"Линия 1\" regbase=\"401\" objnum=\"1\" typebase=\"linetype\"/>\n"
        " <mgroup caption=\"Линия 2\" regbase=\"401\" objnum=\"2\" typebase=\"linetype\"/>\n"
        " <mgroup caption=\"Общие\" regbase=\"100\" tagprefx=\"G_\">\n"
        "  <msubgroup caption=\"Разное\" regsubbase=\"oops\">\n"
        "   <param tag=\"FLAG\" optypebase=\"onoff\"><pName>Флаг</pName><address>1</address><type>bmask</type>"
        "<point>64</point></param>\n"
        "   <param tag=\"NAME\"><pName>Имя</pName><address>11</address><type>string</type><point>4</point></param>\n"
        "   <param tag=\"LEVEL\"><pName>Уровень</pName><address>21</address><type>ulong</type>"
        "<options><option caption=\"Низкий\" value=\"1\"/></options></param>\n"
        "   <param tag=\"BARE\"><pName>Без типа</pName><address>31</address></param>\n"
        "  </msubgroup>\n"
        " </mgroup>\n"
        "</device>\n"
        "</root>\n";
    SetAnsiCodePage(1251); // the default; the bytes must be windows-1251 whatever a test set
    return Utf8ToAnsi(utf8);
}

} // namespace quarn::test
