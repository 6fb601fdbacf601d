#pragma once
// The tag editor that picks a parameter of the device's table by group and
// name (Pulsar, Pulsar over Modbus, VKT-7, RT-2010). A tag whose parameter
// is not in the table opens on the table's first row and takes its
// description. What binding a row means is the driver's: the editor calls
// Bind at OK, then sets the chosen access.
#include "gui/devices/CatalogueAdapter.h"
#include "gui/devices/Frames.h"

#include <functional>
#include <string>

namespace quarn {

struct TCatalogueEditorKind {
    std::string Caption;
    std::function<TParamCatalogue(const TDevice&)> Catalogue;
    std::function<std::string(const TTag&)> InternalName;
    // Internal name, type and the row's own access and read-only flag.
    std::function<void(TTag&, const TCatalogueParam&)> Bind;
    // A tag that names no row first takes the first row's settings (RT-2010).
    std::function<void(TTag&, const TCatalogueParam&)> TakeFirstRow;
    // "Корректировка" for rows that allow it (Pulsar): the tag's offset as
    // text, and setting it in the tag's type. Empty: no such field.
    std::function<std::string(const TTag&)> CorrectionText;
    std::function<void(TTag&, const Variant&)> SetCorrection;
    bool Scaling = false;    // the page "Масштабирование" for rows that allow it (RT-2010)
    bool AccessList = true;  // "Доступ"; without it the tag takes the row's access (electricity meters)
};

void BuildCatalogueTagEditor(const TCatalogueEditorKind& kind, TFormModel& form, TTag& tag,
                             const TEditContext& context);

// The kind of a tag class that names its row by InternalName: binding sets
// the name, the row's type (only when it differs, which keeps the tag's
// value) and read-only as the row says.
template <class TNamedTag>
TCatalogueEditorKind InternalNameEditorKind(std::string caption)
{
    TCatalogueEditorKind kind;
    kind.Caption = std::move(caption);
    kind.InternalName = [](const TTag& t) { return dynamic_cast<const TNamedTag&>(t).InternalName(); };
    kind.Bind = [](TTag& t, const TCatalogueParam& param) {
        auto& named = dynamic_cast<TNamedTag&>(t);
        named.SetInternalName(param.FullName);
        if (named.vType() != param.Type)
            named.SetvType(param.Type);
        named.SetReadOnly(!param.Writable);
    };
    return kind;
}

} // namespace quarn
