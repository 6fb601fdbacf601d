#pragma once
// A driver's device that a fuzz target feeds directly: polling enabled, and
// an answer handed to its answer step as if the line had brought it for Block.
#include "engine/Device.h"
#include "engine/channels/ChannelTask.h"

#include <cstdint>
#include <span>

namespace quarn::fuzz {

template <class TDriver>
class TFuzzedDevice : public TDriver {
public:
    void EnablePolling() { TDriver::SetCommandTagValue(this->EnableTag(), Variant(true)); }
    void Answer(TBlock* block, std::span<const uint8_t> answer)
    {
        TChannelTask& task = *this->Task();
        task.SetData(block);
        task.SetRecBuff(answer.data(), static_cast<uint32_t>(answer.size()));
        task.SetActive(false);
        this->ProcessAnswer();
    }
};

} // namespace quarn::fuzz
