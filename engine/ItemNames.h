#pragma once
// Names as the item space needs them. An OPC item ID is the full name of a
// tag, its parts joined by "."; a name that holds a "." of its own would
// give an ID of more parts than it has, and two items could meet in one ID.
// The windows refuse such names; a file may still hold them.
#include <string>

namespace quarn {

class TConfiguration;

// Every device group, device, tag group and user tag whose name holds a "."
// is renamed: each "." becomes "_", and while a sibling of the same kind
// bears that name, "Копия " goes in front (as a pasted copy is named). Each
// rename is logged once, with the device; the group lists are keyed anew.
// The caller makes the tags' full names again.
void RenameDottedNames(TConfiguration& config);

// Name with each "." made "_".
std::string UndottedName(const std::string& name);

} // namespace quarn
