#pragma once
// The windowed program lives in a module beside Quarnhost, loaded only for
// a windowed run: the service never maps Qt or the X libraries. The module
// uses the executable's engine (one app state, one driver registry, one
// MQTT library), which Quarnhost exports.
#include "app/AppRunner.h"
#include "app/ServerRegistration.h"

#include <memory>

namespace quarn {

constexpr const char* kWindowedModuleFile = "QuarnhostGUI.so";
constexpr const char* kWindowedRunnerEntry = "QuarnCreateGUIRunner";

// The module's entry: a new windowed runner, owned by the caller.
using TCreateGUIRunner = TAppRunner* (*)(TAppState& state, TServerRegistration registration);

// Loads the module and makes its runner; raises Exception, naming the
// module's path, when the module cannot be loaded.
std::unique_ptr<TAppRunner> CreateGUIRunner(TAppState& state, TServerRegistration registration);

} // namespace quarn
