#pragma once
// The logic of the channels editor without a screen: working clones of the
// configuration's channels (keeping their GUIDs, so device bindings stay
// valid), the rows of the list with their sorting, the selection, and the
// editor fields. Every change in a field goes at once to every selected
// channel; with channels of mixed kinds only the timing fields and the two
// boxes are offered. A refused entry (a taken name, a number that does not
// parse or does not fit) stays red and refuses OK.
#include "engine/channels/ChannelsList.h"
#include "gui/devices/FormModel.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

class TClassesList;

// The port a display name of the system's port list stands for: the text
// between the brackets ("USB Serial Port (COM5)" gives "COM5"); none for an
// empty name, a name without "(", a printer port ("LPT") or a "<->" link.
std::optional<std::string> PortFromDisplayName(const std::string& displayName);
// The ports of the system's port list, in its order.
std::vector<std::string> ListComPorts(TClassesList& classes);

class TChannelsModel {
public:
    enum TColumn { colName = 0, colAddress = 1, colPort = 2, colType = 3 };
    static constexpr const char* kReservedName = "Не используется";

    // Ports: what the port box offers.
    explicit TChannelsModel(std::vector<std::string> ports);
    // Frees every channel still held.
    ~TChannelsModel();
    TChannelsModel(const TChannelsModel&) = delete;
    TChannelsModel& operator=(const TChannelsModel&) = delete;

    // A clone of every channel of Source in order; the first row selected.
    void Fill(const TChannelsList& source);
    // Appends the channel (an unnamed one gets the first free default name)
    // and its row, and makes it the only selected row.
    void AddChannel(std::unique_ptr<TChannel> channel);
    // A new channel of the kind at Index of the kind chooser's items.
    void AddChannelOfKind(int index);
    // A clone of the focused channel with a new GUID and no name.
    void Duplicate();
    // Removes and frees every selected channel; nothing stays selected.
    void DeleteSelected();

    // Rows in the view's order.
    int RowCount() const { return static_cast<int>(FRows.size()); }
    TChannel* RowChannel(int row) const { return FRows.at(static_cast<size_t>(row)); }
    int RowOf(const TChannel* channel) const;
    std::array<std::string, 4> RowTexts(int row) const;
    // A click on a column header: sorts the rows by it, the first click descending.
    void SortByColumn(int column);

    // The rows selected (any order) and the focused one among them (-1: the first).
    void Select(const std::vector<int>& rows, int focusedRow);
    const std::vector<TChannel*>& Selected() const { return FSelected; }
    TChannel* Focused() const { return FFocused; }
    std::vector<int> SelectedRows() const;

    TFormModel& Form() { return FForm; }
    // OK: refused while a shown field is red (Focus names it).
    bool Accept(std::string& focus) { return FForm.Accept(focus); }

    // The working channels in list order (not owning).
    TChannelsList& Channels() { return FChannels; }
    // Hands every channel over: the list is emptied without freeing them.
    std::vector<TChannel*> TakeChannels();

    // The rows were added, removed or reordered / a row's texts changed.
    std::function<void()> OnRowsChanged;
    std::function<void()> OnTextsChanged;

private:
    void DeclareFields();
    bool AnySelected() const { return FFocused != nullptr; }
    // Every selected channel has the focused one's kind.
    bool SameKind() const;
    bool ShowsKind(TChannelType type) const { return SameKind() && FFocused->ChannelType() == type; }
    template <class TKind>
    TKind* FocusedAs() const
    {
        return dynamic_cast<TKind*>(FFocused);
    }
    template <class TKind, class TWrite>
    void ForSelected(TWrite write)
    {
        for (TChannel* channel : FSelected)
            if (auto* kind = dynamic_cast<TKind*>(channel))
                write(*kind);
    }
    std::string CheckName(const std::string& name) const;
    void TextsChanged();
    void RowsChanged();

    std::vector<std::string> FPorts;
    TChannelsList FChannels{false};
    std::vector<TChannel*> FRows;
    std::vector<TChannel*> FSelected;
    TChannel* FFocused = nullptr;
    int FEditColIndex = 0;
    bool FDescOrder = false;
    TFormModel FForm;
};

} // namespace quarn
