/*
 * Builds the tag search dialog, the table of its hits and the licence window in code, without form
 * files. The search dialog only collects input: its buttons end it with accept or reject, and
 * Request reads the edit and the two check boxes. The hits model holds its own list of found tags,
 * replaced as a whole by SetHits, and serves two text columns from it.
 */
#include "gui/main/SearchForms.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TFindTegForm::TFindTegForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("FindTegForm");
    setWindowTitle(Q("Поиск тега"));
    // Passing this as the parent makes the dialog own the layout and the widgets, so nothing here
    // is deleted by hand.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q("Имя тега"), this));
    FTegNameEdit = new QLineEdit(this);
    FTegNameEdit->setObjectName("TegNameEdit");
    layout->addWidget(FTegNameEdit);
    FCaseSensce = new QCheckBox(Q("с учетом регистра"), this);
    FCaseSensce->setObjectName("caseSensce");
    layout->addWidget(FCaseSensce);
    FExactMatch = new QCheckBox(Q("точное совпадение"), this);
    FExactMatch->setObjectName("exactMatch");
    layout->addWidget(FExactMatch);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The standard button keeps its role under the new caption, so it still makes the box emit
    // rejected.
    buttons->button(QDialogButtonBox::Cancel)->setText(Q("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

TTagSearchRequest TFindTegForm::Request() const
{
    // The braces fill the request's fields by position: text, case, exact match. A change of their
    // order in TTagSearchRequest must be repeated here.
    return {FTegNameEdit->text().toStdString(), FCaseSensce->isChecked(), FExactMatch->isChecked()};
}

void TFoundTagsModel::SetHits(std::vector<TFoundTag> hits)
{
    // The reset tells attached views to drop their old indexes, which could point past the end of
    // a shorter list.
    beginResetModel();
    FHits = std::move(hits);
    endResetModel();
}

int TFoundTagsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FHits.size());
}

int TFoundTagsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TFoundTagsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const TFoundTag& hit = FHits[static_cast<size_t>(index.row())];
    return QString::fromStdString(index.column() == 0 ? hit.Name : hit.ItemName);
}

QVariant TFoundTagsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    return Q(section == 0 ? "Тег" : "Полное имя");
}

TLicenceForm::TLicenceForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("LicenceForm");
    setWindowTitle(Q("Лицензионное соглашение"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("LicenceText");
    text->setReadOnly(true);
    text->setPlainText(Q(LicenceText()));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(Q("Закрыть"));
    // Close has the reject role in a button box, so rejected is the signal to connect; accepted
    // would not come.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 420);
}

const char* LicenceText()
{
    // The adjoining pieces form one literal that lives as long as the program; callers must not
    // free it.
    return "Лицензионное соглашение программы Quarn\n"
           "\n"
           "1. Программа Quarn (далее — программа) опрашивает приборы учёта и автоматики и передаёт их "
           "значения клиентам OPC и брокерам MQTT.\n"
           "\n"
           "2. Пользователь вправе устанавливать программу, запускать её и пользоваться ею для сбора данных "
           "своих объектов.\n"
           "\n"
           "3. Программа передаётся такой, какая она есть. Пользователь сам проверяет настройки опроса и "
           "значения, прежде чем опираться на них при управлении оборудованием.\n"
           "\n"
           "4. Авторы не отвечают за убытки, вызванные неверной настройкой программы, отказом линий связи "
           "или приборов.\n"
           "\n"
           "5. Пользуясь программой, пользователь принимает условия этого соглашения.\n";
}

} // namespace quarn
