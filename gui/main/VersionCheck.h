#pragma once
// The version check: an asynchronous HTTP GET of the update endpoint
// (setting "updateurl"; empty: no request, and a check the user asked
// for says so), with a time-out. Only a
// higher version than the running one is offered (TCheckVer); a malformed
// answer is logged. Not silent, an equal or older version says so.
#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QWidget;

namespace quarn {

class TCheckVer : public QDialog {
public:
    explicit TCheckVer(QWidget* parent);
    QCheckBox* CheckProgram() const { return FCheckProgram; }

private:
    QCheckBox* FCheckProgram;
};

// Shows TCheckVer; "checkupdate" takes its check box and is saved.
void NewVersionAvailable(QWidget* parent);

enum class TVersionOutcome {
    NoRequest, // no update address is set
    Newer,     // offered
    NotNewer,  // the same or an older version
    Failed,    // network or HTTP fault, or a malformed answer (logged)
};

// What a check asked for by the user says when no address is set.
constexpr const char* kNoUpdateUrlText =
    "Проверка обновлений не настроена: в настройках программы не задан адрес сервера обновлений (updateurl).";

// Starts a check; returns at once. The answer arrives on the main thread
// and goes to Done; without Done the window reacts: a newer version is
// offered (NewVersionAvailable), a current one is told unless Silent.
// TimeoutMs bounds the whole request.
void CheckForUpdates(bool silent, QWidget* parent, std::function<void(TVersionOutcome)> done = {},
                     int timeoutMs = 15000);

} // namespace quarn
