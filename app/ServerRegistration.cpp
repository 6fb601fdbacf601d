#include "app/ServerRegistration.h"

#include "foundation/AppLog.h"

namespace quarn {

TProcessOutcome RegisterServerInChild(const std::string& program, int timeoutMs)
{
    const TProcessResult result = RunProcess(program, {"-REGSERVER"}, timeoutMs);
    switch (result.Outcome) {
    case TProcessOutcome::Exited:
        break;
    case TProcessOutcome::NotStarted:
        AddAppLog("Не удалось запустить регистрацию COM сервера: " + program);
        break;
    case TProcessOutcome::TimedOut:
        AddAppLog("Регистрация COM сервера не завершилась за " + std::to_string(timeoutMs / 1000) +
                  " с и прервана, запуск продолжается");
        break;
    }
    return result.Outcome;
}

} // namespace quarn
