#pragma once
// The configuration commands' dialogs on the screen: Qt's own (not the
// desktop's) file dialogs, message boxes over the main window, and the
// protection, search and licence windows.
#include "gui/main/FileDialogFolders.h"
#include "gui/main/WindowPorts.h"

#include <QString>
#include <functional>

class QWidget;

namespace quarn {

class TQtWindowPorts : public IWindowPorts {
public:
    explicit TQtWindowPorts(QWidget* owner) : FOwner(owner) {}

    std::string AskOpenFile(const TFileFilter& filter) override;
    std::string AskSaveFile(const TFileFilter& filter) override;
    TAnswer AskYesNoCancel(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void ShowWarning(const std::string& caption, const std::string& text) override;
    void ShowInformation(const std::string& caption, const std::string& text) override;
    std::optional<std::string> AskPassword(const std::string& caption) override;
    std::optional<std::string> AskGroupName(const std::string& caption, const std::string& name) override;
    void ShowSecureForm(TConfiguration& config) override;
    std::optional<TTagSearchRequest> AskTagSearch() override;
    void ShowLicence() override;

    // The open configuration's file, where the file dialogs start.
    std::function<std::string()> ConfigPath = [] { return std::string(); };

private:
    std::string AskFile(const TFileFilter& filter, bool save);

    QWidget* FOwner;
    TFileDialogFolders FFolders;
};

// "Файл конфигурации (*.cfx)|*.cfx" as Qt writes a filter; "csv|*.csv"
// becomes "csv (*.csv)".
QString QtFileFilter(const TFileFilter& filter);

} // namespace quarn
