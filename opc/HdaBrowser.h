#pragma once
// A client's browser of the history items (one per CreateBrowse): the
// history item IDs split at the path delimiter into branches and leaves,
// taken when the browser is made, and the browser's own position in them.
#include "opc/interfaces/OpcHda.h"
#include "platform/com/ComObject.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TOpcItemServer;

class THDABrowserImpl final : public TComObject<IOPCHDA_Browser> {
public:
    explicit THDABrowserImpl(TOpcItemServer& server);

    // BRANCH: the child branches; LEAF and ITEMS: the child leaves; FLAT:
    // the item IDs of every leaf below the position. S_FALSE when empty.
    HRESULT GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString) override;
    // UP (E_FAIL at the root), DOWN into a child branch, DIRECT to a branch
    // by its path ("" is the root); E_INVALIDARG for a branch that is not there.
    HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name) override;
    // The item ID of a child leaf of the position; E_INVALIDARG when there is none.
    HRESULT GetItemID(LPCWSTR node, LPWSTR* itemId) override;
    HRESULT GetBranchPosition(LPWSTR* branchPos) override;

private:
    struct TNode {
        std::map<std::string, std::unique_ptr<TNode>> Branches;
        std::map<std::string, std::string> Leaves; // name -> item ID
    };

    const TNode* Find(const std::vector<std::string>& path) const;
    std::string PathText(const std::vector<std::string>& path) const;

    const bool FHierarchical;
    const char FDelimiter;
    TNode FRoot;
    std::vector<std::string> FBrowsePos;
};

} // namespace quarn
