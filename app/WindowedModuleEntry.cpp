// The one function Quarnhost looks up in the windowed module.
#include "app/GUIRunner.h"
#include "app/WindowedModule.h"

#include <type_traits>

extern "C" quarn::TAppRunner* QuarnCreateGUIRunner(quarn::TAppState& state, quarn::TServerRegistration registration)
{
    return new quarn::TGUIRunner(state, std::move(registration));
}

// Quarnhost calls the entry through this type.
static_assert(std::is_same_v<decltype(&QuarnCreateGUIRunner), quarn::TCreateGUIRunner>);
