/*
 * Answers the window logic's questions with real Qt dialogs owned by FOwner. File questions share
 * AskFile, message boxes share Box, and the remaining methods open their own form and turn its
 * result into a plain value. A cancelled dialog comes back as an empty string, an empty optional
 * or Cancel, so callers never see Qt types. Most of the larger dialogs run through ExecRegistered
 * rather than a plain exec.
 */
#include "gui/main/QtWindowPorts.h"

#include "gui/main/ConfigEditors.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/ErrorBox.h"
#include "gui/main/FileDialogTexts.h"
#include "gui/main/ProtectionForms.h"
#include "gui/main/SearchForms.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Builds and runs one message box, and returns the button that ended it.
QMessageBox::StandardButton Box(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
                                const std::string& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, Q(caption), BoxText(text), buttons, owner);
    box.setObjectName("MessageBox");
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, "Да"}, {QMessageBox::No, "Нет"}, {QMessageBox::Cancel, "Отмена"}};
    // Puts Russian captions on the buttons. A button the box was not given comes back as null and
    // is skipped.
    for (const auto& [button, text] : captions)
        if (QAbstractButton* control = box.button(button))
            control->setText(QString::fromUtf8(text));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

// Turns a "text|pattern" filter into Qt's "text (pattern)" form: "Logs|*.log" becomes "Logs
// (*.log)". A filter without a bar is passed on as it is.
QString QtFileFilter(const TFileFilter& filter)
{
    const std::string::size_type bar = filter.Filter.find('|');
    if (bar == std::string::npos)
        return Q(filter.Filter);
    const std::string text = filter.Filter.substr(0, bar);
    const std::string pattern = filter.Filter.substr(bar + 1);
    // The text already shows its pattern in brackets, and Qt reads it from there: "Logs
    // (*.log)|*.log" becomes "Logs (*.log)", not a doubled pattern.
    if (text.find('(') != std::string::npos)
        return Q(text);
    return Q(text + " (" + pattern + ")");
}

// Runs the open or save dialog and returns the chosen path, or an empty string when the user
// cancels.
std::string TQtWindowPorts::AskFile(const TFileFilter& filter, bool save)
{
    QFileDialog dialog(FOwner);
    dialog.setObjectName(save ? "SaveDialog" : "OpenDialog");
    dialog.setWindowTitle(QString::fromUtf8(save ? "Сохранить как" : "Открыть"));
    // The proxy model and the column width below work only on Qt's own dialog, not on the
    // system's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a new file; opening needs one that exists.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFileFilter(filter));
    // Qt adds this suffix to a typed name that has none.
    if (!filter.DefaultExt.empty())
        dialog.setDefaultSuffix(Q(filter.DefaultExt));
    // The start folder is looked up by filter, so each kind of file can have its own.
    dialog.setDirectory(Q(FFolders.StartFolder(filter.Filter, ConfigPath())));
    // The dialog is the model's parent and deletes it.
    dialog.setProxyModel(new TFileDialogTexts(&dialog));
    // Wide enough for the names, sizes, kinds and dates side by side.
    dialog.resize(860, 520);
    // Column 3 holds the date. The width is measured from a sample in the view's font, plus a
    // margin. The view is found by Qt's internal object name, so it may be missing.
    if (auto* files = dialog.findChild<QTreeView*>("treeView"))
        files->header()->resizeSection(3, files->fontMetrics().horizontalAdvance("00.00.0000 00:00:00") + 24);
    if (ExecRegistered(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const std::string chosen = dialog.selectedFiles().first().toStdString();
    // Only an accepted choice is reported, under the same filter text that StartFolder was asked
    // with.
    FFolders.Chosen(filter.Filter, chosen);
    return chosen;
}

std::string TQtWindowPorts::AskOpenFile(const TFileFilter& filter) { return AskFile(filter, false); }

std::string TQtWindowPorts::AskSaveFile(const TFileFilter& filter) { return AskFile(filter, true); }

TAnswer TQtWindowPorts::AskYesNoCancel(const std::string& caption, const std::string& text)
{
    switch (Box(FOwner, QMessageBox::Question, caption, text,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return TAnswer::Yes;
    case QMessageBox::No:
        return TAnswer::No;
    // Closing the box without an answer counts as Cancel too.
    default:
        return TAnswer::Cancel;
    }
}

bool TQtWindowPorts::AskYesNo(const std::string& caption, const std::string& text)
{
    // Any result other than Yes means no.
    return Box(FOwner, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtWindowPorts::ShowError(const std::string& caption, const std::string& text)
{
    Box(FOwner, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

void TQtWindowPorts::ShowWarning(const std::string& caption, const std::string& text)
{
    Box(FOwner, QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

void TQtWindowPorts::ShowInformation(const std::string& caption, const std::string& text)
{
    Box(FOwner, QMessageBox::Information, caption, text, QMessageBox::Ok);
}

// An empty optional means that the user cancelled; an empty string means Ok with nothing typed.
// The caller treats these differently: the first ends quietly, the second is checked as a
// password.
std::optional<std::string> TQtWindowPorts::AskPassword(const std::string& caption)
{
    TChangePasswordForm form(FOwner);
    form.setWindowTitle(Q(caption));
    // Not registered: it is asked only while polling is stopped.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.PassEdit()->text().toStdString();
}

std::optional<std::string> TQtWindowPorts::AskGroupName(const std::string& caption, const std::string& name)
{
    // A working copy, because the registered editor writes the new name into it.
    std::string entered = name;
    if (ConfigEditors().AskGroupName)
        return ConfigEditors().AskGroupName(FOwner, entered) ? std::optional<std::string>(entered) : std::nullopt;
    // Plain input box for when no editor is registered. The flag is needed to tell Cancel from an
    // empty name, as getText returns an empty text for both.
    bool ok = false;
    const QString text = QInputDialog::getText(FOwner, Q(caption), QString::fromUtf8("Имя группы"), QLineEdit::Normal,
                                               Q(name), &ok);
    return ok ? std::optional<std::string>(text.toStdString()) : std::nullopt;
}

void TQtWindowPorts::ShowSecureForm(TConfiguration& config)
{
    // The form gets this object as its ports, so its messages come back through the methods above.
    // Its result is not needed, because it edits config directly.
    TSecureForm form(FOwner, config, *this);
    ExecRegistered(form);
}

std::optional<TTagSearchRequest> TQtWindowPorts::AskTagSearch()
{
    TFindTegForm form(FOwner);
    if (ExecRegistered(form) != QDialog::Accepted)
        return std::nullopt;
    // Read while the form still exists; the request is returned by value.
    return form.Request();
}

void TQtWindowPorts::ShowLicence()
{
    TLicenceForm form(FOwner);
    ExecRegistered(form);
}

} // namespace quarn
