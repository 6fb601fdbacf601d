// The port driver on its own, as a one-shot caller uses it.
#include "engine/channels/ComPortDriver.h"
#include "tests/engine/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(ComPortDriver, SettingsCodesMapToTheLineOrAreRefused)
{
    struct TCase {
        uint8_t Parity, StopBits, Rts, Dtr;
        bool Dsr;
        bool Valid;
    };
    // Parity code 4 passes and 5 does not, stop-bit codes 0 and 2 pass and 1 and 3 do not. DTR 9
    // is accepted and ends as Disable while DTR 2 is refused, so the two must not be folded into
    // one rule for unknown codes. DSR is refused on its own, with each other code at zero.
    const TCase cases[] = {
        {0, 0, 0, 0, false, true}, {4, 2, 3, 1, false, true}, {5, 0, 0, 0, false, false},
        {0, 3, 0, 0, false, false}, {0, 1, 0, 0, false, false}, {0, 0, 9, 9, false, true},
        {0, 0, 0, 2, false, false}, {0, 0, 0, 0, true, false},
    };
    for (const TCase& c : cases) {
        TComPortSettings s;
        s.SetParity(c.Parity);
        s.SetStopBits(c.StopBits);
        s.SetRTSMode(c.Rts);
        s.SetDTRMode(c.Dtr);
        s.SetDSREnable(c.Dsr);
        TSerialLineSettings line;
        std::string why;
        EXPECT_EQ(ToLineSettings(s, line, why), c.Valid) << int{c.Parity} << int{c.StopBits} << int{c.Dtr};
        // The reason is filled exactly when the settings are refused. It is a fresh string for
        // each case, so text set on a success would show here.
        EXPECT_EQ(why.empty(), c.Valid);
        if (c.Valid && c.Rts == 9) {
            EXPECT_EQ(line.Rts, TRtsControl::Disable) << "an unknown mode is off";
            EXPECT_EQ(line.Dtr, TDtrControl::Disable);
        }
    }
}

TEST(ComPortDriver, AOneShotExchangeReadsWhatTheDeviceAnswers)
{
    test::TempDir dir;
    test::TPtyPeer peer(dir.File("ttyV0"));
    TComPortDriver driver;
    uint8_t buffer[255];
    const uint8_t request[] = {0x01, 0x14};
    EXPECT_EQ(driver.SendReceive(request, 2, buffer), 0u) << "a closed port exchanges nothing";

    driver.Settings().SetPortName(peer.LinkPath());
    driver.Settings().SetInterval(1);
    ASSERT_TRUE(driver.OpenPort()) << driver.LastErrorText();
    test::TScriptedPeer device(peer, [](test::TPtyPeer& pty, const std::vector<uint8_t>& got) {
        // Only requests that begin with 0x01 get an answer, so the 0x02 sent later meets silence,
        // which must return 0 and leave the port open.
        if (got[0] == 0x01)
            pty.Write({0x01, 0x14, 0x07});
    });
    EXPECT_EQ(driver.SendReceive(request, 2, buffer), 3u);
    EXPECT_EQ(buffer[2], 0x07);
    const uint8_t silent[] = {0x02};
    EXPECT_EQ(driver.SendReceive(silent, 1, buffer), 0u);
    EXPECT_TRUE(driver.IsOpen());
}

TEST(ComPortDriver, AnAnswerThatFillsTheBufferExactlyIsGood)
{
    test::TempDir dir;
    test::TPtyPeer peer(dir.File("ttyV0"));
    TComPortDriver driver;
    driver.Settings().SetPortName(peer.LinkPath());
    ASSERT_TRUE(driver.OpenPort());
    ASSERT_TRUE(peer.Write({1, 2, 3, 4}));
    // With the four bytes already pending, the read below fills the buffer in full and does not
    // depend on how fast they arrive.
    ASSERT_TRUE(test::WaitUntil([&] { return driver.PendingInput() == 4; }, 1000));
    uint8_t buffer[4];
    bool success = false;
    EXPECT_EQ(driver.Receive(4, buffer, success), 4u);
    EXPECT_TRUE(success);
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_EQ(driver.PendingInput(), 0);

    // Nothing there: empty after the interval, still a working line.
    EXPECT_EQ(driver.Receive(4, buffer, success), 0u);
    EXPECT_TRUE(success);
    peer.GoAway();
    // Silence and a lost device both return 0 bytes; only the success flag tells them apart.
    EXPECT_EQ(driver.Receive(4, buffer, success), 0u);
    EXPECT_FALSE(success) << "a port whose device went away failed";
}

} // namespace quarn
