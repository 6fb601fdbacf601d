#pragma once
// A modal dialog drawn from a form: the form's pages, then "OK" and
// "Отмена". OK closes only when the form accepts (no red field, its own
// checks pass) and the caller's veto allows; else the focus goes to the
// field the form names. Escape and "Отмена" always close.
#include "gui/devices/FormModel.h"
#include "gui/devices/FormView.h"

#include <QDialog>
#include <memory>

class QPushButton;
class QTimer;

namespace quarn {

class TFormDialog : public QDialog {
public:
    explicit TFormDialog(QWidget* parent = nullptr);
    // The view goes before the form it draws (a child widget would outlive it).
    ~TFormDialog() override;

    TFormModel& Form() { return FForm; }
    // Draws the form (after its fields were declared); Custom: the makers
    // of its custom fields.
    void BuildView(const std::map<std::string, TFormView::TCustomFactory>& custom = {});
    TFormView* View() const { return FView; }
    QPushButton* OkButton() const { return FOkButton; }

    // Read-only: every field disabled and OK disabled.
    void SetReadOnly(bool value);
    // A caller's veto on closing with OK (true at creation).
    bool EnableClose() const { return FEnableClose; }
    void SetEnableClose(bool value) { FEnableClose = value; }

    // What the OK button does.
    void TryAccept();
    // Fills the form from the working copy; done once, when first shown.
    void LoadForm();

    // Cancelled from outside (or by "Отмена"): the form's background work
    // ends first, and a busy form closes too.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TFormModel FForm;
    TFormView* FView = nullptr;
    QPushButton* FOkButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QTimer* FTimer = nullptr;
    bool FEnableClose = true;
    bool FLoaded = false;
    bool FShown = false;
};

} // namespace quarn
