// The WAKE device base on its own: the commands every WAKE device answers
// the same way, decoded for a device that adds nothing of its own.
#include "drivers/field/wake/WAKEDevice.h"
#include "drivers/field/wake/WAKEFrame.h"
#include "engine/TagQuality.h"
#include "tests/drivers/field/RT2010Simulator.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quarn {

namespace {

using test::TBytes;

// A device with one text parameter (command 3) and one number (command 5).
class TPlainWAKEDevice : public TWAKEDevice {
public:
    std::string GetDeviceTypeString() const override { return "WAKE"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TPlainWAKEDevice>(); }

protected:
    void FillParams() override
    {
        TWAKEDevice::FillParams();
        AddGroup("G");
        using TRow = std::tuple<uint8_t, const char*, VARTYPE>;
        for (const auto& [cmd, name, type] : {TRow{kWakeCmdInfo, "Text", VT_BSTR}, TRow{kWakeCmdWord, "Word", VT_UI2}}) {
            auto* param = new TWAKEParam(MakeParamText("G", name, name));
            param->SetType(type);
            param->SetReadBlock(AddBlock<TWAKEBlock>(false, cmd));
            AddParam(param);
        }
    }
    std::optional<std::vector<uint8_t>> RequestData(const TWAKEBlock&) override { return std::nullopt; }
};

TTag& AddBound(TDevice& device, const std::string& name)
{
    auto tag = device.CreateTag();
    tag->SetName(name);
    static_cast<TWAKETag&>(*tag).SetInternalName("G." + name);
    TTag* added = tag.release();
    device.AddTag(added);
    return *added;
}

} // namespace

TEST(WAKEDeviceTest, TextAndWordCommandsAreDecodedByTheBase)
{
    test::TEngineFixture engine;
    test::TScriptedChannel& line = engine.AddChannel("COM1", ctSerial);
    auto& device = engine.AddDevice<TPlainWAKEDevice>("Plain", &line);
    TTag& text = AddBound(device, "Text");
    TTag& word = AddBound(device, "Word");
    // Requests for address 1 (bit 7 set), no data; answers from address 1.
    line.SetReply(test::RT2010TestFrame(0x81, 3, {}), test::RT2010TestFrame(1, 3, {0xCF, 0xE5, 0xF7, 0xFC, 0, 'x'}));
    line.SetReply(test::RT2010TestFrame(0x81, 5, {}), test::RT2010TestFrame(1, 5, {0x34, 0x12, 0x99}));
    engine.Start();
    ASSERT_TRUE(engine.PassUntil([&] { return word.Quality() == OPC_QUALITY_GOOD && text.Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_EQ(text.Value().AsString(), "Печь") << "windows-1251 up to the first zero";
    EXPECT_EQ(word.Value().AsInt64(), 0x1234) << "the first two data bytes, low byte first";
}

} // namespace quarn
