/*
 * Keeps a list of broker copies, a sorted set of selected rows and one form whose fields read and
 * write whichever broker Edited returns. The fields are declared once and never rebuilt; changing
 * the selection through Select is what points them at another broker. FBrokers does not free its
 * items, so ownership is handled by hand: AddBroker takes a broker in, while DeleteSelected and
 * the destructor free them and TakeBrokers passes them to the caller.
 */
#include "gui/devices/MQTTBrokersModel.h"

#include <algorithm>
#include <limits>

namespace quarn {

TMQTTBrokersModel::TMQTTBrokersModel()
{
    DeclareFields();
    FForm.Refresh(); // nothing selected: no settings shown
}

TMQTTBrokersModel::~TMQTTBrokersModel()
{
    // Brokers already handed over by an earlier TakeBrokers are no longer in the list, so they are
    // not freed twice.
    for (TMQTTBroker* broker : TakeBrokers())
        delete broker;
}

void TMQTTBrokersModel::DeclareFields()
{
    const auto edited = [this] { return Edited() != nullptr; };
    const auto texts = [this] {
        if (OnTextsChanged)
            OnTextsChanged();
    };
    // Builds a text field from a getter and setter pair of TMQTTBroker. The broker is looked up
    // through Edited at each call instead of being captured, so a field never holds a pointer to a
    // broker that has been deleted.
    const auto text = [this, edited](const char* name, const char* caption,
                                     const std::string& (TMQTTBroker::*get)() const,
                                     void (TMQTTBroker::*set)(std::string)) {
        TFormField field = OnChange(TextField(
            name, caption, [this, get] { return Edited() ? (Edited()->*get)() : std::string(); },
            [this, set](const std::string& value) {
                if (TMQTTBroker* broker = Edited())
                    (broker->*set)(value);
            }));
        field.VisibleWhen = edited;
        return field;
    };
    // The integer counterpart of text; min and max bound the entry, which is why the narrowing
    // casts in the setters below lose nothing.
    const auto number = [this, edited](const char* name, const char* caption, int64_t min, int64_t max,
                                       std::function<int64_t(const TMQTTBroker&)> get,
                                       std::function<void(TMQTTBroker&, int64_t)> set) {
        TFormField field = OnChange(IntegerField(
            name, caption, min, max, [this, get] { return Edited() ? get(*Edited()) : 0; },
            [this, set](int64_t value) {
                if (TMQTTBroker* broker = Edited())
                    set(*broker, value);
            }));
        field.VisibleWhen = edited;
        return field;
    };

    TFormField name = text("NameEdit", "Название", &TMQTTBroker::Name, &TMQTTBroker::SetName);
    // Name and address are the two columns of the list, so only these two fields report a text
    // change.
    name.Changed = texts;
    FForm.Add(std::move(name));
    TFormField address = text("AddressEdit", "Адрес брокера", &TMQTTBroker::Host, &TMQTTBroker::SetHost);
    address.Changed = texts;
    FForm.Add(std::move(address));
    // 0 and numbers beyond 16 bits name no port.
    FForm.Add(number(
        "PortEdit", "Порт брокера", 1, 65535, [](const TMQTTBroker& b) { return int64_t(b.Port()); },
        [](TMQTTBroker& b, int64_t value) { b.SetPort(static_cast<uint16_t>(value)); }));
    FForm.Add(text("UserEdit", "Пользователь", &TMQTTBroker::User, &TMQTTBroker::SetUser));
    TFormField password = text("PasswordEdit", "Пароль", &TMQTTBroker::Password, &TMQTTBroker::SetPassword);
    password.Masked = true;
    FForm.Add(std::move(password));
    FForm.Add(text("ClientIDEdit", "ID клиента", &TMQTTBroker::ID, &TMQTTBroker::SetID));
    FForm.Add(number(
        "PublishPeriodEdit", "Период публикации, мс", 0, std::numeric_limits<uint32_t>::max(),
        [](const TMQTTBroker& b) { return int64_t(b.PublishPeriod()); },
        [](TMQTTBroker& b, int64_t value) { b.SetPublishPeriod(static_cast<uint32_t>(value)); }));

    const char* will = "Will сообщение";
    TFormField topic = text("WillTopicEdit", "Топик", &TMQTTBroker::WillName, &TMQTTBroker::SetWillName);
    topic.Group = will;
    FForm.Add(std::move(topic));
    TFormField value = text("WillValueEdit", "Сообщение", &TMQTTBroker::WillValue, &TMQTTBroker::SetWillValue);
    value.Group = will;
    FForm.Add(std::move(value));
    // The item index is itself the Qos value, so the order of the items must stay 0, 1, 2.
    TFormField qos = OnChange(ChoiceField(
        "WillComboBox", "Qos", {"0", "1", "2"}, [this] { return Edited() ? int64_t(Edited()->WillQos()) : 0; },
        [this](int64_t index) {
            if (TMQTTBroker* broker = Edited())
                broker->SetWillQos(static_cast<uint8_t>(index));
        }));
    qos.Group = will;
    qos.VisibleWhen = edited;
    FForm.Add(std::move(qos));
    TFormField retain = OnChange(CheckField(
        "WillRetainBox", "Retain", [this] { return Edited() && Edited()->WillRetain(); },
        [this](bool checked) {
            if (TMQTTBroker* broker = Edited())
                broker->SetWillRetain(checked);
        }));
    retain.Group = will;
    retain.VisibleWhen = edited;
    FForm.Add(std::move(retain));
}

// Copies are appended to whatever the model already holds. Each AddBroker selects its own row, so
// after three brokers row 2 is selected until the final Select goes back to row 0.
void TMQTTBrokersModel::Fill(const TMQTTBrokersList& source)
{
    for (int i = 0; i < source.Count(); ++i)
        AddBroker(source.GetItem(i)->CloneBroker(false));
    if (RowCount() > 0)
        Select({0});
}

void TMQTTBrokersModel::AddBroker(std::unique_ptr<TMQTTBroker> broker)
{
    // From here the list holds a raw pointer, and the model must free it or hand it over.
    FBrokers.AddBroker(broker.release());
    // The selection is set before OnRowsChanged, so a listener that redraws the rows already sees
    // the new one selected.
    Select({RowCount() - 1});
    if (OnRowsChanged)
        OnRowsChanged();
}

void TMQTTBrokersModel::Duplicate()
{
    TMQTTBroker* source = Edited();
    if (!source)
        return;
    // True asks for a new identity, where Fill passes false to keep the old one; the client ID is
    // replaced separately.
    std::unique_ptr<TMQTTBroker> copy = source->CloneBroker(true);
    copy->MakeNewClientID();
    AddBroker(std::move(copy));
}

void TMQTTBrokersModel::DeleteSelected()
{
    // The pointers are gathered first because removing a broker shifts the rows after it: with
    // rows 1 and 2 selected, removing row 1 would turn row 2 into row 1.
    std::vector<TMQTTBroker*> doomed;
    for (int row : FSelectedRows)
        doomed.push_back(RowBroker(row));
    // Clearing the selection makes Edited return null, so no field reaches a broker while it is
    // being freed.
    Select({});
    for (TMQTTBroker* broker : doomed) {
        FBrokers.RemoveBroker(broker);
        delete broker;
    }
    if (OnRowsChanged)
        OnRowsChanged();
}

std::array<std::string, 2> TMQTTBrokersModel::RowTexts(int row) const
{
    const TMQTTBroker& broker = *RowBroker(row);
    return {broker.Name(), broker.Host()};
}

void TMQTTBrokersModel::Select(const std::vector<int>& rows)
{
    FSelectedRows = rows;
    std::sort(FSelectedRows.begin(), FSelectedRows.end());
    // Load brings in the values of the newly edited broker; with none or several selected there is
    // nothing to load and Refresh just applies the visibility rules.
    if (Edited())
        FForm.Load();
    else
        FForm.Refresh();
}

TMQTTBroker* TMQTTBrokersModel::Edited() const
{
    return FSelectedRows.size() == 1 ? RowBroker(FSelectedRows.front()) : nullptr;
}

std::vector<TMQTTBroker*> TMQTTBrokersModel::TakeBrokers()
{
    // The fields must let go of the edited broker before it leaves the model, since the new owner
    // may free it.
    Select({});
    std::vector<TMQTTBroker*> brokers;
    for (int i = 0; i < FBrokers.Count(); ++i)
        brokers.push_back(FBrokers.GetItem(i));
    FBrokers.Clear();
    return brokers;
}

} // namespace quarn
