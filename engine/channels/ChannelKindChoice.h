#pragma once
// What the dialog that creates a channel offers: the kinds of channel in a
// fixed order, the first one chosen, and the new channel of the chosen kind.
#include "engine/channels/Channel.h"

#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TChannelKindChoice {
public:
    static constexpr const char* kCaption = "Создание канала связи";
    static constexpr const char* kLabel = "Тип канал связи";

    // "COM порт", "Ethernet клиент", "Ethernet сервер", "SNMP".
    static const std::vector<std::string>& Items();

    int ItemIndex() const { return FItemIndex; }
    // An index outside the list leaves nothing chosen (-1).
    void SetItemIndex(int index);
    // The kind at the chosen position; ctNone when nothing is chosen.
    TChannelType ChosenType() const;
    // A new channel of the chosen kind with its constructor defaults;
    // nullptr when nothing is chosen or the kind is not in this build.
    std::unique_ptr<TChannel> CreateChannel() const;

private:
    int FItemIndex = 0;
};

} // namespace quarn
