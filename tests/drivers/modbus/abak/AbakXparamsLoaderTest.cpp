// The base loader against a controller that serves its base as pages read
// with function 20: page 0 holds the page count N in its first word, pages
// 1..N+1 the text with every byte pair swapped. Over a pty (RTU) and over
// loopback TCP (Modbus TCP, RTU over TCP).
#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/abak/AbakXparamsLoader.h"
#include "engine/DeviceFactory.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/Crypter.h"
#include "platform/TextEncoding.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/drivers/modbus/abak/AbakBasePages.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PtyPeer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {
namespace {

using test::TBytes;
using test::WaitUntil;
// Upper bound on each wait for the loader, so that a loader that never finishes fails its test
// instead of hanging it.
constexpr int kWaitMs = 10000;

using TPages = test::TAbakBasePages;
// Takes a request that begins at the unit id. A serial request fits as it is; a TCP request must
// lose its six leading header bytes first, as the callers below do.
uint16_t PageOf(const TBytes& pdu) { return TPages::PageOf(pdu); }

// Each test starts with a base of version 45 in the folder, while the controller serves one of
// version 46. A stored download therefore shows both as a new file and as a new head of the
// version list.
class AbakLoaderTest : public ::testing::Test {
protected:
    AbakLoaderTest()
    {
        // The list outlives a single test, so it is emptied both here and in the destructor;
        // otherwise versions found by another test would show up in this one.
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        RegisterModbusDriver();
        Device = MakeDevice<TAbakDevice>();
        // One try and a short delay keep the cases with unusable answers quick, and let the serial
        // and TCP tests count exactly one request for each page.
        Device->SetDefTryCount(1);
        Device->SetDefTryDelay(50);
    }
    ~AbakLoaderTest() override { XParamsList().Clear(); }

    // Runs the loader to its end; its progress is watched while it runs.
    void Run(TAbakXparamsLoader& loader, const TChannel& channel)
    {
        // The loader gets plain pointers, so the channel and the device have to live until Stop
        // has returned.
        loader.SetChannel(&channel);
        loader.SetDevice(Device.get());
        loader.Start();
        ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, kWaitMs));
        loader.Stop();
    }

    void ExpectStored(const TAbakXparamsLoader& loader, int pages)
    {
        ASSERT_TRUE(loader.Success());
        // With N announced, the pages read are 0 to N+1, so the final position is one past the
        // maximum: for 3 pages, position 4 and maximum 3.
        EXPECT_EQ(loader.Position(), pages + 1);
        EXPECT_EQ(loader.MaxPosition(), pages);
        // The file name follows the version inside the received text, 46, not the 45 already in
        // the folder.
        EXPECT_EQ(loader.StoredFile(), XParamsFileName(46));
        EXPECT_EQ(test::ReadFile(XParamsFileName(46)), Base) << "stored byte for byte";
        EXPECT_EQ(XParamsList().GetVersion(0), 46) << "the new version leads the list";
    }

    test::TAppLogCapture Log;
    test::TempDir Dir;
    std::unique_ptr<TAbakDevice> Device;
    // Small enough for four pages of at most 250 bytes.
    const std::string Base = Utf8ToAnsi(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root version=\"46\"><device caption=\"Абак+\">"
        "<mgroup caption=\"Часы\"><msubgroup caption=\"Время\">"
        "<param tag=\"HOUR\"><pName>Час</pName><address>1</address><type>int</type></param>"
        "<param tag=\"MINUTE\"><pName>Минута</pName><address>2</address><type>int</type></param>"
        "<param tag=\"SECOND\"><pName>Секунда</pName><address>3</address><type>int</type></param>"
        "<param tag=\"DAY\"><pName>День</pName><address>4</address><type>int</type></param>"
        "<param tag=\"MONTH\"><pName>Месяц</pName><address>5</address><type>int</type></param>"
        "<param tag=\"YEAR\"><pName>Год</pName><address>6</address><type>int</type></param>"
        "</msubgroup></mgroup></device></root>\r\n");
};

TEST_F(AbakLoaderTest, PagesOverASerialLine)
{
    test::TPtyPeer pty(Dir.File("ttyAbak"));
    // Declared before the peer, like the list of asked pages, because the peer's callback holds
    // references to both: locals are destroyed in reverse order, so the peer goes first.
    TPages pages(Base, 3);
    std::vector<uint16_t> asked;
    test::TScriptedPeer peer(pty, [&](test::TPtyPeer& line, const std::vector<uint8_t>& request) {
        // A request is six bytes plus two of CRC. Anything else gets no answer and is not
        // recorded, so a malformed request would show up as a missing page.
        if (request.size() != 8 || !CheckCRC16(request))
            return;
        asked.push_back(PageOf(request));
        line.Write(test::RTUFrame(pages.Answer(PageOf(request))));
    });
    TSerialChannel channel;
    channel.SetPortName(pty.LinkPath());
    channel.SetTimeout(300);
    channel.SetInterval(20);
    TAbakXparamsLoader loader;
    Run(loader, channel);
    ExpectStored(loader, 3);
    // Page 0 gives the count 3, then pages 1 to 4 bring the text: five requests, in order and
    // without repeats.
    EXPECT_EQ(asked, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
}

TEST_F(AbakLoaderTest, PagesOverModbusTCP)
{
    TPages pages(Base, 3);
    test::TScriptedTCPPeer peer([&](test::TScriptedTCPPeer& self, const TBytes& request) {
        // Twelve bytes are the six-byte header and the same six-byte request as on the serial
        // line. The answer must carry the transaction id of its request, put together here low
        // byte first: bytes 34 12 make 0x1234.
        if (request.size() == 12)
            self.Write(test::TCPFrame(static_cast<uint16_t>(request[0] | request[1] << 8),
                                      pages.Answer(PageOf(TBytes(request.begin() + 6, request.end())))));
    });
    TEthernetChannel channel;
    channel.SetHost("127.0.0.1");
    channel.SetPort(peer.Port());
    channel.SetTimeout(300);
    channel.SetInterval(20);
    TAbakXparamsLoader loader;
    Run(loader, channel);
    ExpectStored(loader, 3);
    EXPECT_EQ(peer.Requests().size(), 5u);
}

// The file route: the controller's file fetched from its FTP server with the
// login of the settings (the password in its stored form), stored byte for
// byte; a refused login and a file that is no base store nothing, and the
// password is never written to the log.
TEST_F(AbakLoaderTest, TheBaseFileOverFTP)
{
    const std::string home = Dir.File("ftp");
    std::filesystem::create_directories(home);
    test::TFtpServer server("abakuser1234567", "pass1234", home);
    // The channel supplies only the host and timeouts here; the FTP port is set on the loader
    // itself.
    TEthernetChannel channel;
    channel.SetHost("127.0.0.1");
    channel.SetTimeout(2000);
    channel.SetInterval(20);
    // The case that stores a file comes last. The folder is not emptied between cases, so a file
    // of 46 left by an earlier success would break the checks that nothing was stored.
    const struct {
        const char* Label;
        std::string Content;
        std::string StoredPassword;
        bool Stored;
        const char* Line;
    } cases[] = {
        {"refused login", Base, EncryptPassword("wrong999"), false, "Не удалось установить связь по FTP - "},
        // Only the stored form is a password: the plain text deciphers to nothing.
        {"password in the clear", Base, "pass1234", false, "Не удалось установить связь по FTP - "},
        {"no base", "<html>not found</html>", EncryptPassword("pass1234"), false,
         "Ошибка при расшифровки файла базы параметров из ИВК Абак+: "},
        {"the base", Base, EncryptPassword("pass1234"), true, nullptr},
    };
    AppSettings().abakftpuser.set("abakuser1234567");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        XParamsList().Clear();
        test::WriteFile(home + "/" + TAbakXparamsLoader::kFtpFile, c.Content);
        TAbakXparamsLoader loader;
        loader.SetEnableFTP(true);
        loader.SetFtpPort(static_cast<uint16_t>(server.Port()));
        AppSettings().abakftppassword.set(c.StoredPassword);
        // The log is shared by all the cases and the first two expect the same line, so only the
        // growth is checked: the count goes from 0 to 1, then from 1 to 2. The successful case has
        // no line to count.
        const size_t linesBefore = c.Line ? Log.Count(c.Line) : 0;
        Run(loader, channel);
        EXPECT_EQ(loader.Success(), c.Stored);
        EXPECT_EQ(std::filesystem::exists(XParamsFileName(46)), c.Stored);
        if (c.Line)
            EXPECT_EQ(Log.Count(c.Line), linesBefore + 1);
    }
    EXPECT_EQ(test::ReadFile(XParamsFileName(46)), Base);
    EXPECT_EQ(Log.Count("pass1234"), 0u);
    EXPECT_EQ(Log.Count("wrong999"), 0u);
    // The settings outlast this test, so the login is cleared for those that follow.
    AppSettings().abakftpuser.set("");
    AppSettings().abakftppassword.set("");
}

// What a loader must not take: page counts beyond reach, foreign ids,
// over-long answers, exception answers, a text that is no base, a channel
// that cannot reach a controller; and Stop in the middle.
TEST_F(AbakLoaderTest, BadAnswersAndStop)
{
    // Answer gets the whole TCP request, header included, and returns the complete frame to send
    // back.
    struct Case {
        const char* Label;
        std::function<TBytes(const TBytes& request, const TPages& pages)> Answer;
    };
    // Each answer is bad in one respect. In the exception case 0x94 is function 0x14 with its high
    // bit set, followed by exception code 1.
    const Case cases[] = {
        {"foreign transaction id",
         [](const TBytes& r, const TPages& p) { return test::TCPFrame(0x7777, p.Answer(PageOf(TBytes(r.begin() + 6, r.end())))); }},
        {"MBAP length over a PDU",
         [](const TBytes& r, const TPages&) {
             // The length bytes 1, 0 mean 256, and 256 bytes do follow, so the frame is complete.
             // It is the length itself that is too large: Modbus TCP allows at most 254, a unit id
             // and a PDU of 253.
             TBytes frame = {r[0], r[1], 0, 0, 1, 0};
             frame.resize(6 + 256, 0x41);
             return frame;
         }},
        {"answer over the buffer",
         [](const TBytes& r, const TPages&) {
             // The length 5 matches the five bytes after it, which form a whole answer by
             // themselves; the filler up to 3100 bytes is what makes the frame bad.
             TBytes frame = {r[0], r[1], 0, 0, 0, 5, 1, 0x14, 2, 0, 3};
             frame.resize(3100, 0x42);
             return frame;
         }},
        {"exception answer", [](const TBytes& r, const TPages&) { return test::TCPFrame(static_cast<uint16_t>(r[0] | r[1] << 8), {1, 0x94, 1}); }},
        {"not a base",
         [](const TBytes& r, const TPages&) {
             // A count of 0 still leaves page 1 to read. Its bytes 'x', '<' swap to "<x", so the
             // transfer itself succeeds and the refusal has to come from parsing the text.
             const uint16_t page = PageOf(TBytes(r.begin() + 6, r.end()));
             const TBytes pdu = page == 0 ? TBytes{1, 0x14, 2, 0, 0} : TBytes{1, 0x14, 2, 'x', '<'};
             return test::TCPFrame(static_cast<uint16_t>(r[0] | r[1] << 8), pdu);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TPages pages(Base, 3);
        test::TScriptedTCPPeer peer([&](test::TScriptedTCPPeer& self, const TBytes& request) {
            if (request.size() == 12)
                self.Write(c.Answer(request, pages));
        });
        TEthernetChannel channel;
        channel.SetHost("127.0.0.1");
        channel.SetPort(peer.Port());
        channel.SetTimeout(200);
        channel.SetInterval(20);
        TAbakXparamsLoader loader;
        Run(loader, channel);
        EXPECT_FALSE(loader.Success());
        EXPECT_FALSE(std::filesystem::exists(XParamsFileName(46)));
    }

    {
        // 65535 pages announced, stopped in the middle.
        TPages pages(Base, 3);
        // The largest count a 16-bit word can hold, so the transfer is still far from its end when
        // Stop comes.
        pages.Announced = 65535;
        test::TScriptedTCPPeer peer([&](test::TScriptedTCPPeer& self, const TBytes& request) {
            if (request.size() == 12)
                self.Write(test::TCPFrame(static_cast<uint16_t>(request[0] | request[1] << 8),
                                          pages.Answer(PageOf(TBytes(request.begin() + 6, request.end())))));
        });
        TEthernetChannel channel;
        channel.SetHost("127.0.0.1");
        channel.SetPort(peer.Port());
        channel.SetTimeout(300);
        channel.SetInterval(20);
        TAbakXparamsLoader loader;
        loader.SetChannel(&channel);
        loader.SetDevice(Device.get());
        loader.Start();
        // Waiting for a few pages makes sure that Stop interrupts a running transfer, not one that
        // has yet to begin.
        ASSERT_TRUE(WaitUntil([&] { return loader.Position() >= 5; }, kWaitMs));
        EXPECT_EQ(loader.MaxPosition(), 65535);
        loader.Stop();
        // Checked without waiting: once Stop returns, the loader must already have finished, and a
        // partial text must not count as success.
        EXPECT_TRUE(loader.Finished());
        EXPECT_FALSE(loader.Success());
    }
    {
        // A server channel gives the loader no controller to ask; the run must still end by
        // itself, or the wait in Run fails.
        TEthernetServerChannel server;
        TAbakXparamsLoader loader;
        Run(loader, server);
        EXPECT_FALSE(loader.Success());
    }
}

TEST(AbakPageText, BytePairsSwappedUpToTheFirstZero)
{
    // The count is the third byte and the text follows it. In the third case the pairs "ba" and
    // 0,'c' swap to "ab" and 'c',0, so the text ends after "abc". In the fourth the first pair
    // becomes 'a',0, and the pair after it is dropped. With the odd count 3, the lone 'c' swaps to
    // 0,'c', and the zero now ahead of it ends the text at "ab".
    const struct {
        TBytes Answer;
        std::string Text;
    } cases[] = {
        {{1, 0x14, 4, 'b', 'a', 'd', 'c'}, "abcd"},
        {{1, 0x14, 3, 'b', 'a', 'c'}, "ab"},                 // odd count: the last byte pairs with a zero
        {{1, 0x14, 4, 'b', 'a', 0, 'c'}, "abc"},
        {{1, 0x14, 4, 0, 'a', 'd', 'c'}, "a"},
        {{1, 0x14, 200, 'b', 'a'}, "ab"},                   // a count beyond the bytes
        {{1, 0x14}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TAbakXparamsLoader::PageText(c.Answer), c.Text);
}

} // namespace
} // namespace quarn
