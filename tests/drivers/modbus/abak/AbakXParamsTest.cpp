// Parameter bases: parsing (addresses, templates, tags, types, options),
// the folder's versions, loading and the fallback to the built-in base.
#include "drivers/modbus/abak/AbakXParams.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/AppLogCapture.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

class AbakXParamsTest : public ::testing::Test {
protected:
    AbakXParamsTest() { XParamsList().Clear(); }
    ~AbakXParamsTest() override { XParamsList().Clear(); }

    void WriteBase(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFolder() + "/" + name, bytes);
    }

    test::TAppLogCapture Log;
};

TEST_F(AbakXParamsTest, ParametersTakeAddressTagTypeAndOptionsFromTheirGroups)
{
    WriteBase("xparams_45.xml", test::AbakTestBaseXml(45));
    TXParams* base = LoadXParamsVersion(45);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->Version(), 45);
    EXPECT_EQ(base->Count(), 4);
    EXPECT_EQ(base->GetItem(1)->Caption(), "Линия 1") << "windows-1251 text read as such";
    EXPECT_EQ(base->GetItem(4), nullptr);

    struct Case {
        const char* Tag;
        uint16_t Address;
        VARTYPE Type;
        uint16_t Point;
        bool ReadOnly;
        int DataSize;
        const char* Name;
    };
    const Case cases[] = {
        {"X_1", 424, VT_R4, 0, true, 2, "Расход"},    // template "+20" over 401, "++3"
        {"X_2", 424, VT_R4, 0, true, 2, "Расход"},    // the same template for line 2
        {"Y_2", 426, VT_UI2, 0, false, 1, "Режим"},   // "int"
        {"HOUR", 1, VT_UI2, 0, false, 1, "Час"},      // "+1" at base 0
        {"G_FLAG", 101, VT_BOOL, 64, false, 1, "Флаг"}, // bad regsubbase falls back to the group's
        {"G_NAME", 111, VT_BSTR, 4, false, 4, "Имя"},
        {"G_LEVEL", 121, VT_UI4, 0, false, 2, "Уровень"},
        {"G_BARE", 131, VT_EMPTY, 0, false, 1, "Без типа"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tag);
        const TXParam* param = base->GetParam(c.Tag);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->Tag(), c.Tag);
        EXPECT_EQ(param->Address(), c.Address);
        EXPECT_EQ(param->ParamType(), c.Type);
        EXPECT_EQ(param->Point(), c.Point);
        EXPECT_EQ(param->ReadOnly(), c.ReadOnly);
        EXPECT_EQ(param->DataSize(), c.DataSize);
        EXPECT_EQ(param->Name(), c.Name);
        EXPECT_EQ(param->Parent()->IndexOf(param) >= 0, true);
    }
    EXPECT_EQ(base->GetParam("X"), nullptr);
    EXPECT_EQ(base->GetParam("g_flag"), nullptr) << "names are case-sensitive";

    // Options from a template and from the parameter, translated by value.
    const TXParam* flag = base->GetParam("G_FLAG");
    EXPECT_EQ(flag->GetValue(Variant(false)).AsString(), "Выкл");
    EXPECT_EQ(flag->GetValue(Variant(true)).AsString(), "Вкл");
    const TXParam* level = base->GetParam("G_LEVEL");
    EXPECT_EQ(level->GetValue(Variant(uint32_t{1})).AsString(), "Низкий");
    EXPECT_EQ(level->GetValue(Variant(uint32_t{7})).AsInteger(), 7) << "no option: the value itself";

    EXPECT_EQ(LoadXParamsVersion(45), base) << "a loaded version is not read again";
}

// Files that give no usable base are refused with a line, so the built-in
// base is taken instead of an empty one.
TEST_F(AbakXParamsTest, UnusableFilesFailToLoad)
{
    const std::string good = test::AbakTestBaseXml(50);
    std::string badAddress = good;
    badAddress.replace(badAddress.find("<address>5</address>"), 20, "<address>x5</address>");
    std::string badPoint = good;
    badPoint.replace(badPoint.find("<point>64</point>"), 17, "<point>sixty</point>");
    const struct {
        const char* Label;
        std::string Bytes;
    } cases[] = {
        {"not XML", "<root version=\"50\"><device>"},
        {"no device", "<root version=\"50\"><mgroup/></root>"},
        {"no version", "<root><device/></root>"},
        {"version 0", "<root version=\"0\"><device/></root>"},
        {"address not a number", badAddress},
        {"point not a number", badPoint},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        XParamsList().Clear();
        WriteBase("xparams_50.xml", c.Bytes);
        EXPECT_EQ(LoadXParamsVersion(50), nullptr);
        EXPECT_EQ(XParamsList().Count(), 0);
    }
    EXPECT_EQ(Log.Count("Ошибка при загрузке базы параметров ИВК Абак+: "), std::size(cases));
    EXPECT_EQ(LoadXParamsFile(XParamsFolder() + "/xparams_51.xml"), nullptr);
    EXPECT_EQ(Log.Count("Загрузка базы данных параметров ИВК Абак+: " + XParamsFolder() + "/xparams_51.xml"), 0u)
        << "a missing file is not logged";
}

// Files a base can be refused for before or after it is parsed: each is
// read and logged once, never kept, and the next older base is taken.
TEST_F(AbakXParamsTest, RefusedFilesAreTriedOnceAndTheNextOlderBaseServes)
{
    std::vector<int> fifoWriters;
    const struct {
        const char* Label;
        std::function<void(const std::string& path)> Write;
        const char* Reason;
    } cases[] = {
        {"a version above 65535", [](const std::string& path) { test::WriteFile(path, test::AbakTestBaseXml(99999)); },
         "версия базы 99999 вне пределов 1..65535"},
        {"a negative version", [](const std::string& path) { test::WriteFile(path, test::AbakTestBaseXml(-3)); },
         "версия базы -3 вне пределов 1..65535"},
        {"larger than 64 MiB",
         [](const std::string& path) {
             test::WriteFile(path, test::AbakTestBaseXml(50));
             std::filesystem::resize_file(path, kMaxXParamsFileSize + 1); // sparse: nothing is written
         },
         "файл больше 64 МБ"},
        {"64 MiB and a byte, all written",
         [](const std::string& path) {
             std::string bytes = test::AbakTestBaseXml(50);
             bytes.resize(kMaxXParamsFileSize + 1, ' ');
             test::WriteFile(path, bytes);
         },
         "файл больше 64 МБ"},
        // A file that says it is empty and does not end: read up to the bound, not until memory runs out.
        {"a link to a file that never ends",
         [](const std::string& path) { std::filesystem::create_symlink("/proc/self/pagemap", path); },
         "файл больше 64 МБ"},
        {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "не обычный файл"},
        {"a fifo a writer holds open",
         [&fifoWriters](const std::string& path) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(writer, 0);
             fifoWriters.push_back(writer);
             ASSERT_EQ(write(writer, "<root", 5), 5);
         },
         "не обычный файл"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        XParamsList().Clear();
        test::TAppLogCapture log;
        WriteBase("xparams_45.xml", test::AbakTestBaseXml(45));
        std::filesystem::remove(XParamsFolder() + "/xparams_50.xml");
        c.Write(XParamsFolder() + "/xparams_50.xml");
        for (int bind = 0; bind < 4; ++bind) {
            TXParams* base = EnsureXParams();
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(base->Version(), 45);
            EXPECT_EQ(LoadXParamsVersion(50), nullptr);
        }
        EXPECT_EQ(XParamsList().Count(), 1) << "only the base of 45 is kept";
        EXPECT_EQ(log.Count("Загрузка базы данных параметров ИВК Абак+: " + XParamsFolder() + "/xparams_50.xml"), 1u);
        EXPECT_EQ(log.Count("Ошибка при загрузке базы параметров ИВК Абак+: "), 1u);
        EXPECT_EQ(log.Count(c.Reason), 1u);
    }
    for (const int writer : fifoWriters)
        close(writer);
    // A refused file that changes is tried again.
    std::filesystem::remove(XParamsFolder() + "/xparams_50.xml");
    WriteBase("xparams_50.xml", test::AbakTestBaseXml(50));
    ASSERT_NE(LoadXParamsVersion(50), nullptr);
    EXPECT_EQ(NewestXParams()->Version(), 50);
}

// A file whose base names another version than its file name is parsed
// once: its base is found again by the file it came from.
TEST_F(AbakXParamsTest, AFileIsParsedOnceWhateverVersionItHolds)
{
    WriteBase("xparams_47.xml", test::AbakTestBaseXml(46));
    TXParams* first = LoadXParamsVersion(47);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Version(), 46);
    EXPECT_EQ(LoadXParamsVersion(47), first);
    EXPECT_EQ(XParamsList().Count(), 1);
    EXPECT_EQ(Log.Count("Загрузка базы данных параметров ИВК Абак+: "), 1u);
}

TEST_F(AbakXParamsTest, VersionsOfTheFolderNewestFirst)
{
    WriteBase("xparams_42.xml", "");
    WriteBase("xparams_45.xml", "");
    WriteBase("old_7.xml", "");
    WriteBase("notes.xml", "");
    WriteBase("xparams_9.txt", "");
    std::filesystem::create_directories(XParamsFolder() + "/dir_99.xml");
    XParamsList().GetBasesList(XParamsFolder());
    ASSERT_EQ(XParamsList().VersCount(), 3);
    EXPECT_EQ(XParamsList().GetVersion(0), 45);
    EXPECT_EQ(XParamsList().GetVersion(1), 42);
    EXPECT_EQ(XParamsList().GetVersion(2), 7);
    EXPECT_EQ(XParamsList().GetVersion(3), 0);
    // Version 7 is read from its pattern name, which does not exist.
    EXPECT_EQ(LoadXParamsVersion(7), nullptr);
}

TEST_F(AbakXParamsTest, AnEmptyFolderGetsTheBuiltInBaseOnce)
{
    ASSERT_FALSE(std::filesystem::exists(XParamsFolder()));
    TXParams* base = EnsureXParams();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->Version(), kBuiltinXParamsVersion);
    EXPECT_EQ(test::ReadFile(XParamsFileName(42)), kBuiltinXParams) << "stored byte for byte";
    EXPECT_EQ(Log.Count("Cоздание директории - \"" + XParamsFolder() + "\""), 1u);
    EXPECT_EQ(Log.Count("Проверка наличия файла xparams"), 1u);
    ASSERT_EQ(XParamsList().VersCount(), 1);

    // A newer base in the folder wins after a rescan; an existing file of 42 is never rewritten.
    XParamsList().Clear();
    WriteBase("xparams_42.xml", test::AbakTestBaseXml(42));
    WriteBase("xparams_45.xml", test::AbakTestBaseXml(45));
    TXParams* newest = EnsureXParams();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->Version(), 45);

    // A broken newest base leaves the newest one that loads (here the file of 42).
    XParamsList().Clear();
    WriteBase("xparams_45.xml", "<root version=\"45\"/>");
    TXParams* fallback = EnsureXParams();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->Version(), 42);
    EXPECT_NE(fallback->GetParam("HOUR"), nullptr) << "the existing file of 42 was kept";
}

TEST_F(AbakXParamsTest, TheBasesFolderIsSharedLikeTheDataFolderItIsIn)
{
    // The service's data folder: its group may write in it and what is made there.
    const std::string data = std::filesystem::path(XParamsFolder()).parent_path().string();
    ASSERT_EQ(chmod(data.c_str(), 02770), 0);
    test::ScopedUmask umask(022);
    ASSERT_NE(EnsureXParams(), nullptr);
    EXPECT_EQ(test::FileMode(XParamsFolder()), 02770);
}

} // namespace
} // namespace quarn
