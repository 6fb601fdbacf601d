#pragma once
// The dialogs open for editing: a start of polling closes them all with
// Cancel, so that nothing edited meanwhile is written back.
class QDialog;

namespace quarn {

void RegisterDialog(QDialog* dialog);
void UnregisterDialog(QDialog* dialog);
// Every registered dialog ends with Cancel (main thread).
void CancelOpenDialogs();
int OpenDialogsCount();

// Registered for its lifetime.
class TRegisteredDialog {
public:
    explicit TRegisteredDialog(QDialog* dialog) : FDialog(dialog) { RegisterDialog(dialog); }
    ~TRegisteredDialog() { UnregisterDialog(FDialog); }
    TRegisteredDialog(const TRegisteredDialog&) = delete;
    TRegisteredDialog& operator=(const TRegisteredDialog&) = delete;

private:
    QDialog* FDialog;
};

} // namespace quarn
