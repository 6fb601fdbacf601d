// What a log viewer gets of a channel's traffic: a viewer connected while it
// flows and one that comes later see the same bytes for the last hundred
// records, the secrets masked in both.
#include "engine/channels/ChannelLogRecord.h"
#include "foundation/AppLog.h"
#include "foundation/LogsPipeServer.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/QueueThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

namespace {

using test::TLogStreamClient;
using test::TStreamFrame;

class ChannelTrafficStreamTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    void SetUp() override
    {
        FServer = TLogsPipeServer::Create(FMain.Queue());
        SetLogStreamServer(FServer.get());
        InitLogs();
    }
    void TearDown() override
    {
        DoneLogs();
        SetLogStreamServer(nullptr);
        FServer.reset();
    }
    TLogStreamClient Viewer()
    {
        TLogStreamClient viewer = TLogStreamClient::WaitConnect(RunDir() + "/QUARNPIPE");
        const std::vector<TStreamFrame> hello = viewer.Take(2);
        EXPECT_EQ(hello.size(), 2u);
        return viewer;
    }
    size_t Clients()
    {
        auto lock = FServer->Lock();
        return FServer->Clients().size();
    }
    // The frames of Source until the marker record Mark arrives.
    static std::vector<TStreamFrame> FramesUntilMarker(TLogStreamClient& viewer, const std::string& source,
                                                       const std::string& mark)
    {
        std::vector<TStreamFrame> frames;
        while (std::optional<TStreamFrame> frame = viewer.Next()) {
            if (frame->Source == "marker" && frame->Text == mark)
                return frames;
            if (frame->Source == source)
                frames.push_back(std::move(*frame));
        }
        ADD_FAILURE() << "no marker";
        return frames;
    }

    test::TQueueThread FMain;
    std::unique_ptr<TLogsPipeServer> FServer;
};

} // namespace

TEST_F(ChannelTrafficStreamTest, ALateViewerGetsTheLastHundredRecordsAsTheyWentOutLive)
{
    const std::string address = "10.0.0.7:502";
    auto channel = std::make_shared<TLogsSource>("Канал 1");
    auto marker = std::make_shared<TLogsSource>("marker");
    AddLogsSource(channel);
    AddLogsSource(marker);
    const auto mark = [&](const std::string& text) { marker->AddLog(std::make_shared<TLogRecord>("marker", 0, text)); };

    TLogStreamClient live = Viewer();
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));

    // Modbus TCP exchanges: the transaction number counts up, registers
    // change, an exception answer now and then, one long answer; every fifth
    // request carries a password that a two-wire line echoes back; every
    // tenth exchange has times of its own.
    const std::vector<TSecretRange> secrets{{7, 4}};
    std::string maskedText;
    for (uint16_t exchange = 0; exchange < 80; ++exchange) {
        std::vector<uint8_t> request{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
        request[0] = static_cast<uint8_t>(exchange >> 8);
        request[1] = static_cast<uint8_t>(exchange);
        std::vector<uint8_t> answer(request.begin(), request.begin() + 8);
        if (exchange % 7 == 3) {
            answer.push_back(0x83);
        } else {
            answer.push_back(0x3C);
            for (size_t i = 0; i < (exchange == 40 ? 600u : 60u); ++i)
                answer.push_back(static_cast<uint8_t>(i < 6 ? exchange * (i + 1) : 0x5A));
        }
        const bool secret = exchange % 5 == 1;
        if (secret) {
            for (size_t i = 7; i < 11; ++i) // a password in bytes 7-10
                request[i] = static_cast<uint8_t>(0x31 + i);
            answer = request;
        }
        const std::span<const TSecretRange> requestSecrets =
            secret ? std::span<const TSecretRange>(secrets) : std::span<const TSecretRange>();
        const TDateTime time = exchange % 10 == 9 ? 46000.5 + exchange : 0;
        LogChannelTraffic(*channel, channel->GetSharedName(), address, true, request, requestSecrets, time);
        LogChannelTraffic(*channel, channel->GetSharedName(), address, false, answer,
                          EchoedSecrets(request, requestSecrets, answer), time);
        if (exchange == 76)
            maskedText = TrafficText(address, true, request, secrets);
    }
    mark("sent");
    const std::vector<TStreamFrame> sent = FramesUntilMarker(live, "Канал 1", "sent");
    ASSERT_EQ(sent.size(), 160u);

    TLogStreamClient late = Viewer();
    mark("replayed"); // after the cache, which the viewer is sent first
    const std::vector<TStreamFrame> cached = FramesUntilMarker(late, "Канал 1", "replayed");
    ASSERT_EQ(cached.size(), 100u);
    for (size_t i = 0; i < cached.size(); ++i)
        ASSERT_EQ(cached[i].Bytes, sent[60 + i].Bytes) << "record " << 60 + i << ": " << cached[i].Text;

    // Exchange 76 is records 152 and 153: its password shows as "*" both ways.
    EXPECT_EQ(cached[92].Text, maskedText);
    EXPECT_NE(maskedText.find(";12;00 4C 00 00 00 06 01 2A 2A 2A 2A 1E"), std::string::npos) << maskedText;
    EXPECT_EQ(cached[93].Text.substr(cached[93].Text.find(";12;")), maskedText.substr(maskedText.find(";12;")));
}

} // namespace quarn
