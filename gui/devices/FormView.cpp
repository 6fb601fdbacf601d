/*
 * Turns the pages and fields of a TFormModel into Qt widgets once, in the constructor, and
 * afterwards only copies state between the two. A user's action raises a Qt signal, whose handler
 * calls the model by the field's name; the model answers through OnChanged, which runs Sync to
 * write every field's text, selection, enabling, visibility and red mark back into its widget.
 * FSyncing is set during that write, so the value signals it causes are not taken for user input.
 * The maps from field name to control, label and reason row tie the two sides together, so names
 * have to be unique over the whole form.
 */
#include "gui/devices/FormView.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

// Model strings are UTF-8, and toStdString gives UTF-8 back, so the comparisons in Sync hold for
// Cyrillic captions too. The text ends at the first NUL because it goes through c_str().
QString Q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// The selectors colour only line edits and combo boxes, so the sheet changes nothing on a red
// field of another kind. Sync takes the colour off by setting an empty sheet.
const char* kRedStyle = "QLineEdit, QComboBox { background-color: red; color: yellow; }";

// A padlock, shut or open, for the toggle buttons.
QPixmap PadlockPicture(bool open)
{
    // A new pixmap has undefined contents, so it is cleared before the padlock is painted on it.
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 2));
    // The shackle: shut it enters the body on both sides, open it stands aside.
    const QRectF shackle = open ? QRectF(9, 1, 8, 12) : QRectF(5, 1, 10, 12);
    // Angles are in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse. For the
    // shut lock the rectangle runs from y 1 to 13, so the arc ends at its middle, y 7, and the
    // legs go on from there to y 10. The body starts at y 9 and is painted last, covering the ends
    // of the legs.
    painter.drawArc(shackle, 0, 180 * 16);
    painter.drawLine(QPointF(shackle.right(), 7), QPointF(shackle.right(), 10));
    // The open shackle gets only its right leg, at x 17, which is the body's right edge; its left
    // end hangs free.
    if (!open)
        painter.drawLine(QPointF(shackle.left(), 7), QPointF(shackle.left(), 10));
    painter.setPen(Qt::NoPen);
    painter.setBrush(open ? QColor(60, 150, 60) : QColor(200, 150, 30));
    painter.drawRoundedRect(QRectF(3, 9, 14, 10), 2, 2);
    return picture;
}

// Passes the Delete key released in a list to the model.
class TDeleteKeyFilter : public QObject {
public:
    // The parent owns the filter. MakeControl passes the list itself, so the filter lives exactly
    // as long as the widget it watches.
    TDeleteKeyFilter(QObject* parent, std::function<void()> pressed) : QObject(parent), FPressed(std::move(pressed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
            FPressed();
        // The key is only observed: the base class returns false, so the list still handles the
        // event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FPressed;
};

} // namespace

// Builds the widgets from the pages as they stand now, so all pages and fields must be declared
// before the view is made; a field added later has no control and Sync passes over it. The model
// is held by reference and has to outlive the view, whose destructor still writes to it.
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
        // Group boxes are collected per page, so a later field of a group joins the box already
        // made, even with other fields in between. Fields A, B in G, C, D in G come out as A, then
        // the box with B and D, then C.
        std::map<std::string, QFormLayout*> groups;
        QHBoxLayout* row = nullptr; // the row of the last control, when a field goes beside it
        QFormLayout* rowTarget = nullptr;
        for (size_t index = 0; index < page.Fields.size(); ++index) {
            TFormField& field = page.Fields[index];
            // row is set only when the field before it saw this one coming, so a Beside field that
            // opens a page is laid out as an ordinary one. Several Beside fields in succession
            // share one row, because this branch leaves row as it is.
            if (field.Beside && row) {
                QWidget* control = MakeControl(field, row->parentWidget());
                control->setObjectName(Q(field.Name));
                FControls[field.Name] = control;
                // A small companion of the control: a button as wide as its text.
                if (auto* button = qobject_cast<QPushButton*>(control))
                    button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
                row->addWidget(control);
                // The row's widget is the wrapper, and the wrapper's parent is the page or group
                // box. The reason therefore goes into the same form as the row, under it, and not
                // into the row itself.
                AddReasonRow(field, *rowTarget, row->parentWidget()->parentWidget());
                continue;
            }
            row = nullptr;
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
                // The form of a group was installed on its box, so its parent widget is that box,
                // and the control is created inside it.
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
                // A custom field without a factory gets a blank widget, so it still has an entry
                // in FControls and takes part in enabling and visibility like the others.
                control = factory != custom.end() ? factory->second(owner) : new QWidget(owner);
            } else {
                control = MakeControl(field, owner);
            }
            control->setObjectName(Q(field.Name));
            FControls[field.Name] = control;
            // Looks one field ahead, since the wrapper has to exist before the companion is made.
            // The control moves into the wrapper, and the wrapper goes into the form in its place.
            if (index + 1 < page.Fields.size() && page.Fields[index + 1].Beside) {
                auto* both = new QWidget(owner);
                row = new QHBoxLayout(both);
                rowTarget = target;
                row->setContentsMargins(0, 0, 0, 0);
                control->setParent(both);
                // Stretch 1 gives the spare width to the main control; the companions are added
                // with stretch 0.
                row->addWidget(control, 1);
                // The label's buddy stays the control itself.
                if (field.Kind == TFieldKind::Check || field.Caption.empty()) {
                    target->addRow(both);
                } else {
                    auto* label = new QLabel(Q(field.Caption), owner);
                    label->setBuddy(control);
                    FLabels[field.Name] = label;
                    target->addRow(label, both);
                }
                AddReasonRow(field, *target, owner);
                continue;
            }
            // These kinds take the full width of the form with no label. Check, Radio and Button
            // show the caption in the control itself, and Toggle has it as its tooltip.
            if (field.Kind == TFieldKind::Check || field.Kind == TFieldKind::Radio || field.Kind == TFieldKind::Custom ||
                field.Kind == TFieldKind::Button || field.Kind == TFieldKind::List || field.Kind == TFieldKind::Toggle ||
                field.Caption.empty()) {
                target->addRow(control);
            } else {
                auto* label = new QLabel(Q(field.Caption), owner);
                label->setBuddy(control);
                FLabels[field.Name] = label;
                target->addRow(label, control);
            }
            AddReasonRow(field, *target, owner);
        }
        // Takes up the spare height at the bottom, so the rows of a short page stay together at
        // the top.
        pageLayout->addStretch(1);
        FTabs->addTab(pageWidget, Q(page.Caption));
    }
    // A form of one untitled page is no set of tabs.
    if (FModel.Pages().size() == 1 && FModel.Pages().front().Caption.empty()) {
        FTabs->tabBar()->hide();
        FTabs->setDocumentMode(true);
    }
    // Hooked up only after all controls exist. The direct call that follows shows the model's
    // present state without waiting for its first change.
    FModel.OnChanged = [this] { Sync(); };
    Sync();
}

TFormView::~TFormView()
{
    // The controls go after this body, some with the focus: nothing they
    // signal then may reach a form that is being torn down.
    for (const auto& [name, control] : FControls) {
        // The handlers were connected with this view as their context object, so disconnecting by
        // receiver removes the lambdas as well. Connections that a custom widget made between its
        // own parts stay.
        control->disconnect(this);
        for (QObject* part : control->findChildren<QObject*>()) // a combo box's edit
            part->disconnect(this);
    }
    // The callback holds a pointer to this view, and the model lives on; a later Refresh would
    // otherwise call into a destroyed object.
    FModel.OnChanged = nullptr;
}

// Adds a hidden label under the control, named after the field with "Reason" appended, for Sync to
// fill and show while the entry is red. FReasons has entries for the three typed kinds only, so
// Sync must look a field up and not assume one is there.
void TFormView::AddReasonRow(const TFormField& field, QFormLayout& target, QWidget* owner)
{
    // Only entries that can be refused get one.
    if (field.Kind != TFieldKind::Text && field.Kind != TFieldKind::Integer && field.Kind != TFieldKind::Number)
        return;
    auto* reason = new QLabel(owner);
    reason->setObjectName(Q(field.Name + "Reason"));
    // No word wrap: a form layout's height-for-width sizing of a wrapping
    // label that appears later overruns its own cache (Qt 6.4).
    QPalette palette = reason->palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0, 0));
    reason->setPalette(palette);
    reason->hide();
    target.addRow(QString(), reason);
    FReasons[field.Name] = reason;
}

// Creates the widget for a field's kind and connects its signals. The handlers keep a copy of the
// name and not a reference to the field, because the fields live in vectors, whose elements can
// move. Values are not set here; the constructor's Sync does that.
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
            // Connected after the items are in: the first item added to an empty box becomes
            // current, and with the handler already in place that would reach the model as if the
            // user had typed it.
            connect(box, &QComboBox::currentTextChanged, this, [this, name](const QString& text) {
                if (!FSyncing)
                    FModel.EnterText(name, text.toStdString());
            });
            // EnterText runs at every keystroke, EndEntry once, when Enter is pressed or the focus
            // leaves. That moment makes an accepted entry the one a later refusal falls back to.
            connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, name] { FModel.EndEntry(name); });
            return box;
        }
        // A text field without items is a plain line edit, the same as the numeric kinds.
        [[fallthrough]];
    case TFieldKind::Integer:
    case TFieldKind::Number: {
        auto* edit = new QLineEdit(owner);
        // Only the display is masked; text() still returns the real characters, so the handler and
        // the comparison in Sync work as for other fields.
        if (field.Masked)
            edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            if (!FSyncing)
                FModel.EnterText(name, text.toStdString());
        });
        connect(edit, &QLineEdit::editingFinished, this, [this, name] { FModel.EndEntry(name); });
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
        FitToItems(*box);
        // Clearing a box reports index -1. SyncItems does that during Sync, where FSyncing keeps
        // the -1 from replacing the user's choice in the model.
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
            // ItemNames may be shorter than Items; the remaining buttons simply get no object
            // name.
            if (i < field.ItemNames.size())
                button->setObjectName(Q(field.ItemNames[i]));
            // The button's id is its item index, so idClicked delivers just what SelectIndex
            // takes.
            buttons->addButton(button, static_cast<int>(i));
            layout->addWidget(button);
        }
        connect(buttons, &QButtonGroup::idClicked, this, [this, name](int index) {
            if (!FSyncing)
                FModel.SelectIndex(name, index);
        });
        return group;
    }
    case TFieldKind::Button: {
        auto* button = new QPushButton(Q(field.Caption), owner);
        // Needs no FSyncing test: Sync changes only the button's caption and state, which does not
        // emit clicked.
        connect(button, &QPushButton::clicked, this, [this, name] { FModel.Click(name); });
        return button;
    }
    case TFieldKind::List: {
        auto* list = new QListWidget(owner);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        connect(list, &QListWidget::itemSelectionChanged, this, [this, name, list] {
            if (FSyncing)
                return;
            // Read from the top down, so the rows arrive in ascending order, as Selection keeps
            // them: with the first and third items selected the model gets 0 and 2.
            std::vector<int> rows;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->isSelected())
                    rows.push_back(i);
            FModel.SelectRows(name, rows);
        });
        list->installEventFilter(new TDeleteKeyFilter(list, [this, name] { FModel.PressDelete(name); }));
        return list;
    }
    case TFieldKind::Toggle: {
        auto* button = new QToolButton(owner);
        button->setCheckable(true);
        QIcon icon;
        // Off is the shut padlock and On the open one, so a checked toggle reads as unlocked.
        icon.addPixmap(PadlockPicture(false), QIcon::Normal, QIcon::Off);
        icon.addPixmap(PadlockPicture(true), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolTip(Q(field.Caption));
        connect(button, &QToolButton::toggled, this, [this, name](bool checked) {
            if (!FSyncing)
                FModel.SetChecked(name, checked);
        });
        return button;
    }
    case TFieldKind::Custom:
        break;
    }
    return new QWidget(owner);
}

// Rebuilds the items only when their number or a text differs, so an ordinary refresh does not
// measure the box and the window again. A rebuild loses the current index, which the caller has to
// set afterwards, and emits index changes, so it must run under FSyncing.
void TFormView::SyncItems(QComboBox& box, const std::vector<std::string>& items)
{
    bool same = box.count() == static_cast<int>(items.size());
    for (int i = 0; same && i < box.count(); ++i)
        same = box.itemText(i).toStdString() == items[static_cast<size_t>(i)];
    if (same)
        return;
    box.clear();
    for (const std::string& item : items)
        box.addItem(Q(item));
    FitToItems(box);
}

namespace {

// Drops the cached sizes of a layout and of the layouts nested directly in it, such as the
// ungrouped form inside a page's column. It stops at widgets, whose item has no layout; FitToItems
// reaches those that matter by walking up the box's parents.
void InvalidateNested(QLayout& layout)
{
    layout.invalidate();
    for (int i = 0; i < layout.count(); ++i)
        if (QLayout* inner = layout.itemAt(i)->layout())
            InvalidateNested(*inner);
}

} // namespace

void TFormView::FitToItems(QComboBox& box)
{
    // As wide as its longest item, also when the items follow another
    // choice: the dialog grows rather than cut the text (a character more
    // than the style asks for, which cuts the last one of some fonts).
    int widest = 0;
    for (int i = 0; i < box.count(); ++i)
        widest = std::max(widest, box.fontMetrics().horizontalAdvance(box.itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(&box);
    // The style adds its own frame and arrow to the text size, so the result fits whichever style
    // is in use. An empty box is measured with a text width of 0.
    const QSize size = box.style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                     QSize(widest, box.fontMetrics().height()), &box);
    // The minimum is replaced each time, so the box may become narrower again after a shorter
    // list, while the window below is only ever widened.
    box.setMinimumWidth(size.width() + box.fontMetrics().averageCharWidth());
    // A dialog on the screen widens at once for the new items.
    QWidget* window = box.window();
    // While the form is being built the window is not shown yet, and its first layout takes the
    // minimum width into account anyway.
    if (window != &box && window->isVisible() && window->layout()) {
        // The layouts between learn of the new width only from events
        // posted one level at a time: each is told now, from the box up,
        // so the window's own sees it at once.
        for (QWidget* above = box.parentWidget(); above; above = above->parentWidget()) {
            if (above->layout())
                InvalidateNested(*above->layout());
            if (above == window)
                break;
            above->updateGeometry();
        }
        // The layout must be recalculated before minimumSizeHint is read, or the comparison would
        // use the old width. The height is left as the user has it.
        window->layout()->activate();
        if (window->width() < window->minimumSizeHint().width())
            window->resize(window->minimumSizeHint().width(), window->height());
    }
}

// Brings the items and then the selection in line with the field. Only rows whose state differs
// are touched, and row numbers in Selection beyond the list have no effect. setSelected emits the
// selection signal, so this too relies on FSyncing being set.
void TFormView::SyncList(QListWidget& list, const TFormField& field)
{
    bool same = list.count() == static_cast<int>(field.Items.size());
    for (int i = 0; same && i < list.count(); ++i)
        same = list.item(i)->text().toStdString() == field.Items[static_cast<size_t>(i)];
    if (!same) {
        list.clear();
        for (const std::string& item : field.Items)
            list.addItem(Q(item));
    }
    for (int i = 0; i < list.count(); ++i) {
        const bool selected = std::find(field.Selection.begin(), field.Selection.end(), i) != field.Selection.end();
        if (list.item(i)->isSelected() != selected)
            list.item(i)->setSelected(selected);
    }
}

// Null for a name that has no control; callers have to test for it.
QWidget* TFormView::Control(const std::string& name) const
{
    auto found = FControls.find(name);
    return found == FControls.end() ? nullptr : found->second;
}

// Brings the field's page to the front before giving it the focus, since a control on a hidden
// page cannot show it. Suited to the name Accept hands back on a refusal; an unknown name changes
// nothing.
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

// Looks at the first page only and takes the first field that can be typed in or operated. A radio
// group's box and a blank custom widget accept no focus themselves, so they are passed over; if
// nothing qualifies, the focus stays where it was.
void TFormView::FocusFirstField()
{
    if (FModel.Pages().empty())
        return;
    for (const TFormField& field : FModel.Pages().front().Fields) {
        QWidget* control = Control(field.Name);
        if (!control || !field.Visible || !field.Enabled || !control->isEnabled() ||
            control->focusPolicy() == Qt::NoFocus)
            continue;
        FocusField(field.Name);
        // With the text selected, typing replaces the old value at once.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
        return;
    }
}

// Writes the whole model into the widgets, whichever field changed, because one entry can alter
// the rules, items or captions of others. It runs after every model change, also in the middle of
// typing, so it must leave a widget that is already right undisturbed.
void TFormView::Sync()
{
    FSyncing = true;
    for (TFormPage& page : FModel.Pages())
        for (TFormField& field : page.Fields) {
            QWidget* control = Control(field.Name);
            if (!control)
                continue;
            // The branch is chosen by the widget's type, not by field.Kind, so a custom widget
            // that is itself one of these types is filled from its field too.
            if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                // setText moves the cursor to the end and clears the undo history. When the user
                // types a 5 into "100" to make "1500", the model already holds "1500", the texts
                // match and the cursor stays after the 5.
                if (edit->text().toStdString() != field.Text)
                    edit->setText(Q(field.Text));
            } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
                check->setChecked(field.Checked);
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                if (button->text().toStdString() != field.Caption)
                    button->setText(Q(field.Caption)); // a button may say what it does now
            } else if (auto* toggle = qobject_cast<QToolButton*>(control)) {
                toggle->setChecked(field.Checked);
            } else if (auto* list = qobject_cast<QListWidget*>(control)) {
                SyncList(*list, field);
            } else if (auto* box = qobject_cast<QComboBox*>(control)) {
                if (!box->isEditable())
                    SyncItems(*box, field.Items); // lists that follow other choices
                if (box->isEditable()) {
                    if (box->currentText().toStdString() != field.Text)
                        box->setEditText(Q(field.Text));
                } else {
                    // A list the form rebuilt (blocks of another variant, a group's parameters).
                    bool same = box->count() == static_cast<int>(field.Items.size());
                    for (int i = 0; same && i < box->count(); ++i)
                        same = box->itemText(i).toStdString() == field.Items[static_cast<size_t>(i)];
                    if (!same) {
                        box->clear();
                        for (const std::string& item : field.Items)
                            box->addItem(Q(item));
                    }
                    // Comes after any rebuild, which leaves the first item current. An Index of -1
                    // shows the box with nothing chosen.
                    box->setCurrentIndex(field.Index);
                }
            } else if (field.Kind == TFieldKind::Radio) {
                // The buttons are found in the order they were created, which is the order of
                // Items, so the position here equals the field's Index.
                const auto buttons = control->findChildren<QRadioButton*>();
                for (int i = 0; i < buttons.size(); ++i)
                    buttons[i]->setChecked(i == field.Index);
            }
            control->setEnabled(field.Enabled);
            control->setVisible(field.Visible);
            // A toggle keeps the caption it was given as tooltip; with no text on the button, that
            // is the only place it can be read.
            if (field.Kind != TFieldKind::Toggle)
                control->setToolTip(Q(field.CurrentHint));
            control->setStyleSheet(field.Red ? kRedStyle : "");
            if (auto label = FLabels.find(field.Name); label != FLabels.end())
                label->second->setVisible(field.Visible);
            // The reason of a refused entry stands beside it, not only in its hint.
            if (auto reason = FReasons.find(field.Name); reason != FReasons.end()) {
                // The label is a row of its own in the form, so hiding the control does not hide
                // it; a field that is red but hidden must not leave its reason behind.
                const bool shown = field.Red && field.Visible;
                if (shown && reason->second->text().toStdString() != field.CurrentHint)
                    reason->second->setText(Q(field.CurrentHint));
                // isHidden tells whether the label itself was hidden, whereas isVisible is also
                // false for all labels on a page that is not in front. Equal values mean the state
                // is wrong: hidden but wanted, or showing but no longer wanted.
                if (reason->second->isHidden() == shown)
                    reason->second->setVisible(shown);
            }
        }
    // A group box shows while at least one of its fields is visible: with one of two hidden it
    // stays, with both hidden it goes, so that no empty frame is left. This needs its own pass,
    // because the fields of a group need not be neighbours.
    std::map<std::string, bool> groupShown;
    for (TFormPage& page : FModel.Pages())
        for (TFormField& field : page.Fields)
            if (!field.Group.empty())
                groupShown[field.Group] = groupShown[field.Group] || field.Visible;
    for (auto& [group, box] : FGroupBoxes)
        box->setVisible(groupShown[group]);
    // From here on, changes in the widgets count as the user's again.
    FSyncing = false;
}

} // namespace quarn
