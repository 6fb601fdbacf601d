// Channel elements of configuration files: every kind a "type" names reads
// its attributes, writes them back and describes itself.
#include "engine/channels/ChannelsList.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    TXmlDocument doc;
    if (!LoadXMLFromString(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    TChannelsList channels(true);
    for (TXmlNode node : doc.document_element().children("channel")) {
        std::unique_ptr<TChannel> channel =
            TChannelsList::CreateChannel(GetNodeAttribute(node, "type", std::string()));
        // A type that names no kind of channel gives null, and the element is skipped.
        if (!channel)
            continue;
        channel->LoadSettings(node);
        channel->ShortDescription();
        TXmlDocument out;
        channel->SaveSettings(out.append_child("channel"));
        // The clone, not the original, reads the saved element, so the original stays as it was
        // loaded.
        std::unique_ptr<TChannel> copy = channel->CloneChannel(true);
        copy->LoadSettings(out.child("channel"));
        channels.Add(channel.release());
        // channel is empty after release(), so the name comes from the copy, which has read it
        // back from the saved settings.
        channels.FindChannelByName(copy->Name());
    }
    return 0;
}
