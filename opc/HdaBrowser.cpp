/*
 * Lets a client walk the server's history items as a tree, or as one flat list when hierarchical
 * browsing is off. The constructor builds the whole tree once from the item IDs; afterwards only
 * the position, a list of branch names from the root, changes. ChangeBrowsePosition stores a new
 * position only after Find has resolved it, and GetEnum and GetItemID resolve it again on each
 * call. Names are held as UTF-8 and converted where they cross the COM interface.
 */
#include "opc/HdaBrowser.h"

#include "opc/OpcChecks.h"
#include "opc/OpcItemServer.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <functional>

namespace quarn {

THDABrowserImpl::THDABrowserImpl(TOpcItemServer& server)
    : FHierarchical(server.HierarchicalBrowsing()), FDelimiter(server.PathDelimiter())
{
    for (const std::string& id : server.HistoryItemIDs()) {
        const std::vector<std::string> parts = FHierarchical ? server.ParseItemId(id) : std::vector<std::string>{id};
        TNode* node = &FRoot;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            // One name can be both a branch and a leaf: with '.' as the delimiter, IDs "a" and
            // "a.b" give the root a leaf "a" and a branch "a" that holds the leaf "b".
            auto& branch = node->Branches[parts[i]];
            if (!branch)
                branch = std::make_unique<TNode>();
            node = branch.get();
        }
        // emplace keeps the first ID when two IDs split into the same path. Without a hierarchy
        // the leaf name is the whole ID.
        node->Leaves.emplace(parts.back(), id);
    }
}

// Follows branches only, so a path that ends in a leaf name gives null; an empty path gives the
// root.
const THDABrowserImpl::TNode* THDABrowserImpl::Find(const std::vector<std::string>& path) const
{
    const TNode* node = &FRoot;
    for (const std::string& part : path) {
        const auto it = node->Branches.find(part);
        if (it == node->Branches.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

std::string THDABrowserImpl::PathText(const std::vector<std::string>& path) const
{
    std::string text;
    for (const std::string& part : path)
        text += (text.empty() ? "" : std::string(1, FDelimiter)) + part;
    return text;
}

HRESULT THDABrowserImpl::GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!enumString)
        return E_POINTER;
    *enumString = nullptr;
    const TNode* here = Find(FBrowsePos);
    if (!here)
        here = &FRoot;
    std::vector<std::u16string> names;
    switch (browseType) {
    case OPCHDA_BRANCH:
        for (const auto& [name, node] : here->Branches)
            names.push_back(Utf8ToUtf16(name));
        break;
    case OPCHDA_LEAF:
    case OPCHDA_ITEMS:
        for (const auto& [name, id] : here->Leaves)
            names.push_back(Utf8ToUtf16(name));
        break;
    case OPCHDA_FLAT: {
        // A std::function, because the lambda has to call itself by name. A node's own leaves come
        // before those of its branches, both in the key order of the maps.
        const std::function<void(const TNode&)> walk = [&](const TNode& node) {
            for (const auto& [name, id] : node.Leaves)
                names.push_back(Utf8ToUtf16(id));
            for (const auto& [name, branch] : node.Branches)
                walk(*branch);
        };
        walk(*here);
        break;
    }
    default:
        return E_INVALIDARG;
    }
    // Noted before the names are moved away below. An empty result still hands out an enumerator,
    // along with S_FALSE.
    const bool empty = names.empty();
    *enumString = MakeObject<TStringsEnumerator>(std::move(names)).Detach();
    return empty ? S_FALSE : S_OK;
}

HRESULT THDABrowserImpl::ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!FHierarchical)
        return E_FAIL;
    if (!ClientTextFits(name))
        return E_INVALIDARG;
    const std::string text = WideStringToUtf8(name);
    switch (direction) {
    case OPCHDA_BROWSE_UP:
        if (FBrowsePos.empty())
            return E_FAIL;
        FBrowsePos.pop_back();
        return S_OK;
    case OPCHDA_BROWSE_DOWN: {
        // Built as a copy, so a refused move leaves the position as it was.
        std::vector<std::string> target = FBrowsePos;
        target.push_back(text);
        if (text.empty() || !Find(target))
            return E_INVALIDARG;
        FBrowsePos = std::move(target);
        return S_OK;
    }
    case OPCHDA_BROWSE_DIRECT: {
        std::vector<std::string> target;
        if (!text.empty())
            for (size_t start = 0;;) {
                const size_t end = text.find(FDelimiter, start);
                // For "a.b" with '.', the first pass takes "a" and sets start to 2; the second
                // finds no delimiter, and substr cuts the oversized length down to give "b".
                target.push_back(text.substr(start, end - start));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        if (!Find(target))
            return E_INVALIDARG;
        FBrowsePos = std::move(target);
        return S_OK;
    }
    }
    return E_INVALIDARG;
}

HRESULT THDABrowserImpl::GetItemID(LPCWSTR node, LPWSTR* itemId)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!itemId)
        return E_POINTER;
    *itemId = nullptr;
    const TNode* here = Find(FBrowsePos);
    if (!here || !ClientTextFits(node))
        return E_INVALIDARG;
    const auto it = here->Leaves.find(WideStringToUtf8(node));
    if (it == here->Leaves.end())
        return E_INVALIDARG;
    *itemId = TaskMemWideString(std::string_view(it->second));
    return *itemId ? S_OK : E_OUTOFMEMORY;
}

HRESULT THDABrowserImpl::GetBranchPosition(LPWSTR* branchPos)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!branchPos)
        return E_POINTER;
    *branchPos = TaskMemWideString(std::string_view(PathText(FBrowsePos)));
    return *branchPos ? S_OK : E_OUTOFMEMORY;
}

} // namespace quarn
