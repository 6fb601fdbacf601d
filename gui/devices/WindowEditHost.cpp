#include "gui/devices/WindowEditHost.h"

#include "engine/Configuration.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/OpenDialogs.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/TagEditorForm.h"

#include <QMessageBox>

namespace quarn {

TWindowEditHost::TWindowEditHost(TConfiguration& config, QWidget* owner, TEditWindowState state)
    : FConfig(config), FOwner(owner), FState(std::move(state))
{
}

std::string TWindowEditHost::Title() const { return FState.Title ? FState.Title() : std::string("OPC сервер"); }

std::unique_ptr<ITagEditor> TWindowEditHost::MakeTagEditor(TTagEditorKind kind, TDevice& device)
{
    TEditContext context;
    context.Brokers = FConfig.MQTTBrokers();
    return TTagEditorForm::Create(kind, device, context, FOwner);
}

std::unique_ptr<IDeviceEditor> TWindowEditHost::MakeDeviceEditor(TDeviceType kind)
{
    if (!TDeviceForm::HasFrame(kind))
        return nullptr;
    return std::make_unique<TDeviceForm>(kind, FConfig, FOwner);
}

bool TWindowEditHost::ShowModal(IEditorDialog& dialog, bool registered)
{
    auto* window = dynamic_cast<QDialog*>(&dialog);
    if (!window)
        return false;
    if (!registered)
        return window->exec() == QDialog::Accepted;
    TRegisteredDialog registration(window);
    return window->exec() == QDialog::Accepted;
}

void TWindowEditHost::ShowError(const std::string& text)
{
    QMessageBox::critical(FOwner, QString::fromUtf8(Title().c_str()), QString::fromUtf8(text.c_str()));
}

bool TWindowEditHost::Confirm(const std::string& question)
{
    return QMessageBox::question(FOwner, QString::fromUtf8(Title().c_str()), QString::fromUtf8(question.c_str()),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TWindowEditHost::AskValue(TTag& tag, std::string& text, Variant& value)
{
    return AskValueDialog(FOwner, tag, text, value);
}

bool TWindowEditHost::AskTagsSettings(TTagsSettings& settings) { return AskTagsSettingsDialog(FOwner, settings); }

bool TWindowEditHost::AskName(std::string& name) { return AskGroupNameDialog(FOwner, Title(), name); }

TEditingCommands::TEditingCommands(TConfiguration& config, QWidget* owner, TEditWindowState state)
    : FOwner(owner), FHost(config, owner, std::move(state)), FSession(config, FHost)
{
}

TDevice* TEditingCommands::AddDevice(TDeviceGroup* group)
{
    const TDeviceType kind = SelectDeviceType(FOwner);
    if (kind == dtNone || FHost.PollingRunning())
        return nullptr;
    return FSession.AddDevice(kind, nullptr, group);
}

void TEditingCommands::CloseAllDialogs() { CancelOpenDialogs(); }

void RegisterEditingCommands()
{
    SetEditingCommandsFactory([](TConfiguration& config, QWidget* owner, TEditWindowState state) {
        return std::unique_ptr<IEditingCommands>(new TEditingCommands(config, owner, std::move(state)));
    });
}

} // namespace quarn
