/*
 * Keeps the working channels and derives the list rows, selection and editor state from them.
 * FChannels holds the channels in list order, while FRows holds the same pointers in display
 * order, so sorting never changes the list. FSelected and FFocused point to channels rather than
 * rows and therefore survive a sort. The model frees the channels itself, so a pointer has to
 * leave the selection, the rows and the list before its channel is deleted. Select updates the
 * form, and the operations that change rows then call OnRowsChanged.
 */
#include "gui/devices/ChannelsModel.h"

#include "engine/channels/ChannelKindChoice.h"
#include "engine/channels/DeviceClasses.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "platform/Collation.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quarn {

namespace {

// The class of serial-port enumerators the port list looks at first.
const TGUID kMultiPortClassGuid{0xDF799E12, 0x3C56, 0x421B, {0xB2, 0x98, 0xB6, 0xD3, 0x64, 0x2B, 0xC8, 0x78}};

// The number of a "Порт" cell; empty or not a number counts as 0.
int64_t PortNumber(const std::string& text)
{
    int64_t value = 0;
    // The whole text has to be consumed: "502" gives 502, while "502a" and a number too large for
    // int64_t give 0.
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && rest == text.data() + text.size() ? value : 0;
}

} // namespace

std::optional<std::string> PortFromDisplayName(const std::string& displayName)
{
    if (displayName.empty() || displayName.find("<->") != std::string::npos ||
        displayName.find("LPT") != std::string::npos)
        return std::nullopt;
    const size_t open = displayName.find('(');
    if (open == std::string::npos)
        return std::nullopt;
    const std::string bracketed = displayName.substr(open);
    // A name ending in a lone "(" gives an empty string rather than nullopt, so ListComPorts still
    // adds an entry for it.
    if (bracketed.size() < 2)
        return std::string();
    // Drops the first and last character: "(COM5)" has 6, so 4 are taken from position 1.
    return bracketed.substr(1, bracketed.size() - 2);
}

std::vector<std::string> ListComPorts(TClassesList& classes)
{
    std::vector<std::string> ports;
    // The multi-port class is asked first, so its ports lead the list. A port found in both
    // classes is listed twice.
    for (const TGUID* classGuid : {&kMultiPortClassGuid, &kPortsClassGuid}) {
        classes.UpdateDrivers(classGuid);
        for (int c = 0; c < classes.Count(); ++c) {
            const TClassInfo& info = *classes.GetItem(c);
            for (int d = 0; d < info.Count(); ++d)
                if (std::optional<std::string> port = PortFromDisplayName(info.GetItem(d)->DisplayName()))
                    ports.push_back(*port);
        }
    }
    return ports;
}

TChannelsModel::TChannelsModel(std::vector<std::string> ports) : FPorts(std::move(ports))
{
    DeclareFields();
    FForm.Refresh(); // nothing selected: every editor hidden
}

TChannelsModel::~TChannelsModel()
{
    // TakeChannels empties the selection, rows and list first, so nothing refers to a channel
    // while it is freed. Channels already handed over are no longer in the list and are not
    // touched.
    for (TChannel* channel : TakeChannels())
        delete channel;
}

bool TChannelsModel::SameKind() const
{
    // No focus counts as not the same kind, which makes Select refresh the form instead of loading
    // it.
    if (!FFocused)
        return false;
    return std::all_of(FSelected.begin(), FSelected.end(),
                       [this](const TChannel* channel) { return channel->ChannelType() == FFocused->ChannelType(); });
}

// Returns the error text, or an empty string for an accepted name. The focused channel is skipped
// so that it may keep its own name; other selected channels still count as taken.
std::string TChannelsModel::CheckName(const std::string& name) const
{
    // The device's channel boxes show this very text for "no channel", so a channel of that name
    // could not be told apart.
    if (SameTextIgnoringCase(name, kReservedName))
        return "Недопустимое имя канала связи";
    for (const TChannel* channel : FChannels)
        if (channel != FFocused && SameTextIgnoringCase(channel->Name(), name))
            return "Канал с таким именем уже существует";
    return {};
}

void TChannelsModel::TextsChanged()
{
    if (OnTextsChanged)
        OnTextsChanged();
}

void TChannelsModel::RowsChanged()
{
    if (OnRowsChanged)
        OnRowsChanged();
}

void TChannelsModel::Fill(const TChannelsList& source)
{
    // Adds to what is already held. Each AddChannel selects its own row, so the selection is moved
    // back to the first row afterwards.
    for (const TChannel* channel : source)
        AddChannel(channel->CloneChannel(false));
    if (!FRows.empty())
        Select({0}, 0);
}

void TChannelsModel::AddChannel(std::unique_ptr<TChannel> channel)
{
    TChannel* added = channel.release();
    FChannels.Add(added);
    FRows.push_back(added);
    // Selected before RowsChanged, so a listener that reads SelectedRows already finds the new
    // row. The row goes to the end even if the rows were sorted.
    Select({RowCount() - 1}, RowCount() - 1);
    RowsChanged();
}

void TChannelsModel::AddChannelOfKind(int index)
{
    TChannelKindChoice choice;
    choice.SetItemIndex(index);
    if (std::unique_ptr<TChannel> channel = choice.CreateChannel())
        AddChannel(std::move(channel));
}

void TChannelsModel::Duplicate()
{
    if (!FFocused)
        return;
    std::unique_ptr<TChannel> copy = FFocused->CloneChannel(true);
    copy->SetName("");
    AddChannel(std::move(copy));
}

void TChannelsModel::DeleteSelected()
{
    // A copy, because Select clears FSelected. Deselecting first also lets the form drop these
    // channels while they still exist.
    const std::vector<TChannel*> doomed = FSelected;
    Select({}, -1);
    for (TChannel* channel : doomed) {
        FRows.erase(std::find(FRows.begin(), FRows.end(), channel));
        FChannels.Remove(channel);
        delete channel;
    }
    RowsChanged();
}

int TChannelsModel::RowOf(const TChannel* channel) const
{
    const auto found = std::find(FRows.begin(), FRows.end(), channel);
    // A null or unknown channel gives -1, which Select takes as no particular focus.
    return found == FRows.end() ? -1 : static_cast<int>(found - FRows.begin());
}

std::array<std::string, 4> TChannelsModel::RowTexts(int row) const
{
    const TChannel& channel = *RowChannel(row);
    // Cells without a meaning for the kind stay empty: a serial channel has no port number, a
    // server channel no address.
    std::array<std::string, 4> texts{channel.Name(), "", "", channel.ChannelTypeString()};
    if (const auto* serial = dynamic_cast<const TSerialChannel*>(&channel)) {
        texts[colAddress] = serial->PortName();
    } else if (const auto* tcp = dynamic_cast<const TEthernetChannel*>(&channel)) {
        texts[colAddress] = tcp->Host();
        texts[colPort] = std::to_string(tcp->Port());
    } else if (const auto* snmp = dynamic_cast<const TSNMPChannel*>(&channel)) {
        texts[colAddress] = snmp->Host();
        texts[colPort] = std::to_string(snmp->Port());
    } else if (const auto* server = dynamic_cast<const TEthernetServerChannel*>(&channel)) {
        texts[colPort] = std::to_string(server->Port());
    }
    return texts;
}

void TChannelsModel::SortByColumn(int column)
{
    FEditColIndex = column;
    // One flag serves all columns and flips with each click, whichever header is clicked.
    FDescOrder = !FDescOrder;
    // Negative: A before B in ascending order.
    const auto compare = [this](TChannel* a, TChannel* b) -> int {
        const std::string ta = RowTexts(RowOf(a))[FEditColIndex];
        const std::string tb = RowTexts(RowOf(b))[FEditColIndex];
        switch (FEditColIndex) {
        case colName:
        case colAddress:
            return CompareLocaleText(FoldCase(ta), FoldCase(tb));
        case colPort: {
            // Compared as numbers, 502 comes before 10000; as text it would come after.
            const int64_t na = PortNumber(ta), nb = PortNumber(tb);
            return na < nb ? -1 : na == nb ? 0 : 1;
        }
        default:
            return 0;
        }
    };
    // Sorts a copy, because the comparison finds its texts through RowOf in FRows, which must hold
    // still until the sort is done.
    std::vector<TChannel*> rows = FRows;
    std::stable_sort(rows.begin(), rows.end(), [&](TChannel* a, TChannel* b) {
        const int order = compare(a, b);
        // Turning the test round, instead of reversing the result, keeps equal rows in their
        // previous order in both directions.
        return FDescOrder ? order > 0 : order < 0;
    });
    FRows = std::move(rows);
    RowsChanged();
}

void TChannelsModel::Select(const std::vector<int>& rows, int focusedRow)
{
    std::vector<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    FSelected.clear();
    for (int row : ordered)
        FSelected.push_back(RowChannel(row));
    FFocused = nullptr;
    // A focused row outside the selection is ignored, and the topmost selected row takes its
    // place: rows {4, 1} with focus -1 focus row 1.
    if (focusedRow >= 0 && std::count(ordered.begin(), ordered.end(), focusedRow))
        FFocused = RowChannel(focusedRow);
    else if (!FSelected.empty())
        FFocused = FSelected.front();
    // Mixed kinds keep what the shared fields showed last.
    if (SameKind())
        FForm.Load();
    else
        FForm.Refresh();
}

std::vector<int> TChannelsModel::SelectedRows() const
{
    std::vector<int> rows;
    for (const TChannel* channel : FSelected)
        rows.push_back(RowOf(channel));
    // FSelected keeps the order from the time of selection, so after a sort its rows may come out
    // as 5, 2 and are put in order here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<TChannel*> TChannelsModel::TakeChannels()
{
    Select({}, -1);
    // Taken from the list, not from the rows, so the sorting on screen does not affect the order
    // handed over. The caller now has to free them.
    std::vector<TChannel*> channels(FChannels.begin(), FChannels.end());
    FChannels.Clear();
    FRows.clear();
    return channels;
}

} // namespace quarn
