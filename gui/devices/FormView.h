#pragma once
// Draws a TFormModel: one tab per page, a form layout per page (group boxes
// for grouped fields), every control named by its field, red entries with
// a yellow font and the reason under the entry and as its tooltip. The view only forwards what the
// user does to the model and mirrors the model back.
#include "gui/devices/FormModel.h"

#include <QWidget>
#include <functional>
#include <map>

class QComboBox;
class QFormLayout;
class QLabel;
class QListWidget;
class QTabWidget;

namespace quarn {

class TFormView : public QWidget {
public:
    using TCustomFactory = std::function<QWidget*(QWidget* parent)>;

    // Custom fields are made by the factory of their name.
    TFormView(TFormModel& model, const std::map<std::string, TCustomFactory>& custom = {}, QWidget* parent = nullptr);
    ~TFormView() override;

    // The control of a field; nullptr when none.
    QWidget* Control(const std::string& name) const;
    // Shows the field's page and gives its control the focus.
    void FocusField(const std::string& name);
    // The first page's first control that takes input gets the focus (a
    // field's text selected, so that typing replaces it).
    void FocusFirstField();
    // Mirrors the model (also called on the model's OnChanged).
    void Sync();

private:
    QWidget* MakeControl(TFormField& field, QWidget* page);
    // The row under the field's control that shows why its entry is refused.
    void AddReasonRow(const TFormField& field, QFormLayout& target, QWidget* owner);
    static void SyncItems(QComboBox& box, const std::vector<std::string>& items);
    // The box at least as wide as its longest item needs.
    static void FitToItems(QComboBox& box);
    static void SyncList(QListWidget& list, const TFormField& field);

    TFormModel& FModel;
    QTabWidget* FTabs = nullptr;
    std::map<std::string, QWidget*> FControls;
    std::map<std::string, QWidget*> FLabels;
    std::map<std::string, QLabel*> FReasons;
    // A group box is shown while one of its fields is.
    std::map<std::string, QWidget*> FGroupBoxes;
    bool FSyncing = false;
};

} // namespace quarn
