/*
 * Runs TConfiguration through loading, saving and CSV import and export, and checks what a user or
 * an operator would see of it: the error message, the log lines, the progress window and the error
 * boxes. A shared fixture replaces the progress window and the box with recorders that append to
 * vectors, and reads the log back as plain texts. Files are written into a temporary folder, so
 * each test can compare the state of the configuration with the traces the work left. The
 * recorders and the COM flag are installed through free functions, not held by the configuration,
 * so the fixture and the tests put them back when done.
 */
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "foundation/CsvText.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "foundation/ErrorBoxes.h"
#include "foundation/Progress.h"
#include "foundation/Xml.h"
#include "platform/MainThreadQueue.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/NestedXml.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <algorithm>

namespace quarn {

namespace {

// Three tag elements in all: two inside a tags element and one directly under its device. The
// progress test expects "max 3" for this text.
const char* kFrame = "<root><channels/><mqttbrokers/><groups/><devices>"
                     "<device type=\"simulation\" name=\"A\"><tags><tag/><tag/></tags></device>"
                     "<device type=\"simulation\" name=\"B\"><tag/></device></devices></root>";

// Writes the calls it gets into a vector owned by the fixture, so the record outlives the window.
// Positions and event processing are left out: the expected lists then depend on the phases of the
// work and not on how many steps it reports.
class TStatusView : public IProgressView {
public:
    explicit TStatusView(std::vector<std::string>& log) : FLog(log) {}
    void ShowView() override { FLog.push_back("show"); }
    void SetStatusText(const std::string& text) override { FLog.push_back(text); }
    void SetMaximum(uint32_t maximum) override { FLog.push_back("max " + std::to_string(maximum)); }
    void SetPosition(uint32_t) override {}
    void ProcessEvents() override {}
    void CloseView() override { FLog.push_back("close"); }

private:
    std::vector<std::string>& FLog;
};

// The constructor installs the recorders before InitLogs and before a test body runs. Members are
// built in declaration order, so the environment overrides are in place before FConfig is
// constructed and are destroyed after it.
class ConfigurationTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    ConfigurationTest()
        : FDisplay("QT_QPA_PLATFORM", "offscreen"), FInvocation("INVOCATION_ID", ""), FNotify("NOTIFY_SOCKET", "")
    {
        CreateMainThreadQueue();
        SetStartedByCOM(false);
        SetProgressViewFactory([this] { return std::make_unique<TStatusView>(FProgress); });
        // Stands in for the message box, which would otherwise wait for a user. It also checks the
        // thread: a box has to be shown from the main thread, whichever thread did the work.
        SetErrorBoxView([this](const std::string& caption, const std::string& text) {
            EXPECT_TRUE(MainThreadQueue().IsMainThread());
            FBoxes.push_back(caption + ": " + text);
        });
        InitLogs();
    }
    // Both callbacks captured this, so they are removed here while the members they write to still
    // exist.
    ~ConfigurationTest() override
    {
        SetErrorBoxView(nullptr);
        SetProgressViewFactory(nullptr);
        DoneLogs();
    }

    // Closes the log to read its lines, then opens it again so that the test can go on logging.
    // The 13 is the length of ";APPLICATION;": 11 letters and two semicolons, so what remains is
    // the message alone. Each line is expected to hold that marker. Lines of earlier work may be
    // in the result too, which is why callers compare its tail or count matches.
    std::vector<std::string> Texts()
    {
        DoneLogs();
        std::vector<std::string> texts;
        for (const std::string& line : AllLines())
            texts.push_back(line.substr(line.find(";APPLICATION;") + 13));
        InitLogs();
        return texts;
    }

    test::ScopedEnv FDisplay;
    test::ScopedEnv FInvocation;
    test::ScopedEnv FNotify;
    test::TempDir FFiles;
    // Grows over the whole test; a test that checks several pieces of work clears it between them.
    std::vector<std::string> FProgress;
    std::vector<std::string> FBoxes;
    TConfiguration FConfig;
};

} // namespace

// An empty path is a request for an empty configuration, not a failure: unlike a missing file it
// leaves neither log lines nor a progress window.
TEST_F(ConfigurationTest, AnEmptyPathLeavesAnEmptyConfigurationWithoutAWord)
{
    FConfig.LoadConfig("");
    EXPECT_EQ(FConfig.ConfigPath(), "");
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(FProgress.empty());
}

TEST_F(ConfigurationTest, AMissingFileIsLoggedAndLeavesNoPath)
{
    const std::string path = FFiles.File("missing.cfx");
    FConfig.LoadConfig(path);
    EXPECT_EQ(FConfig.ConfigPath(), "");
    // The whole log is compared, so a missing file must not go on to the deciphering attempt that
    // an unreadable one gets.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Загрузка конфигурации из файла: " + path,
                                                 "Файл \"" + path + "\" не существует"}));
}

TEST_F(ConfigurationTest, AFileThatIsNoConfigurationIsTriedPlainThenEncipheredAndLeftEmpty)
{
    // Why the plain reading failed is told once both forms have failed.
    const struct {
        // The cases go from bytes that are no XML, through broken XML, to well-formed XML without
        // a needed element. The offsets count bytes from zero: "<root><channels>" takes 16, "</"
        // two more, so the wrong closing name starts at 18. The text that breaks off has 41 bytes,
        // and 40 is its last one.
        std::string Bytes;
        std::string Reason;
    } cases[] = {
        {"garbage", "файл не является документом XML и слишком короткий для зашифрованной конфигурации"},
        {std::string(200, '\x7f'),
         "файл не является документом XML и не расшифрован: сохранён с другим ключом (cipherkey) или повреждён"},
        {"<root><channels></devices></root>", "закрывающий тег не соответствует открывающему, смещение 18"},
        {"<root><channels><channel name=\"a\" host=\"1", "файл обрывается, смещение 40"},
        {"<settings/>", "в файле нет элемента \"root\""},
        {"<root><channels/></root>", "в файле нет элемента \"groups\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        const std::string path = FFiles.File("bad.cfx");
        test::WriteFile(path, c.Bytes);
        FConfig.LoadConfig(path);
        EXPECT_EQ(FConfig.ConfigPath(), "");
        EXPECT_TRUE(FConfig.ErrorMessage().starts_with("Не удалось открыть конфигурацию. Ошибка: "))
            << FConfig.ErrorMessage();
        const std::vector<std::string> texts = Texts();
        // The log holds the earlier cases as well, so only the last five lines belong to this
        // load: the plain attempt, the guess that the file is enciphered, the deciphering, the
        // reason, and the final message.
        ASSERT_GE(texts.size(), 5u);
        const std::vector<std::string> last(texts.end() - 5, texts.end());
        EXPECT_EQ(last, (std::vector<std::string>{"Загрузка конфигурации из файла: " + path,
                                                  "Не удалось открыть конфигурацию, возможно это зашифрованный файл?",
                                                  "Расшифровка файла: " + path,
                                                  "Ошибка чтения файла конфигурации: " + c.Reason,
                                                  FConfig.ErrorMessage()}));
        // The box tells the user the reason the log has.
        ASSERT_FALSE(FBoxes.empty());
        EXPECT_EQ(FBoxes.back(), "Quarn сервер: " + FConfig.ErrorMessage() + "\nПричина: " + c.Reason);
    }
    // An enciphered configuration cut short says so.
    test::WriteFile(FFiles.File("good.cfx"), kFrame);
    // A good load comes first so that there is a configuration to save; SetCrypted then makes the
    // save write the enciphered form.
    FConfig.LoadConfig(FFiles.File("good.cfx"));
    FConfig.SetCrypted(true);
    const std::string path = FFiles.File("crypted.cfx");
    FConfig.SaveConfig(path);
    const std::string whole = test::ReadFile(path);
    // Two thirds of the file are kept, rounded down: 100 bytes would become 66. The start stays
    // intact, so the file is recognised as enciphered and the message can tell a cut from a wrong
    // key.
    test::WriteFile(path, whole.substr(0, whole.size() * 2 / 3));
    FConfig.LoadConfig(path);
    ASSERT_FALSE(FBoxes.empty());
    // Only the start is matched, because the amount deciphered follows and depends on the size of
    // the file.
    EXPECT_NE(FBoxes.back().find("\nПричина: зашифрованный файл обрывается (расшифровано "), std::string::npos)
        << FBoxes.back();
}

// What the windows refuse does not reach the item space from a file: names
// with "." are renamed (siblings keep their names, no two items meet in one
// ID), an unknown tag type is read as a word; each is logged once, with
// the device and the tag as the file names them.
TEST_F(ConfigurationTest, NamesWithAPointAreRenamedAndUnknownTypesLoggedOnceWithTheDevice)
{
    const std::string path = FFiles.File("dotted.cfx");
    // The names are chosen to collide once "." becomes "_". "Цех.1" would become "Цех_1", which
    // its sibling already has, so it gets "Копия Цех_1". "Sim.1", "G.1" and "a.b" meet siblings in
    // the same way, while "d.e" finds "d_e" free and takes it without a prefix.
    test::WriteFile(path,
                    "<root><channels/><groups><group name=\"Цех.1\" parent=\"\"/><group name=\"Цех_1\" parent=\"\"/>"
                    "</groups><devices>"
                    "<device type=\"simulation\" name=\"Sim.1\" owner=\"Цех.1\"><groups><group name=\"G.1\" parent=\"\"/>"
                    "<group name=\"Sub\" parent=\"G.1\"/><group name=\"G_1\" parent=\"\"/></groups><tags>"
                    "<tag name=\"a.b\" type=\"999\" group=\"G.1\"/><tag name=\"a_b\" type=\"5\" group=\"G.1\"/>"
                    "<tag name=\"c\" type=\"5\" group=\"G.1.Sub\"/><tag name=\"d.e\" type=\"5\" group=\"G_1\"/>"
                    "</tags></device>"
                    "<device type=\"simulation\" name=\"Sim_1\" owner=\"Цех.1\"/>"
                    "</devices></root>");
    FConfig.LoadConfig(path);
    ASSERT_EQ(FConfig.ErrorMessage(), "");
    // The file has two devices; the built-in one comes first at index 0, so the file's are at 1
    // and 2.
    ASSERT_EQ(FConfig.Devices().Count(), 3);
    const TDevice& sim = *FConfig.Devices().GetDevice(1);
    EXPECT_EQ(sim.FullName(), "Копия Цех_1.Копия Sim_1");
    EXPECT_EQ(FConfig.Devices().GetDevice(2)->FullName(), "Копия Цех_1.Sim_1");
    std::vector<std::string> items;
    for (int i = 0; i < sim.Tags().Count(); ++i)
        items.emplace_back(sim.Tags().GetItem(i)->FullName());
    // Tag c names its group by a path, "G.1.Sub", whose first part is renamed. It must still end
    // up in Sub under the new name, and the tags of G_1 must not move to the renamed group.
    EXPECT_EQ(items, (std::vector<std::string>{"Копия Цех_1.Копия Sim_1.Копия G_1.Копия a_b",
                                               "Копия Цех_1.Копия Sim_1.Копия G_1.a_b",
                                               "Копия Цех_1.Копия Sim_1.Копия G_1.Sub.c",
                                               "Копия Цех_1.Копия Sim_1.G_1.d_e"}));
    // Type 999 is unknown and is read as VT_UI2, whose number 18 is the one the log line gives.
    EXPECT_EQ(sim.Tags().GetItem(0)->vType(), VT_UI2);
    // The stored group names find their groups again after the renames.
    EXPECT_NE(FConfig.GroupsList().FindGroupByFullName("Копия Цех_1"), -1);
    EXPECT_NE(sim.Groups().FindGroupByFullName("Копия G_1.Sub"), -1);

    const std::vector<std::string> texts = Texts();
    const auto count = [&texts](const std::string& text) {
        return std::count(texts.begin(), texts.end(), text);
    };
    const std::string why = ": имя не может содержать \".\"";
    // This line has the names as the file spells them, so the type is reported before the
    // renaming. The lines below show the order of the renames: the group of devices, then the
    // device, whose line already has "Копия Цех_1", then the device's groups, then its tags, whose
    // lines already have "Копия G_1". Changing that order changes these texts.
    EXPECT_EQ(count("Устройство \"Цех.1.Sim.1\": тег \"G.1.a.b\": неизвестный тип 999, взят тип 18"), 1);
    EXPECT_EQ(count("Группа устройств \"Цех.1\" переименована в \"Копия Цех_1\"" + why), 1);
    EXPECT_EQ(count("Устройство \"Копия Цех_1.Sim.1\" переименовано в \"Копия Sim_1\"" + why), 1);
    EXPECT_EQ(count("Устройство \"Копия Цех_1.Копия Sim_1\": группа \"G.1\" переименована в \"Копия G_1\"" + why), 1);
    EXPECT_EQ(count("Устройство \"Копия Цех_1.Копия Sim_1\": тег \"Копия G_1.a.b\" переименован в \"Копия a_b\"" + why), 1);
    EXPECT_EQ(count("Устройство \"Копия Цех_1.Копия Sim_1\": тег \"G_1.d.e\" переименован в \"d_e\"" + why), 1);
    // The searched stem fits all three endings used in the messages. Five is one group of devices,
    // one device, one group inside it and two tags.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& line) { return line.find("переименован") != std::string::npos; }),
              5)
        << "a name without a point keeps it";
}

// A file decides how deep its elements nest; the loader takes no stack per level.
TEST_F(ConfigurationTest, AHundredThousandNestedElementsLoadWithoutExhaustingTheStack)
{
    // Deep enough that a loader or saver calling itself once per level would be expected to run
    // out of stack.
    constexpr int kDepth = 100000;
    // Used twice: under a device of a known kind, whose loader reads it, and under an unknown
    // kind, which is kept as XML. Both paths have to cope with the depth.
    const std::string nested = test::NestedElements(kDepth);
    const std::string path = FFiles.File("deep.cfx");
    test::WriteFile(path, "<root><channels/><groups/><devices><device type=\"simulation\" name=\"Deep\">" + nested +
                              "</device><device type=\"nosuchkind\">" + nested + "</device></devices></root>");
    FConfig.LoadConfig(path);
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    EXPECT_EQ(FConfig.Devices().Count(), 2); // "_System" and the simulation device
    EXPECT_NE(std::find(FProgress.begin(), FProgress.end(), "max 2"), FProgress.end());
    // The element of the unknown kind is kept whole and written back.
    const std::string saved = FFiles.File("saved.cfx");
    FConfig.SaveConfig(saved);
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    TXmlDocument back;
    ASSERT_TRUE(LoadXMLFromFile(back, saved));
    // The loaded file held the nest twice but one nest comes back: the simulation device is
    // written from what it understood, and only the unknown element carries its children over.
    EXPECT_EQ(CountDescendantElements(back.document_element(), "a"), static_cast<size_t>(kDepth));
}

TEST_F(ConfigurationTest, APlainOrEncipheredFileLoadsUnderAProgressWindow)
{
    const std::string plain = FFiles.File("plain.cfx");
    test::WriteFile(plain, kFrame);
    FConfig.LoadConfig(plain);
    EXPECT_EQ(FConfig.ConfigPath(), plain);
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    EXPECT_FALSE(FConfig.Crypted());
    // The window gets two phases: initialisation with a maximum of 0, while the amount of work is
    // not known, then reading with the real maximum, here 3. "close" has to be last.
    EXPECT_EQ(FProgress, (std::vector<std::string>{"show", "Чтение конфигурации: инициализация. Пожалуйста подождите...",
                                                   "max 0", "Чтение конфигурации", "max 3", "close"}));

    // Built and enciphered directly, not through SaveConfig, so the reading of the password and
    // blocked attributes is checked without relying on the writer.
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, kFrame));
    doc.child("root").append_attribute("password") = "secret";
    doc.child("root").append_attribute("blocked") = "-1";
    const std::string enciphered = FFiles.File("enciphered.cfx");
    SaveEncryptedXML(doc, enciphered);
    // The same object loaded a plain file just before, so Crypted has to change from false to true
    // with the file.
    FConfig.LoadConfig(enciphered);
    EXPECT_EQ(FConfig.ConfigPath(), enciphered);
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    EXPECT_TRUE(FConfig.Crypted());
    EXPECT_TRUE(FConfig.Locked());
    EXPECT_TRUE(FConfig.ConfigProtected());
    EXPECT_EQ(FConfig.Password(), "secret");
    const std::vector<std::string> texts = Texts();
    // The failed plain attempt is logged even when deciphering succeeds; the last four lines are
    // those of this second load.
    const std::vector<std::string> last(texts.end() - 4, texts.end());
    EXPECT_EQ(last, (std::vector<std::string>{"Загрузка конфигурации из файла: " + enciphered,
                                              "Не удалось открыть конфигурацию, возможно это зашифрованный файл?",
                                              "Расшифровка файла: " + enciphered, "Конфигурация загружена"}));
}

TEST_F(ConfigurationTest, AStartByCOMShowsNoProgressWindow)
{
    // Overrides the false set by the fixture's constructor. It is put back right after the load,
    // since the flag lives outside the fixture.
    SetStartedByCOM(true);
    const std::string plain = FFiles.File("plain.cfx");
    test::WriteFile(plain, kFrame);
    FConfig.LoadConfig(plain);
    SetStartedByCOM(false);
    EXPECT_EQ(FConfig.ConfigPath(), plain);
    EXPECT_TRUE(FProgress.empty());
}

} // namespace quarn

namespace quarn {

TEST_F(ConfigurationTest, SaveAndCSVWorkRunUnderTheProgressWindowAndHandBackTheirErrors)
{
    // Starts from an empty configuration. It shows no progress window, so the list checked after
    // the save holds the save's own entries.
    FConfig.LoadConfig("");
    auto sim = MakeDevice<TSimulationDevice>();
    sim->SetName("Sim");
    // The device takes the group through Groups().Add, and the two tags then point to that same
    // object; the export and import below work with this link by the group's name.
    auto* group = new TGroup;
    group->SetName("G");
    sim->Groups().Add(group);
    for (const char* name : {"A", "B"}) {
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetGroup(group);
        sim->AddTag(tag);
    }
    // Taken before release hands the device over to FConfig, which owns it from then on; the
    // reference is used for the rest of the test.
    TSimulationDevice& device = *sim;
    FConfig.Devices().Add(sim.release());
    FConfig.UpdateTagsNames();

    FConfig.SaveConfig(FFiles.File("saved.cfx"));
    EXPECT_EQ(FConfig.ErrorMessage(), "");
    // The maximum is the number of tags, A and B.
    EXPECT_EQ(FProgress, (std::vector<std::string>{"show", "Сохранение конфигурации", "max 2", "close"}));

    FProgress.clear();
    FConfig.ExportToCSV(device, FFiles.File("sim.csv"));
    EXPECT_EQ(FProgress,
              (std::vector<std::string>{"show", "Экспорт настроек устройства с CSV файл.", "max 2", "close"}));
    // Row C has "x" where a numeric type belongs, row D has a 3. The import ends as Incomplete,
    // not Refused, with a single tag: the old A and B are gone and one of the two rows was taken.
    test::WriteFile(FFiles.File("bad.csv"), "groups\r\nname;parent\r\nG;\r\ntags\r\nname;type;group\r\nC;x;G\r\nD;3;G\r\n");
    FProgress.clear();
    EXPECT_EQ(FConfig.ImportFromCSV(device, FFiles.File("bad.csv")), TCsvImportResult::Incomplete);
    EXPECT_EQ(FProgress.back(), "close");
    EXPECT_EQ(device.Tags().Count(), 1);
    EXPECT_EQ(FConfig.ImportFromCSV(device, FFiles.File("missing.csv")), TCsvImportResult::Refused);
    // A refused import leaves the device as it was, so the one tag from the incomplete import is
    // still there.
    EXPECT_EQ(device.Tags().Count(), 1);
    // Reads back the file exported above, before the device was changed, so the two tags return.
    EXPECT_EQ(FConfig.ImportFromCSV(device, FFiles.File("sim.csv")), TCsvImportResult::Imported);
    EXPECT_EQ(device.Tags().Count(), 2);
}

} // namespace quarn

namespace quarn {

// Runs each piece of work under each way of starting the program. A failure has to add one log
// line every time, while the box depends on how the program was started.
TEST_F(ConfigurationTest, ErrorsReachABoxOnlyWhereSomeoneCanSeeItAndAlwaysTheLog)
{
    // This device stays owned by the test and is never added to FConfig, so the loads below, which
    // replace the configuration's devices, do not touch it.
    auto sim = MakeDevice<TSimulationDevice>();
    sim->SetName("Sim");
    TSimulationDevice& device = *sim;
    const std::string missing = FFiles.File("missing.cfx");
    const std::string garbage = FFiles.File("garbage.cfx");
    test::WriteFile(garbage, "garbage");
    const std::string good = FFiles.File("good.cfx");
    test::WriteFile(good, kFrame);
    // The folder is not created, so writing there fails.
    const std::string unsavable = FFiles.File("no-folder/saved.cfx");
    const std::string missingCsv = FFiles.File("missing.csv");

    // Each piece of work and the start of the text of its box (none when
    // empty), its caption, and the start of its log line when it differs.
    struct TWork {
        std::string Name;
        std::function<void()> Run;
        std::string Box;
        std::string Caption = TConfiguration::kErrorCaption;
        // When empty, the log line is expected to start like the box. The CSV import needs its own
        // text because its box breaks the line where the log has a space.
        std::string Logged = {};
    } work[] = {
        {"load missing", [&] { FConfig.LoadConfig(missing); }, "Файл \"" + missing + "\" не существует"},
        {"load garbage", [&] { FConfig.LoadConfig(garbage); }, "Не удалось открыть конфигурацию. Ошибка: "},
        {"load good", [&] { FConfig.LoadConfig(good); }, ""},
        {"save failing", [&] { FConfig.SaveConfig(unsavable); }, "Не удалось сохранить конфигурацию! Ошибка: "},
        {"save good", [&] { FConfig.SaveConfig(FFiles.File("saved.cfx")); }, ""},
        {"CSV import failing",
         [&] { EXPECT_EQ(FConfig.ImportFromCSV(device, missingCsv), TCsvImportResult::Refused); },
         "Невозможно открыть файл - " + missingCsv + "!\n\rОшибка - ", TConfiguration::kImportCaption,
         "Невозможно открыть файл - " + missingCsv + "! Ошибка - "},
        {"CSV export failing",
         [&] { EXPECT_FALSE(FConfig.ExportToCSV(device, FFiles.File("no-folder/x.csv"))); },
         "Не удалось создать файл: " + FFiles.File("no-folder/x.csv"), TConfiguration::kExportCaption,
         "Не удалось создать файл: " + FFiles.File("no-folder/x.csv") + " ("},
    };
    // Where a box may appear: a windowed run by a user; not a start by an
    // OPC client, not the service.
    struct TRun {
        std::string Name;
        bool StartedByCOM;
        std::string InvocationId;
        bool Boxes;
    } runs[] = {{"windowed", false, "", true}, {"started by COM", true, "", false}, {"service", false, "1", false}};
    for (const TRun& run : runs) {
        SetStartedByCOM(run.StartedByCOM);
        // Replaces the fixture's empty value for one run and goes out of scope with it.
        test::ScopedEnv invocation("INVOCATION_ID", run.InvocationId);
        for (const TWork& w : work) {
            SCOPED_TRACE(run.Name + ", " + w.Name);
            const std::string line = w.Logged.empty() ? w.Box : w.Logged;
            // Counts the log lines that start with the expected text. The check for an empty line
            // matters: every string starts with an empty one, so work without an expected message
            // would match the entire log.
            const auto logged = [&] {
                const std::vector<std::string> texts = Texts();
                return std::count_if(texts.begin(), texts.end(),
                                     [&](const std::string& t) { return !line.empty() && t.starts_with(line); });
            };
            // The same failures are repeated in each run and may already be in the log, so the
            // count before the work is compared with the count after it.
            const auto before = logged();
            FBoxes.clear();
            w.Run();
            // Work that succeeds is only checked for showing no box; its log lines are not
            // compared.
            if (w.Box.empty()) {
                EXPECT_TRUE(FBoxes.empty()) << ::testing::PrintToString(FBoxes);
                continue;
            }
            // Checked before the box, so it holds in the runs without boxes too: there the log is
            // the only trace of the failure.
            EXPECT_EQ(logged(), before + 1);
            if (!run.Boxes) {
                EXPECT_TRUE(FBoxes.empty()) << ::testing::PrintToString(FBoxes);
                continue;
            }
            // One failure gives exactly one box. Only its start is compared, since the cause that
            // follows comes from the system or the parser.
            ASSERT_EQ(FBoxes.size(), 1u);
            EXPECT_TRUE(FBoxes[0].starts_with(w.Caption + ": " + w.Box)) << FBoxes[0];
        }
    }
    // The last run already leaves the flag false; this keeps it so for later tests if the order of
    // the runs changes.
    SetStartedByCOM(false);
}

} // namespace quarn
