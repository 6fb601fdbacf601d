#pragma once
// The column layouts of the main list, one per group of device kinds, with
// built-in defaults, kept in "view.xml" of the data folder. Column objects
// are made once; loading, the columns dialog and Assign change only their
// contents or order, so the list may keep pointers to them. A kind's windows
// bind it to its layout (BindColumnLayout); the device rows use "none".
#include "engine/DeviceType.h"
#include "foundation/Xml.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

enum TDeviceColumnViewMode : uint8_t {
    dcvmRun = 0,  // shown only while polling runs
    dcvmEdit = 1, // shown only while polling is stopped
    dcvmBoth = 2,
};

struct TDeviceColumn {
    std::string Name;         // the caption
    std::string PropertyName; // the published property shown; the element in "view.xml"
    uint16_t Width = 50;
    bool Visible = true;
    TDeviceColumnViewMode ViewMode = dcvmBoth;
    bool ConfigProtected = false; // hidden while the configuration is locked with view protection

    void Assign(const TDeviceColumn& other) { *this = other; }
};

class TDeviceColumnsList {
public:
    // Caption: the layout's item in the columns dialog, which lists the
    // layouts by DialogPlace; empty: not offered there.
    TDeviceColumnsList(std::string section, std::string caption, int dialogPlace,
                       const std::vector<TDeviceColumn>& columns);
    TDeviceColumnsList(const TDeviceColumnsList&) = delete;
    TDeviceColumnsList& operator=(const TDeviceColumnsList&) = delete;

    const std::string& Section() const { return FSection; }
    const std::string& Caption() const { return FCaption; }
    int DialogPlace() const { return FDialogPlace; }
    int Count() const { return static_cast<int>(FColumns.size()); }
    TDeviceColumn* GetItem(int index) const;
    TDeviceColumn* FindByPropertyName(std::string_view name) const;
    // Copies the contents of Other's columns index by index.
    void Assign(const TDeviceColumnsList& other);
    // Exchanges the contents of two columns (the dialog's move).
    void Exchange(int first, int second);

    // Orders and sets the columns by the section's elements; a bad attribute
    // keeps that column's current value (logged), unknown and repeated
    // elements are ignored, columns not named follow in their order.
    void LoadSettings(TXmlNode node);
    void SaveSettings(TXmlNode node) const;

private:
    std::string FSection;
    std::string FCaption;
    int FDialogPlace;
    std::vector<std::unique_ptr<TDeviceColumn>> FColumns;
};

class TAppViewSettings {
public:
    // The 17 layouts with their defaults.
    TAppViewSettings();
    TAppViewSettings(const TAppViewSettings&) = delete;
    TAppViewSettings& operator=(const TAppViewSettings&) = delete;

    int Count() const { return static_cast<int>(FLists.size()); }
    TDeviceColumnsList& Layout(int index) const { return *FLists[index]; }
    // The layout of a kind; none for a kind bound to no layout.
    TDeviceColumnsList* GetItem(TDeviceType kind) const;
    TDeviceColumnsList* FindSection(std::string_view section) const;
    // The layouts the columns dialog offers, in its order.
    std::vector<TDeviceColumnsList*> DialogLayouts() const;
    void Assign(const TAppViewSettings& other);

    // "view.xml": a missing file keeps the defaults; faults are logged.
    void LoadSettings(const std::string& fileName);
    void LoadFromText(const std::string& text);
    void SaveSettings(const std::string& fileName) const;

private:
    void LoadDocument(const TXmlDocument& doc);
    std::vector<std::unique_ptr<TDeviceColumnsList>> FLists;
};

// Shows a kind's tags in the layout of that section.
void BindColumnLayout(TDeviceType kind, std::string section);

// The window's one set of layouts.
TAppViewSettings& AppViewSettings();

} // namespace quarn
