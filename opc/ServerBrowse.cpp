// The server object's browsing: the DA 2.0 interface, which hides history
// items, and the DA 3.0 Browse call, which lists them too.
#include "opc/BrowseFilter.h"
#include "opc/ItemProperties.h"
#include "opc/Namespace.h"
#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "opc/ServerImpl.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <mutex>

namespace quarn {

namespace {

std::string Utf8(LPCWSTR text) { return ClientText(text); }

// A missing node and a leaf both give nullptr, so callers can pass the result of Find directly and
// test once. IsBranch is what makes the cast to TItemIdList valid.
TItemIdList* AsBranch(TNamespaceNode* node)
{
    return node && node->IsBranch() ? static_cast<TItemIdList*>(node) : nullptr;
}

// Walks the subtree depth first and appends the full path of each matching item, not its bare
// name, because a flat list has no position to resolve names against. The mask is tested against
// the path too. The caller holds the namespace lock.
void ListFlat(const TItemIdList& branch, const std::string& mask, VARTYPE typeFilter, uint32_t accessFilter,
              std::vector<std::u16string>& names)
{
    for (size_t i = 0; i < branch.ChildCount(); ++i) {
        const TNamespaceNode* child = branch.Child(i);
        if (child->IsBranch()) {
            ListFlat(static_cast<const TItemIdList&>(*child), mask, typeFilter, accessFilter, names);
            continue;
        }
        const auto& item = static_cast<const TNamespaceItem&>(*child);
        const std::string path = item.Path();
        if (!item.History() && TOpcItemServer::MatchesBrowseFilter(mask, accessFilter, item.VarType(),
                                                                   item.AccessRights(), path, typeFilter))
            names.push_back(Utf8ToUtf16(path));
    }
}

// Browse runs this twice over the same children, once to count and once to collect, so it must
// give the same answer both times. The mask looks at the child's own name, and an empty one lets
// every name through.
bool PassesBrowseFilter(const TNamespaceNode& child, OPCBROWSEFILTER filter, const std::string& nameFilter)
{
    if (filter == OPC_BROWSE_FILTER_BRANCHES && !child.IsBranch())
        return false;
    if (filter == OPC_BROWSE_FILTER_ITEMS && child.IsBranch())
        return false;
    return nameFilter.empty() || MatchesMask(child.Name(), nameFilter);
}

} // namespace

// The answer comes from the same HierarchicalBrowsing setting that ChangeBrowsePosition and
// GetItemID follow, so a client told OPC_NS_FLAT gets E_FAIL when it tries to move.
HRESULT TServerImpl::QueryOrganization(OPCNAMESPACETYPE* type)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!type)
        return E_INVALIDARG;
    return OpcCall([&] {
        *type = GetItemServer().HierarchicalBrowsing() ? OPC_NS_HIERARCHIAL : OPC_NS_FLAT;
        return S_OK;
    });
}

HRESULT TServerImpl::ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        if (!server.HierarchicalBrowsing())
            return E_FAIL;
        if (direction != OPC_BROWSE_UP && direction != OPC_BROWSE_DOWN && direction != OPC_BROWSE_TO)
            return E_INVALIDARG;
        // Held to the end, because the position and the branch found are pointers into the tree.
        std::lock_guard lock(server.NamespaceLock());
        // InitBrowsing runs before each use of BrowsePos in this file, and the position is
        // dereferenced below without a null test.
        server.InitBrowsing(*this);
        const std::string path = Utf8(name);
        TItemIdList* position = BrowsePos();
        switch (direction) {
        case OPC_BROWSE_UP:
            if (!position->Parent())
                return E_FAIL;
            SetBrowsePos(position->Parent());
            return S_OK;
        case OPC_BROWSE_DOWN: {
            // Down needs a name and looks it up from the current position; an empty one is refused
            // here, whereas OPC_BROWSE_TO takes it to mean the root.
            TItemIdList* branch = path.empty() ? nullptr : AsBranch(position->Find(path));
            if (!branch)
                return E_INVALIDARG;
            SetBrowsePos(branch);
            return S_OK;
        }
        default: {
            TItemIdList& root = server.RootNode();
            TItemIdList* branch = path.empty() ? &root : AsBranch(root.Find(path));
            if (!branch)
                return E_INVALIDARG;
            SetBrowsePos(branch);
            return S_OK;
        }
        }
    });
}

HRESULT TServerImpl::BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                                      IEnumString** names)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!names)
        return E_INVALIDARG;
    *names = nullptr;
    return OpcCall([&]() -> HRESULT {
        if ((type != OPC_BRANCH && type != OPC_LEAF && type != OPC_FLAT) || accessFilter > 3)
            return E_INVALIDARG;
        TOpcItemServer& server = GetItemServer();
        const std::string nameMask = Utf8(mask);
        std::vector<std::u16string> found;
        {
            std::lock_guard lock(server.NamespaceLock());
            server.InitBrowsing(*this);
            const TItemIdList& position = *BrowsePos();
            if (type == OPC_FLAT) {
                ListFlat(position, nameMask, typeFilter, accessFilter, found);
            } else {
                for (size_t i = 0; i < position.ChildCount(); ++i) {
                    const TNamespaceNode* child = position.Child(i);
                    // One test serves both kinds: for OPC_BRANCH a leaf is skipped, for OPC_LEAF a
                    // branch is. History nodes are dropped before any filter runs.
                    if (child->History() || child->IsBranch() != (type == OPC_BRANCH))
                        continue;
                    bool passes = false;
                    if (child->IsBranch()) {
                        passes = nameMask.empty() || MatchesMask(child->Name(), nameMask);
                    } else {
                        const auto& item = static_cast<const TNamespaceItem&>(*child);
                        passes = TOpcItemServer::MatchesBrowseFilter(nameMask, accessFilter, item.VarType(),
                                                                     item.AccessRights(), item.Name(), typeFilter);
                    }
                    if (passes)
                        found.push_back(Utf8ToUtf16(child->Name()));
                }
            }
        }
        // Noted before the vector is moved away. With no match the client still gets an
        // enumerator, an empty one, together with S_FALSE.
        const bool empty = found.empty();
        *names = MakeObject<TStringsEnumerator>(std::move(found)).Detach();
        return empty ? S_FALSE : S_OK;
    });
}

HRESULT TServerImpl::GetItemID(LPCWSTR name, LPWSTR* itemId)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!itemId)
        return E_INVALIDARG;
    *itemId = nullptr;
    return OpcCall([&]() -> HRESULT {
        TOpcItemServer& server = GetItemServer();
        const std::string wanted = Utf8(name);
        std::string path;
        {
            std::lock_guard lock(server.NamespaceLock());
            server.InitBrowsing(*this);
            if (wanted.empty()) {
                path = BrowsePos()->Path();
            } else if (server.HierarchicalBrowsing()) {
                // The name is tried from the current position first and then from the root, so a
                // client may pass either a child's name or a full item ID. When both would match,
                // the one found from the position wins.
                const TNamespaceNode* node = BrowsePos()->Find(wanted);
                if (!node)
                    node = server.RootNode().Find(wanted);
                if (!node)
                    return E_INVALIDARG;
                path = node->Path();
            } else {
                // Names listed with OPC_FLAT are already full paths, so the text is only checked
                // to exist and returned as it came.
                if (!server.RootNode().Find(wanted))
                    return E_INVALIDARG;
                path = wanted;
            }
        }
        *itemId = TaskMemWideString(std::string_view(path));
        return *itemId ? S_OK : E_OUTOFMEMORY;
    });
}

// Lists the children of one branch in pages, in three stages: the continuation point is read and
// reset, the matching children are copied out under the lock, and the result records are built
// without it. count and elements are filled in only at the very end, so a failure leaves them 0
// and null. moreElements stays false; a non-empty continuation point tells the client that more
// can be fetched.
HRESULT TServerImpl::Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                            LPCWSTR elementNameFilter, LPCWSTR, bool returnAllProperties, bool returnPropertyValues,
                            uint32_t propertyCount, const uint32_t* propertyIds, bool* moreElements, uint32_t* count,
                            OPCBROWSEELEMENT** elements)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!continuationPoint || !moreElements || !count || !elements)
        return E_INVALIDARG;
    *moreElements = false;
    *count = 0;
    *elements = nullptr;
    if (propertyCount > 0 && !propertyIds)
        return E_INVALIDARG;
    return OpcCall([&]() -> HRESULT {
        if (filter != OPC_BROWSE_FILTER_ALL && filter != OPC_BROWSE_FILTER_BRANCHES &&
            filter != OPC_BROWSE_FILTER_ITEMS)
            return E_INVALIDARG;
        uint32_t start = 0;
        // Parsed before the string it is read from is freed. The string is replaced with an empty
        // one even when the point is invalid, so no stale point goes back to the client.
        const bool pointValid =
            ClientTextFits(*continuationPoint) && ParseContinuationPoint(WideStringView(*continuationPoint), start);
        CoTaskMemFree(*continuationPoint);
        *continuationPoint = TaskMemWideString(std::u16string_view());
        if (!*continuationPoint)
            return E_OUTOFMEMORY;
        if (!pointValid)
            return OPC_E_INVALIDCONTINUATIONPOINT;

        TOpcItemServer& server = GetItemServer();
        const std::string nameFilter = Utf8(elementNameFilter);
        // What the walk found, taken out of the tree before properties are
        // fetched (those reach the adaptor, not the tree).
        struct TFound {
            std::string Name, Path;
            bool Branch;
        };
        std::vector<TFound> found;
        std::string next;
        {
            std::lock_guard lock(server.NamespaceLock());
            const std::string startId = Utf8(itemId);
            const TNamespaceNode* node = nullptr;
            // Without an item ID the listing starts at the browse position that
            // ChangeBrowsePosition moves; with one it starts at that node and leaves the position
            // alone.
            if (startId.empty()) {
                server.InitBrowsing(*this);
                node = BrowsePos();
            } else {
                node = server.RootNode().Find(startId);
                if (!node)
                    return OPC_E_UNKNOWNITEMID;
            }
            if (!node->IsBranch())
                return S_OK;
            const auto& branch = static_cast<const TItemIdList&>(*node);
            size_t passing = 0;
            for (size_t i = start; i < branch.ChildCount(); ++i)
                passing += PassesBrowseFilter(*branch.Child(i), filter, nameFilter) ? 1 : 0;
            // maxElements 0 means no limit. With 5 passing children, start 0 and maxElements 2,
            // wanted is 2: children 0 and 1 are taken, child 2 passes while found is full, and
            // next becomes "2". With maxElements 5 the loop runs out first and next stays empty.
            const size_t wanted = maxElements != 0 && maxElements < passing ? maxElements : passing;
            for (size_t i = start; i < branch.ChildCount(); ++i) {
                const TNamespaceNode& child = *branch.Child(i);
                if (!PassesBrowseFilter(child, filter, nameFilter))
                    continue;
                if (found.size() == wanted) {
                    // The point is an index into the unfiltered child list, so the next call has
                    // to bring the same branch and filters to carry on where this one stopped.
                    next = std::to_string(i);
                    break;
                }
                found.push_back({child.Name(), child.Path(), child.IsBranch()});
            }
        }
        OPCBROWSEELEMENT* result = TaskMemRecords<OPCBROWSEELEMENT>(static_cast<uint32_t>(found.size()));
        if (!result)
            return E_OUTOFMEMORY;
        const uint32_t made = static_cast<uint32_t>(found.size());
        try {
            for (uint32_t i = 0; i < made; ++i) {
                OPCBROWSEELEMENT& element = result[i];
                element.szName = TaskMemWideString(std::string_view(found[i].Name));
                element.szItemID = TaskMemWideString(std::string_view(found[i].Path));
                if (!element.szName || !element.szItemID)
                    throw EOpcError(E_OUTOFMEMORY);
                if (found[i].Branch) {
                    element.dwFlagValue = OPC_BROWSE_HASCHILDREN;
                    // Properties are fetched for items only; a branch carries this code in place
                    // of a property list.
                    element.ItemProperties.hrErrorID = OPC_E_UNKNOWNITEMID;
                    continue;
                }
                element.dwFlagValue = OPC_BROWSE_ISITEM;
                if (returnAllProperties || propertyCount > 0)
                    GetItemPropertySet(server, found[i].Path, returnPropertyValues,
                                       returnAllProperties ? 0 : propertyCount, propertyIds, element.ItemProperties);
            }
        } catch (...) {
            FreeBrowseElements(result, made);
            throw;
        }
        if (!next.empty()) {
            CoTaskMemFree(*continuationPoint);
            *continuationPoint = TaskMemWideString(std::string_view(next));
            if (!*continuationPoint) {
                // The elements have not been handed over yet, so they are freed here.
                FreeBrowseElements(result, made);
                return E_OUTOFMEMORY;
            }
        }
        *elements = result;
        *count = made;
        return S_OK;
    });
}

} // namespace quarn
