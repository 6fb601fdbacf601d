/*
 * Turns the module's exported function into an owned runner; the cast relies on that function
 * having exactly the type TCreateGUIRunner.
 */
#include "app/WindowedModule.h"

#include "platform/LoadableModule.h"

namespace quarn {

std::unique_ptr<TAppRunner> CreateGUIRunner(TAppState& state, TServerRegistration registration)
{
    auto create = reinterpret_cast<TCreateGUIRunner>(LoadModuleEntry(kWindowedModuleFile, kWindowedRunnerEntry));
    return std::unique_ptr<TAppRunner>(create(state, std::move(registration)));
}

} // namespace quarn
