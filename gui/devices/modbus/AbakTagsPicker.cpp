/*
 * Holds the state of a parameter picker: a two-level tree built once from the base, the selected
 * nodes, the parameters on offer, and either a chosen list or a single parameter. Changes to the
 * selection or to the chosen list end in ShowParams, which rebuilds the offer from the last
 * selected sub-group, less the disabled and chosen parameters. Groups, sub-groups and parameters
 * are held by raw pointer, so the base must outlive the picker.
 */
#include "gui/devices/modbus/AbakTagsPicker.h"

#include <algorithm>
#include <set>

namespace quarn {

namespace {

template <class T, class U>
bool Contains(const std::vector<T>& list, const U* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Both pointers of a node are compared, so a group and its own sub-group count as different nodes.
bool InTree(const std::vector<TAbakTreeItem>& tree, const TAbakNode& node)
{
    for (const TAbakTreeItem& item : tree) {
        if (item.Node == node)
            return true;
        if (InTree(item.Children, node))
            return true;
    }
    return false;
}

} // namespace

TAbakTagsPicker::TAbakTagsPicker(const TXParams* base, TAbakPickMode mode, std::vector<const TXParam*> disabled)
    : FMode(mode), FDisabled(std::move(disabled))
{
    if (!base)
        return;
    for (int g = 0; g < base->Count(); ++g) {
        TMGroup* group = base->GetItem(g);
        TAbakTreeItem root{group->Caption(), {group, nullptr}, {}};
        for (int s = 0; s < group->Count(); ++s) {
            TSubGroup* sub = group->GetItem(s);
            root.Children.push_back({sub->Caption(), {group, sub}, {}});
        }
        FTree.push_back(std::move(root));
    }
}

std::string TAbakTagsPicker::Caption() const
{
    return FMode == TAbakPickMode::Group ? "Выбор группы с параметрами ИВК Абак+" : "Выбор тегов ИВК Абак+";
}

int TAbakTagsPicker::Width() const
{
    switch (FMode) {
    case TAbakPickMode::Single: return 630;
    case TAbakPickMode::Group: return 450;
    case TAbakPickMode::Multi: break;
    }
    return 835;
}

void TAbakTagsPicker::SelectNodes(const std::vector<TAbakNode>& nodes)
{
    FSelected.clear();
    for (const TAbakNode& node : nodes)
        if (InTree(FTree, node) && std::find(FSelected.begin(), FSelected.end(), node) == FSelected.end())
            FSelected.push_back(node);
    // Only the newest entry stays: A, B, C becomes C.
    if (FMode != TAbakPickMode::Group && FSelected.size() > 1)
        FSelected.erase(FSelected.begin(), FSelected.end() - 1);
    ShowParams();
}

bool TAbakTagsPicker::Offered(const TXParam* param) const
{
    return param && !Contains(FDisabled, param) && !Contains(FChosen, param);
}

void TAbakTagsPicker::ShowParams()
{
    FParams.clear();
    if (FMode == TAbakPickMode::Group || FSelected.empty())
        return;
    TSubGroup* sub = FSelected.back().SubGroup;
    if (!sub)
        return;
    for (int i = 0; i < sub->Count(); ++i)
        if (TXParam* param = sub->GetItem(i); Offered(param))
            FParams.push_back(param);
    if (FSingle && !Contains(FParams, FSingle))
        FSingle = nullptr;
}

void TAbakTagsPicker::Choose(const std::vector<const TXParam*>& params)
{
    if (FMode != TAbakPickMode::Multi)
        return;
    for (const TXParam* param : params) {
        auto shown = std::find(FParams.begin(), FParams.end(), param);
        // FChosen grows during the loop, so a parameter passed twice is refused the second time.
        if (shown != FParams.end() && Offered(param))
            FChosen.push_back(*shown);
    }
    // Runs after the loop because it rebuilds FParams, which the loop still searches.
    ShowParams();
}

void TAbakTagsPicker::Remove(const std::vector<int>& rows)
{
    // Indexes refer to the list before removal: rows 0 and 2 of four leave 1 and 3. Repeated or
    // out-of-range rows have no effect.
    std::set<int> gone(rows.begin(), rows.end());
    std::vector<TXParam*> kept;
    for (int i = 0; i < static_cast<int>(FChosen.size()); ++i)
        if (!gone.count(i))
            kept.push_back(FChosen[i]);
    FChosen = std::move(kept);
    ShowParams();
}

void TAbakTagsPicker::SelectParam(const TXParam* param)
{
    // A parameter not on offer, null included, clears the choice; the search also yields the
    // stored non-const pointer.
    auto shown = std::find(FParams.begin(), FParams.end(), param);
    FSingle = shown != FParams.end() ? *shown : nullptr;
}

std::vector<TXParam*> TAbakTagsPicker::ParamsList() const
{
    switch (FMode) {
    case TAbakPickMode::Multi: return FChosen;
    case TAbakPickMode::Single: return FSingle ? std::vector<TXParam*>{FSingle} : std::vector<TXParam*>{};
    case TAbakPickMode::Group: break;
    }
    return {};
}

std::vector<TAbakNode> TAbakTagsPicker::SelectedGroups() const
{
    if (FMode != TAbakPickMode::Group)
        return {};
    // A, then B, then C selected comes back as C, B, A.
    return {FSelected.rbegin(), FSelected.rend()};
}

} // namespace quarn
