#pragma once
// The Abak+ parameter picker without its window: the tree of groups and
// sub-groups of a base, the parameters of the chosen sub-group, the chosen
// list (multi mode) and the result of each mode.
#include "drivers/modbus/abak/AbakXParams.h"

#include <string>
#include <vector>

namespace quarn {

enum class TAbakPickMode {
    Single, // one parameter, for the tag editor
    Multi,  // a list of parameters, for adding many tags
    Group,  // whole groups and sub-groups, for the predefined groups
};

// A tree node: a group, or one of its sub-groups.
struct TAbakNode {
    TMGroup* Group = nullptr;
    TSubGroup* SubGroup = nullptr; // nullptr for the group itself
    bool operator==(const TAbakNode&) const = default;
};

struct TAbakTreeItem {
    std::string Caption;
    TAbakNode Node;
    std::vector<TAbakTreeItem> Children;
};

class TAbakTagsPicker {
public:
    // `disabled`: parameters the caller does not want offered; never shown
    // and never chosen.
    TAbakTagsPicker(const TXParams* base, TAbakPickMode mode, std::vector<const TXParam*> disabled = {});

    TAbakPickMode Mode() const { return FMode; }
    std::string Caption() const;
    int Width() const; // the window's width in this mode
    bool ShowsParams() const { return FMode != TAbakPickMode::Group; }
    bool ShowsChosen() const { return FMode == TAbakPickMode::Multi; }
    bool TreeMultiSelect() const { return FMode == TAbakPickMode::Group; }

    const std::vector<TAbakTreeItem>& Tree() const { return FTree; }
    // The tree's selection in the order it was made; outside group mode only
    // the last counts. Nodes not in the tree are dropped.
    void SelectNodes(const std::vector<TAbakNode>& nodes);
    const std::vector<TAbakNode>& SelectedNodes() const { return FSelected; }

    // The middle list: the current sub-group's parameters, in order, less
    // the chosen and the disabled ones.
    const std::vector<TXParam*>& Params() const { return FParams; }
    // Multi mode: appends the given parameters of the middle list; others
    // (disabled, already chosen, not shown) are ignored.
    void Choose(const std::vector<const TXParam*>& params);
    // "Удалить из списка": the chosen list's rows given by index.
    void Remove(const std::vector<int>& rows);
    const std::vector<TXParam*>& Chosen() const { return FChosen; }
    // Single mode: the parameter selected in the middle list (nullptr clears).
    void SelectParam(const TXParam* param);

    // OK: the parameters of a parameter mode...
    std::vector<TXParam*> ParamsList() const;
    // ...or the groups of group mode, last selected first.
    std::vector<TAbakNode> SelectedGroups() const;

private:
    bool Offered(const TXParam* param) const;
    void ShowParams();

    TAbakPickMode FMode;
    std::vector<const TXParam*> FDisabled;
    std::vector<TAbakTreeItem> FTree;
    std::vector<TAbakNode> FSelected;
    std::vector<TXParam*> FParams;
    std::vector<TXParam*> FChosen;
    TXParam* FSingle = nullptr;
};

} // namespace quarn
