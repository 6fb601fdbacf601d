/*
 * Tests how settings.xml is read into the settings of the process and written back. Most tests
 * follow one path: write a file by hand, call LoadAppSettings, look at the values and the
 * warnings, then call SaveAppSettings and read the file again as XML. The settings, the ANSI code
 * page, the cipher key, the command line and the pending warnings outlive a test, so the fixture
 * resets them before and after each one. Tests that load several files in a loop call ResetStore
 * themselves between cases. The switches of the command line are tested here too, since one of
 * them overrides a setting.
 */
#include "foundation/AppSettingsStore.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/Crypter.h"
#include "foundation/HexText.h"
#include "foundation/Xml.h"
#include "platform/TextEncoding.h"
#include "tests/foundation/LogTestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

// Every setting back at its default, no command line, no warnings left.
void ResetStore()
{
    // The settings are copied back one by one from an untouched object. A setting added to
    // TAppSettings has to be added here as well, or its value would leak from one test into the
    // next.
    static const TAppSettings defaults;
    TAppSettings& s = AppSettings();
    s.enablelogs = defaults.enablelogs.load();
    s.maxlogsize = defaults.maxlogsize.load();
    s.diskquota = defaults.diskquota.load();
    s.savepoll = defaults.savepoll.load();
    s.savemqtt = defaults.savemqtt.load();
    s.hideapp = defaults.hideapp.load();
    s.updateperiod = defaults.updateperiod.load();
    s.checkupdate = defaults.checkupdate.load();
    s.zerovalues = defaults.zerovalues.load();
    s.failaction = defaults.failaction.load();
    s.senderrors = defaults.senderrors.load();
    s.disablewriteinfo = defaults.disablewriteinfo.load();
    s.enablechannelswitch = defaults.enablechannelswitch.load();
    s.enableswitchdevicepoll = defaults.enableswitchdevicepoll.load();
    s.ansicodepage = defaults.ansicodepage.load();
    s.snmpreadcommunity.set(defaults.snmpreadcommunity.get());
    s.snmpwritecommunity.set(defaults.snmpwritecommunity.get());
    s.abakftpuser.set(defaults.abakftpuser.get());
    s.abakftppassword.set(defaults.abakftppassword.get());
    s.set_lastconfig("");
    SetAnsiCodePage(kDefaultAnsiCodePage);
    SetCipherKey(DefaultCipherKey());
    SetCommandLine(std::vector<std::string>{});
    // Has to follow SetCommandLine: it takes the switch from the arguments in force, which are now
    // none.
    ReadConfigSwitch();
    SetStartedByCOM(false);
    // Called for its effect: taking the warnings empties the list, so a test counts only those of
    // its own load.
    TakeSettingsWarnings();
}

class AppSettingsStoreTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    AppSettingsStoreTest() { ResetStore(); }
    ~AppSettingsStoreTest() override
    {
        // Logging ends first, so that the settings do not change under a running log.
        DoneLogs();
        ResetStore();
    }

    // Cuts five characters, the length of "/logs", off the logs folder, so the file lies beside
    // that folder: "/x/logs" gives "/x/settings.xml".
    std::string SettingsPath() const { return LogsDir().substr(0, LogsDir().size() - 5) + "/settings.xml"; }
    // The elements go in unescaped, so they must be well-formed XML unless the test wants a
    // damaged file.
    void WriteSettings(const std::string& elements) const
    {
        test::WriteFile(SettingsPath(), "<?xml version=\"1.0\"?>\n<root>" + elements + "</root>\n");
    }
    // The text of every child element of the saved root, in file order.
    std::vector<std::pair<std::string, std::string>> SavedElements() const
    {
        TXmlDocument doc;
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one. After a failure the list is built from whatever the document
        // holds.
        EXPECT_TRUE(LoadXMLFromFile(doc, SettingsPath()));
        std::vector<std::pair<std::string, std::string>> elements;
        for (const TXmlNode& node : doc.child("root").children())
            elements.emplace_back(node.name(), node.child_value());
        return elements;
    }
    // Gives the first element of that name. "<missing>" tells an element that is not there from an
    // empty one, whose text is "".
    std::string Saved(const std::string& name) const
    {
        for (const auto& [element, text] : SavedElements())
            if (element == name)
                return text;
        return "<missing>";
    }
};

} // namespace

TEST_F(AppSettingsStoreTest, WithoutAFileEveryDefaultHoldsAndTheFirstSaveWritesThemAll)
{
    LoadAppSettings();
    EXPECT_TRUE(TakeSettingsWarnings().empty());
    const TAppSettings& s = AppSettings();
    EXPECT_TRUE(s.enablelogs);
    EXPECT_EQ(s.maxlogsize, 1);
    EXPECT_EQ(s.diskquota, 100);
    EXPECT_EQ(s.updateperiod, 500);
    EXPECT_TRUE(s.checkupdate);
    EXPECT_TRUE(s.senderrors);
    EXPECT_EQ(s.failaction, 0);
    EXPECT_EQ(s.lastconfig(), "");

    ASSERT_TRUE(SaveAppSettings());
    // The order counts as well as the text. The code page, the cipher key, the SNMP communities
    // and the FTP login are not in the list: a save does not add them to a file that lacks them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lastconfig", ""},          {"enablelogs", "-1"},       {"maxlogsize", "1"},
        {"diskquota", "100"},        {"savepoll", "0"},          {"savemqtt", "0"},
        {"hideapp", "0"},            {"updateperiod", "500"},    {"checkupdate", "-1"},
        {"zerovalues", "0"},         {"failaction", "0"},        {"senderrors", "-1"},
        {"disablewriteinfo", "0"},   {"enablechannelswitch", "0"}, {"enableswitchdevicepoll", "0"},
    };
    EXPECT_EQ(SavedElements(), expected);
}

TEST_F(AppSettingsStoreTest, BooleansAreReadInEveryFormAndWrittenAsMinusOneAndZero)
{
    // Numbers other than 0 read as true, so "7" is saved as "-1": a save may change the form of a
    // value but not its meaning.
    struct TCase {
        const char* Text;
        bool Value;
    } cases[] = {{"True", true}, {"true", true}, {"1", true}, {"-1", true}, {" -1 ", true}, {"7", true},
                 {"False", false}, {"FALSE", false}, {"0", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        ResetStore();
        // hideapp is false by default and checkupdate is true. Whichever value a case gives, one
        // of the two has to change, so a load that ignored the elements would fail.
        WriteSettings(std::string("<hideapp>") + c.Text + "</hideapp><checkupdate>" + c.Text + "</checkupdate>");
        LoadAppSettings();
        EXPECT_TRUE(TakeSettingsWarnings().empty());
        EXPECT_EQ(AppSettings().hideapp, c.Value);
        EXPECT_EQ(AppSettings().checkupdate, c.Value);
        ASSERT_TRUE(SaveAppSettings());
        EXPECT_EQ(Saved("hideapp"), c.Value ? "-1" : "0");
    }
}

TEST_F(AppSettingsStoreTest, AnUnreadableElementIsSkippedAndTheRestIsStillRead)
{
    WriteSettings("<enablelogs>0</enablelogs><maxlogsize>5</maxlogsize><updateperiod>abc</updateperiod>"
                  "<checkupdate>yes</checkupdate><zerovalues>-1</zerovalues><failaction>2</failaction>"
                  "<diskquota>99999999999</diskquota><enableswitchdevicepoll>1</enableswitchdevicepoll>");
    // 700 is not the default of 500, so the check below tells keeping the present value from
    // falling back to the default.
    AppSettings().updateperiod = 700; // a skipped element keeps what there was
    LoadAppSettings();
    const TAppSettings& s = AppSettings();
    EXPECT_FALSE(s.enablelogs);
    EXPECT_EQ(s.maxlogsize, 5);
    EXPECT_EQ(s.updateperiod, 700);
    // This is the default left in place, not a reading of "yes", which is among the three warnings
    // below.
    EXPECT_TRUE(s.checkupdate);
    EXPECT_TRUE(s.zerovalues);
    EXPECT_EQ(s.failaction, 2);
    EXPECT_EQ(s.diskquota, 100); // beyond the 32-bit reading
    EXPECT_TRUE(s.enableswitchdevicepoll);
    const std::vector<std::string> warnings = TakeSettingsWarnings();
    // The warnings do not follow the order of the file: diskquota is the last but one element
    // there, yet its warning comes first.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Настройка \"diskquota\" пропущена: не удалось прочитать значение \"99999999999\"");
    EXPECT_EQ(warnings[1], "Настройка \"updateperiod\" пропущена: не удалось прочитать значение \"abc\"");
    EXPECT_EQ(warnings[2], "Настройка \"checkupdate\" пропущена: не удалось прочитать значение \"yes\"");
}

TEST_F(AppSettingsStoreTest, OutOfRangeValuesFallBackToTheirDefaults)
{
    // The lowest value accepted is 1 for updateperiod and 0 for the other three. "$10" is read as
    // hexadecimal, which gives 16 without a warning.
    struct TCase {
        const char* Element;
        const char* Text;
        int64_t Value;
        bool Warned;
    } cases[] = {
        {"updateperiod", "0", 500, true},   {"updateperiod", "-20", 500, true}, {"updateperiod", "1", 1, false},
        {"failaction", "7", 0, true},       {"failaction", "-1", 0, true},      {"failaction", "256", 0, true},
        {"failaction", "2", 2, false},      {"maxlogsize", "-5", 1, true},      {"maxlogsize", "0", 0, false},
        {"diskquota", "0", 0, false},       {"diskquota", "-1", 100, true},     {"maxlogsize", "$10", 16, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Element) + "=" + c.Text);
        ResetStore();
        WriteSettings(std::string("<") + c.Element + ">" + c.Text + "</" + c.Element + ">");
        LoadAppSettings();
        const TAppSettings& s = AppSettings();
        // The last branch takes every name not listed before it, so a case for another element
        // needs a branch of its own or it would be compared with diskquota.
        const int64_t value = std::string(c.Element) == "updateperiod" ? s.updateperiod.load()
                              : std::string(c.Element) == "failaction" ? s.failaction.load()
                              : std::string(c.Element) == "maxlogsize" ? s.maxlogsize.load()
                                                                       : s.diskquota.load();
        EXPECT_EQ(value, c.Value);
        // For failaction the value alone proves little: 256 cut to eight bits would be 0, which is
        // also the default. Only the warning shows that it was refused.
        const std::vector<std::string> warnings = TakeSettingsWarnings();
        EXPECT_EQ(warnings.size(), c.Warned ? 1u : 0u);
        if (c.Warned && !warnings.empty()) {
            EXPECT_NE(warnings[0].find("вне допустимого диапазона"), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(AppSettingsStoreTest, ADamagedFileKeepsTheDefaultsAndIsReplacedByTheNextSave)
{
    // The line tells why, in words, and where the parser stopped.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"not xml at all", "в файле нет ни одного элемента, смещение 14"},
        {"<root><updateperiod>10", "файл обрывается, смещение 21"},
        {"<root><a></b><updateperiod>10</updateperiod></root>",
         "закрывающий тег не соответствует открывающему, смещение 11"},
        {"<settings><hideapp>1</hideapp></settings>", "нет элемента \"root\""},
        {std::string("\0\xff\xfe<", 4), "в файле нет ни одного элемента, смещение 4"},
    };
    // Offsets count bytes from the start. "not xml at all" is 14 bytes long, so 14 is its end; in
    // the third file 11 is the letter b, after 6 bytes of <root>, 3 of <a> and the "</". The last
    // text is built with its length of 4 because it begins with a zero byte, where a plain literal
    // would end.
    for (const auto& [bytes, reason] : files) {
        SCOPED_TRACE(bytes);
        ResetStore();
        test::WriteFile(SettingsPath(), bytes);
        LoadAppSettings();
        EXPECT_EQ(AppSettings().updateperiod, 500);
        EXPECT_FALSE(AppSettings().hideapp);
        const std::vector<std::string> warnings = TakeSettingsWarnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Файл настроек " + SettingsPath() + " не прочитан (" + reason +
                                   "): взяты настройки по умолчанию");
        AppSettings().hideapp = true;
        ASSERT_TRUE(SaveAppSettings());
        EXPECT_EQ(Saved("hideapp"), "-1");
        // Two of the files hold an updateperiod of 10. Saving 500 shows that nothing of a damaged
        // file is carried over, not even what stands before the damage.
        EXPECT_EQ(Saved("updateperiod"), "500");
    }
}

TEST_F(AppSettingsStoreTest, ASettingsFileThatIsNoRegularFileOrTooLongIsRefusedAndReplacedByTheNextSave)
{
    int writer = -1; // holds the fifo's other end open for its case
    const struct {
        const char* Label;
        std::function<void(const std::string& path)> Make;
        std::string Reason;
    } cases[] = {
        {"a fifo a writer holds open",
         [&](const std::string& path) {
             // An ASSERT that fails in here leaves only this function; the loop below goes on with
             // the case.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             // On Linux, opening a fifo for reading and writing succeeds with no reader present,
             // where opening it only for writing with O_NONBLOCK would fail. While this end is
             // open, a blocking reader would get "<root>" and then wait forever instead of
             // reaching an end.
             writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(writer, 0);
             ASSERT_EQ(write(writer, "<root>", 6), 6);
         },
         "не обычный файл"},
        {"a link to a file that never ends",
         [](const std::string& path) { std::filesystem::create_symlink("/proc/self/pagemap", path); },
         "файл больше 1 МБ"},
        {"a settings file of more than 1 MiB",
         [](const std::string& path) {
             // The spaces alone are 1048576 bytes, so the tags push the file over the limit. It is
             // well-formed otherwise, so only its length can be the reason, and its hideapp must
             // not be applied.
             test::WriteFile(path, "<root><hideapp>-1</hideapp>" + std::string(1 << 20, ' ') + "</root>");
         },
         "файл больше 1 МБ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        ResetStore();
        // The case before has left a saved file here, and neither mkfifo nor create_symlink
        // replaces an existing path.
        std::filesystem::remove(SettingsPath());
        c.Make(SettingsPath());
        LoadAppSettings();
        EXPECT_FALSE(AppSettings().hideapp);
        EXPECT_EQ(TakeSettingsWarnings(), std::vector<std::string>{"Файл настроек " + SettingsPath() + " не прочитан (" +
                                                                    c.Reason + "): взяты настройки по умолчанию"});
        AppSettings().hideapp = true;
        ASSERT_TRUE(SaveAppSettings());
        // Reading the path again shows that the fifo or the link itself gave way to a regular file
        // and was not written through.
        EXPECT_EQ(Saved("hideapp"), "-1");
        if (writer >= 0)
            close(writer);
        // Without this the next case would close the same number again, and by then it could
        // belong to another open file.
        writer = -1;
    }
}

TEST_F(AppSettingsStoreTest, ElementsTheStoreDoesNotKnowStayAndTheFileIsReplacedWhole)
{
    WriteSettings("<vendor>ООО Кварн</vendor><updateperiod>250</updateperiod>"
                  "<nested><a>1</a></nested>");
    LoadAppSettings();
    AppSettings().updateperiod = 1000;
    ASSERT_TRUE(SaveAppSettings());
    EXPECT_EQ(Saved("vendor"), "ООО Кварн");
    EXPECT_EQ(Saved("updateperiod"), "1000");
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromFile(doc, SettingsPath()));
    EXPECT_STREQ(doc.child("root").child("nested").child("a").child_value(), "1");
    // Written through a temporary file: nothing else is left in the folder.
    const std::string folder = std::filesystem::path(SettingsPath()).parent_path().string();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "settings.xml") << entry.path();
}

TEST_F(AppSettingsStoreTest, ASaveThatCannotBeWrittenSaysSo)
{
    // A folder in the way stops the save even when the tests run as root, which taking away write
    // permission would not.
    std::filesystem::create_directories(SettingsPath()); // a folder where the file should be
    EXPECT_FALSE(SaveAppSettings());
}

TEST_F(AppSettingsStoreTest, TheConfigSwitchReplacesLastConfigForTheWholeRun)
{
    WriteSettings("<lastconfig>/data/old.cfx</lastconfig>");
    SetCommandLine({"-Embedding", "-CONFIG:/data/new.cfx"});
    LoadAppSettings();
    EXPECT_TRUE(ConfigSwitchGiven());
    EXPECT_EQ(AppSettings().lastconfig(), "/data/new.cfx");
    ASSERT_TRUE(SaveAppSettings());
    // The switch holds for the run only: the save writes back the value that the file had, not the
    // one in force.
    EXPECT_EQ(Saved("lastconfig"), "/data/old.cfx");

    // Clears the command line but leaves the file, so the next load behaves like a later start
    // without the switch.
    ResetStore();
    LoadAppSettings();
    EXPECT_EQ(AppSettings().lastconfig(), "/data/old.cfx");
    AppSettings().set_lastconfig("/data/other.cfx");
    ASSERT_TRUE(SaveAppSettings());
    EXPECT_EQ(Saved("lastconfig"), "/data/other.cfx");
}

TEST_F(AppSettingsStoreTest, TheConfigSwitchIsAnArgumentBeginningWithDashConfig)
{
    // The value is what follows "-config" in any letter case, less one colon if there is one:
    // "-Config::x.cfx" gives ":x.cfx". A switch without a value still counts as given.
    struct TCase {
        std::vector<std::string> Args;
        bool Given;
        std::string Value;
    } cases[] = {
        {{"-CONFIG:/data/plant.cfx"}, true, "/data/plant.cfx"},
        {{"-config/data/plant.cfx"}, true, "/data/plant.cfx"},
        {{"-Config::x.cfx"}, true, ":x.cfx"},
        {{"-CONFIG"}, true, ""},
        {{"-CONFIG", "/data/plant.cfx"}, true, ""},           // the next argument is not its value
        {{"-config:a.cfx", "-config:b.cfx"}, true, "a.cfx"}, // the first counts
        {{"/CONFIG:/data/plant.cfx"}, false, ""},            // "/" is no switch prefix here
        {{"/config/plant.cfx"}, false, ""},                  // an absolute path is never a switch
        {{"-conf"}, false, ""},
        {{}, false, ""},
    };
    for (const TCase& c : cases) {
        SetCommandLine(c.Args);
        ReadConfigSwitch();
        EXPECT_EQ(ConfigSwitchGiven(), c.Given) << ::testing::PrintToString(c.Args);
        EXPECT_EQ(ConfigSwitchValue(), c.Value) << ::testing::PrintToString(c.Args);
    }
}

TEST_F(AppSettingsStoreTest, EveryArgumentIsLoggedAndEmbeddingMarksAStartByCOM)
{
    InitLogs();
    SetCommandLine({"-Embedding", "/embedding", "-CONFIG:/data/plant.cfx"});
    ParseCommandLine();
    EXPECT_TRUE(StartedByCOM());
    // Cleared by hand so that the next check rests on the next parse alone.
    SetStartedByCOM(false);
    SetCommandLine({"-EMBEDDING"});
    ParseCommandLine();
    EXPECT_TRUE(StartedByCOM());
    SetStartedByCOM(false);
    SetCommandLine({"/embedding", "-embeddings"});
    ParseCommandLine();
    EXPECT_FALSE(StartedByCOM());
    DoneLogs();

    std::vector<std::string> texts;
    // 13 is the length of ";APPLICATION;", so what remains is the text of the line.
    for (const std::string& line : AllLines())
        texts.push_back(line.substr(line.find(";APPLICATION;") + 13));
    // The line about the COM start comes right after the argument that caused it. "/embedding" and
    // "-embeddings" are logged like other arguments but cause no such line.
    const std::vector<std::string> expected = {"-Embedding", "Запуск через COM интерфейс", "/embedding",
                                               "-CONFIG:/data/plant.cfx", "-EMBEDDING", "Запуск через COM интерфейс",
                                               "/embedding", "-embeddings"};
    EXPECT_EQ(texts, expected);
}

TEST_F(AppSettingsStoreTest, TheImplementationsSettingsAreAppliedWhenRead)
{
    // The bytes run 1, 8, 15 and so on, and the cast keeps the low eight bits: byte 37 is 37 * 7 +
    // 1 = 260, stored as 4.
    TCipherKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteSettings("<ansicodepage>866</ansicodepage><cipherkey>" + BytesToHex(key.data(), 64) +
                  "</cipherkey><snmpreadcommunity>site-read</snmpreadcommunity>"
                  "<abakftpuser>abakuser1234567</abakftpuser><abakftppassword>0A1B2C</abakftppassword>");
    LoadAppSettings();
    EXPECT_TRUE(TakeSettingsWarnings().empty());
    EXPECT_EQ(AppSettings().abakftpuser.get(), "abakuser1234567");
    EXPECT_EQ(AppSettings().abakftppassword.get(), "0A1B2C");
    EXPECT_EQ(AppSettings().snmpreadcommunity.get(), "site-read");
    // This one is not in the file, so it keeps its default although the other community was read.
    EXPECT_EQ(AppSettings().snmpwritecommunity.get(), "glacier");
    // The load does more than fill AppSettings: it also puts the code page and the cipher key into
    // force for the process.
    EXPECT_EQ(AnsiCodePage(), 866);
    EXPECT_EQ(AppSettings().ansicodepage, 866);
    EXPECT_EQ(CipherKey(), key);
    // Never written back: the key stays as the administrator wrote it.
    ASSERT_TRUE(SaveAppSettings());
    EXPECT_EQ(Saved("cipherkey"), BytesToHex(key.data(), 64));

    ResetStore();
    // 65001 is the number of UTF-8, which is refused as the ANSI code page, and three bytes are
    // too short for a key. Both stay as ResetStore set them.
    WriteSettings("<ansicodepage>65001</ansicodepage><cipherkey>00 11 22</cipherkey>");
    LoadAppSettings();
    EXPECT_EQ(AnsiCodePage(), kDefaultAnsiCodePage);
    EXPECT_EQ(CipherKey(), DefaultCipherKey());
    const std::vector<std::string> warnings = TakeSettingsWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Настройка \"ansicodepage\" пропущена: недопустимое значение");
    EXPECT_EQ(warnings[1], "Настройка \"cipherkey\" пропущена: недопустимое значение"); // no key text in the log
}

TEST(CommandLine, ASwitchIsAWholeArgumentAfterADashInAnyCase)
{
    // One dash is taken off and the rest must equal the whole name: "--install" leaves "-install",
    // and "-INSTALLED" is two letters too long.
    struct TCase {
        const char* Argument;
        bool IsSwitch;
    } cases[] = {{"-INSTALL", true}, {"-install", true}, {"-Install", true}, {"/INSTALL", false},
                 {"--install", false}, {"-INSTALLED", false}, {"INSTALL", false}, {"-", false}};
    for (const TCase& c : cases)
        EXPECT_EQ(IsCmdLineSwitch(c.Argument, "INSTALL"), c.IsSwitch) << c.Argument;

    const char* argv[] = {"/usr/bin/Quarnhost", "-RegServer", "/UNREGSERVER"};
    // The first entry is the program's own path and is not kept, so three entries give two
    // arguments.
    SetCommandLine(3, argv);
    EXPECT_EQ(CommandLineArgs(), (std::vector<std::string>{"-RegServer", "/UNREGSERVER"}));
    EXPECT_TRUE(FindCmdLineSwitch("REGSERVER"));
    EXPECT_FALSE(FindCmdLineSwitch("UNREGSERVER"));
    // This test has no fixture to reset the command line, which would otherwise stay for the tests
    // after it.
    SetCommandLine(std::vector<std::string>{});
}

} // namespace quarn
