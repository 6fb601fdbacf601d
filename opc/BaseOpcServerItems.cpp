// The address space's items: every tag of the global tag list, by full name.
#include "engine/Configuration.h"
#include "foundation/AppLog.h"
#include "opc/BaseOpcServer.h"
#include "opc/Namespace.h"
#include "opc/OpcMemory.h"
#include "platform/opc/OpcErrors.h"

namespace quarn {

namespace {

// Read-only tags read, write-only tags write, all others both.
uint32_t NamespaceRights(const TTag& tag)
{
    if (tag.OnlyForRead())
        return OPC_READABLE;
    if (tag.OnlyForWrite())
        return OPC_WRITEABLE;
    return OPC_READABLE | OPC_WRITEABLE;
}

} // namespace

void TBaseOpcServer::ListItemIDs(TItemIdList& root)
{
    TConfiguration* configuration = FConfiguration.load();
    if (!configuration)
        return;
    // Held against the engine's rebuild of the list while it is walked.
    const std::shared_lock lock(configuration->TagsListLock());
    const TTagsList& tags = configuration->TagsList();
    const TTag* current = nullptr;
    try {
        for (int i = 0; i < tags.Count(); ++i) {
            current = tags.GetItem(i);
            root.AddItemID(std::string(current->FullName()), NamespaceRights(*current), current->History(),
                           std::string(current->Description()),
                           current->OPCType(), IgnoreDuplicatesInListItemIds());
        }
    } catch (const std::exception& e) {
        const std::string text = "Ошибка формирования OPC пространства";
        AddAppLog(current ? text + ": " + e.what() + " (" + std::string(current->FullName()) + ")"
                          : text + ": " + e.what());
        throw;
    }
}

} // namespace quarn
