// The program's items: every tag of the global tag list, by full name.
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

TTag* TBaseOpcServer::TagAt(int32_t handle) const
{
    TConfiguration* configuration = FConfiguration.load();
    return configuration ? configuration->TagsList().GetItem(handle) : nullptr;
}

void TBaseOpcServer::CheckItemID(const std::string& itemId)
{
    TConfiguration* configuration = FConfiguration.load();
    if (!configuration || !configuration->TagsList().FindTagByFullName(itemId)) {
        AddAppLog("CheckItemID OPC_E_UNKNOWNITEMID - " + itemId);
        throw EOpcError(OPC_E_UNKNOWNITEMID);
    }
}

int32_t TBaseOpcServer::GetItemHandle(const std::string& itemId)
{
    TConfiguration* configuration = FConfiguration.load();
    const int index = configuration ? configuration->TagsList().GetIndexByTagName(itemId) : -1;
    if (index < 0) {
        AddAppLog("GetItemHandle OPC_E_UNKNOWNITEMID - " + itemId);
        throw EOpcError(OPC_E_UNKNOWNITEMID);
    }
    return index;
}

int32_t TBaseOpcServer::GetExtendedItemInfo(const std::string& itemId, TItemInfo& info)
{
    TConfiguration* configuration = FConfiguration.load();
    const int index = configuration ? configuration->TagsList().GetIndexByTagName(itemId) : -1;
    const TTag* tag = index < 0 ? nullptr : configuration->TagsList().GetItem(index);
    if (!tag) {
        AddAppLog("GetExtendedItemInfo OPC_E_INVALIDITEMID - " + itemId);
        throw EOpcError(OPC_E_INVALIDITEMID);
    }
    info.Description = tag->Description();
    // A write-only tag is offered as readable too.
    info.AccessRights = tag->OnlyForRead() ? OPC_READABLE : OPC_READABLE | OPC_WRITEABLE;
    info.DataType = tag->OPCType();
    return index;
}

void TBaseOpcServer::GetItemValue(int32_t handle, Variant& value, uint16_t& quality)
{
    const TTag* tag = TagAt(handle);
    if (!tag)
        throw EOpcError(OPC_E_INVALIDHANDLE);
    quality = tag->Quality();
    value = tag->Value();
}

void TBaseOpcServer::ListItemIDs(TItemIdList& root)
{
    TConfiguration* configuration = FConfiguration.load();
    if (!configuration)
        return;
    const TTagsList& tags = configuration->TagsList();
    const TTag* current = nullptr;
    try {
        for (int i = 0; i < tags.Count(); ++i) {
            current = tags.GetItem(i);
            root.AddItemID(current->FullName(), NamespaceRights(*current), current->History(), current->Description(),
                           current->OPCType(), IgnoreDuplicatesInListItemIds());
        }
    } catch (const std::exception& e) {
        const std::string text = "Ошибка формирования OPC пространства";
        AddAppLog(current ? text + ": " + e.what() + " (" + current->FullName() + ")" : text + ": " + e.what());
        throw;
    }
}

} // namespace quarn
