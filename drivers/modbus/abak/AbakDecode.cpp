// How an Abak+ device turns its image into tag values and works out
// "Connected": only tags a client refers to follow the image.
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"

namespace quarn {

void TAbakDevice::DecodeTag(TModbusRegister& tag)
{
    // A released tag keeps the quality 64 it was given: its registers are no
    // longer read, so the image holds nothing of it.
    if (tag.References() > 0) {
        Variant value;
        bool decoded = true;
        if (tag.vType() == VT_DATE) // the controller keeps times as plain doubles
            value = Variant(ModbusSpace().DoubleFromSpace(ImageAddressOf(tag.Addr()), tag.SpaceType(), tag.DataFormat()));
        else
            decoded = ImageValue(tag, value);
        try {
            if (decoded)
                tag.SetValue(value);
        } catch (const std::exception& e) {
            // Every time: a register that cannot be a value is a fault at the
            // controller the operator must see, not noise to fold.
            AddAppLog("Ошибка в устройстве \"" + FullName() + "\", Тег - \"" + std::string(tag.Name()) +
                      "\": " + e.what());
        }
        tag.SetQuality(ImageQuality(tag));
    }
    tag.SetFailValue();
    tag.UpdateOnChange();
}

void TAbakDevice::UpdateConnected(TModbusBlock* /*given*/)
{
    // Disabled blocks are not polled, so what they last showed says nothing
    // about the line now.
    bool connected = !AllTagsBad();
    for (const TBlock* block : ReadBlocks()) {
        if (!block->Enable() || block->PolledOnce())
            continue;
        const uint16_t quality = block->Quality();
        if (AllTagsBad()) {
            if (IsGoodQuality(quality) || (IsBadQuality(quality) && !IsSilent(quality)))
                connected = true;
        } else if (IsSilent(quality)) {
            connected = false;
        }
    }
    SetConnectedTag(connected);
    if (connected)
        return;
    // Read again once the controller answers; the poll times stay, so the
    // blocks keep their turn.
    for (TBlock* block : ReadBlocks()) {
        if (!block->PolledOnce())
            continue;
        block->SetQuality(OPC_QUALITY_COMM_FAILURE);
        block->SetPolledOnce(false);
        DecodeBlockTags(*static_cast<TModbusBlock*>(block));
    }
}

} // namespace quarn
