#pragma once
// The group and delete commands of the main window: add, rename and
// delete device groups and tag groups, delete a device, delete all groups
// and tags of a device. Each works on the selection of the window's logic
// and asks the user through the ports; a command whose confirmation ends
// while polling runs changes nothing.
#include "gui/main/WindowPorts.h"

namespace quarn {

class TMainFormBase;

inline constexpr const char* kGroupExistsText = "Группа с таким именем уже существует!";
inline constexpr const char* kSystemGroupText = "Совпадение имени группы с именем уже существующей системной группы!";

class TGroupCommands {
public:
    TGroupCommands(TMainFormBase& logic, TConfiguration& config, IWindowPorts& ports, ICommandsWindow& window);

    void AddGroup();
    void RenameGroup();
    void DeleteGroup();
    void DeleteDevice();
    void DeleteAllGroupsAndTags();

private:
    TMainFormBase& FLogic;
    TConfiguration& FConfig;
    IWindowPorts& FPorts;
    ICommandsWindow& FWindow;
};

} // namespace quarn
