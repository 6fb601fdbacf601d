#include "gui/devices/FormView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

const char* kRedStyle = "QLineEdit, QComboBox { background-color: red; color: yellow; }";

} // namespace

TFormView::TFormView(TFormModel& model, const std::map<std::string, TCustomFactory>& custom, QWidget* parent)
    : QWidget(parent), FModel(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    FTabs = new QTabWidget(this);
    FTabs->setObjectName("PageControl");
    outer->addWidget(FTabs);
    for (TFormPage& page : FModel.Pages()) {
        auto* pageWidget = new QWidget(FTabs);
        auto* pageLayout = new QVBoxLayout(pageWidget);
        QFormLayout* form = nullptr;
        std::map<std::string, QFormLayout*> groups;
        for (TFormField& field : page.Fields) {
            QFormLayout* target = nullptr;
            QWidget* owner = pageWidget;
            if (!field.Group.empty()) {
                auto found = groups.find(field.Group);
                if (found == groups.end()) {
                    auto* box = new QGroupBox(Q(field.Group), pageWidget);
                    found = groups.emplace(field.Group, new QFormLayout(box)).first;
                    FGroupBoxes[field.Group] = box;
                    pageLayout->addWidget(box);
                    form = nullptr; // fields after the box start a new form
                }
                target = found->second;
                owner = target->parentWidget();
            } else {
                if (!form) {
                    form = new QFormLayout();
                    pageLayout->addLayout(form);
                }
                target = form;
            }
            QWidget* control = nullptr;
            if (field.Kind == TFieldKind::Custom) {
                auto factory = custom.find(field.Name);
                control = factory != custom.end() ? factory->second(owner) : new QWidget(owner);
            } else {
                control = MakeControl(field, owner);
            }
            control->setObjectName(Q(field.Name));
            FControls[field.Name] = control;
            if (field.Kind == TFieldKind::Check || field.Kind == TFieldKind::Radio || field.Kind == TFieldKind::Custom ||
                field.Caption.empty()) {
                target->addRow(control);
            } else {
                auto* label = new QLabel(Q(field.Caption), owner);
                label->setBuddy(control);
                FLabels[field.Name] = label;
                target->addRow(label, control);
            }
        }
        pageLayout->addStretch(1);
        FTabs->addTab(pageWidget, Q(page.Caption));
    }
    // A form of one untitled page is no set of tabs.
    if (FModel.Pages().size() == 1 && FModel.Pages().front().Caption.empty()) {
        FTabs->tabBar()->hide();
        FTabs->setDocumentMode(true);
    }
    FModel.OnChanged = [this] { Sync(); };
    Sync();
}

TFormView::~TFormView() { FModel.OnChanged = nullptr; }

QWidget* TFormView::MakeControl(TFormField& field, QWidget* owner)
{
    const std::string name = field.Name;
    switch (field.Kind) {
    case TFieldKind::Text:
        if (!field.Items.empty()) {
            auto* box = new QComboBox(owner);
            box->setEditable(true);
            for (const std::string& item : field.Items)
                box->addItem(Q(item));
            connect(box, &QComboBox::currentTextChanged, this, [this, name](const QString& text) {
                if (!FSyncing)
                    FModel.EnterText(name, text.toStdString());
            });
            return box;
        }
        [[fallthrough]];
    case TFieldKind::Integer:
    case TFieldKind::Number: {
        auto* edit = new QLineEdit(owner);
        if (field.Masked)
            edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            if (!FSyncing)
                FModel.EnterText(name, text.toStdString());
        });
        return edit;
    }
    case TFieldKind::Check: {
        auto* box = new QCheckBox(Q(field.Caption), owner);
        connect(box, &QCheckBox::toggled, this, [this, name](bool checked) {
            if (!FSyncing)
                FModel.SetChecked(name, checked);
        });
        return box;
    }
    case TFieldKind::Choice: {
        auto* box = new QComboBox(owner);
        for (const std::string& item : field.Items)
            box->addItem(Q(item));
        connect(box, &QComboBox::currentIndexChanged, this, [this, name](int index) {
            if (!FSyncing)
                FModel.SelectIndex(name, index);
        });
        return box;
    }
    case TFieldKind::Radio: {
        auto* group = new QGroupBox(Q(field.Caption), owner);
        auto* layout = new QVBoxLayout(group);
        auto* buttons = new QButtonGroup(group);
        for (size_t i = 0; i < field.Items.size(); ++i) {
            auto* button = new QRadioButton(Q(field.Items[i]), group);
            buttons->addButton(button, static_cast<int>(i));
            layout->addWidget(button);
        }
        connect(buttons, &QButtonGroup::idClicked, this, [this, name](int index) {
            if (!FSyncing)
                FModel.SelectIndex(name, index);
        });
        return group;
    }
    case TFieldKind::Custom:
        break;
    }
    return new QWidget(owner);
}

QWidget* TFormView::Control(const std::string& name) const
{
    auto found = FControls.find(name);
    return found == FControls.end() ? nullptr : found->second;
}

void TFormView::FocusField(const std::string& name)
{
    QWidget* control = Control(name);
    if (!control)
        return;
    for (int i = 0; i < FTabs->count(); ++i)
        if (FTabs->widget(i)->isAncestorOf(control))
            FTabs->setCurrentIndex(i);
    control->setFocus(Qt::OtherFocusReason);
}

void TFormView::Sync()
{
    FSyncing = true;
    for (TFormPage& page : FModel.Pages())
        for (TFormField& field : page.Fields) {
            QWidget* control = Control(field.Name);
            if (!control)
                continue;
            if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                if (edit->text().toStdString() != field.Text)
                    edit->setText(Q(field.Text));
            } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
                check->setChecked(field.Checked);
            } else if (auto* box = qobject_cast<QComboBox*>(control)) {
                if (box->isEditable()) {
                    if (box->currentText().toStdString() != field.Text)
                        box->setEditText(Q(field.Text));
                } else {
                    box->setCurrentIndex(field.Index);
                }
            } else if (field.Kind == TFieldKind::Radio) {
                const auto buttons = control->findChildren<QRadioButton*>();
                for (int i = 0; i < buttons.size(); ++i)
                    buttons[i]->setChecked(i == field.Index);
            }
            control->setEnabled(field.Enabled);
            control->setVisible(field.Visible);
            control->setToolTip(Q(field.CurrentHint));
            control->setStyleSheet(field.Red ? kRedStyle : "");
            if (auto label = FLabels.find(field.Name); label != FLabels.end())
                label->second->setVisible(field.Visible);
        }
    std::map<std::string, bool> groupShown;
    for (TFormPage& page : FModel.Pages())
        for (TFormField& field : page.Fields)
            if (!field.Group.empty())
                groupShown[field.Group] = groupShown[field.Group] || field.Visible;
    for (auto& [group, box] : FGroupBoxes)
        box->setVisible(groupShown[group]);
    FSyncing = false;
}

} // namespace quarn
