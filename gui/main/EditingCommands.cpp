/*
 * Holds one replaceable factory for the whole process, to which MakeEditingCommands passes its
 * arguments; registration must therefore come before the window asks for its commands.
 */
#include "gui/main/EditingCommands.h"

namespace quarn {

namespace {

TEditingCommandsFactory& Factory()
{
    static TEditingCommandsFactory factory;
    return factory;
}

} // namespace

void SetEditingCommandsFactory(TEditingCommandsFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<IEditingCommands> MakeEditingCommands(TConfiguration& config, QWidget* owner, TEditWindowState state)
{
    return Factory() ? Factory()(config, owner, std::move(state)) : nullptr;
}

} // namespace quarn
