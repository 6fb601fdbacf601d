// Tag, group and block elements of configuration files, and the conversions
// of their attribute texts to every tag type.
#include "engine/Block.h"
#include "engine/Group.h"
#include "engine/SimpleTag.h"

#include <cstdint>
#include <string>

namespace {

using namespace quarn;

const VARTYPE kTypes[] = {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8,
                          VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL};

// Name and description supply the texts, so whatever the tag was loaded with decides which
// conversions succeed.
void Exercise(TTag& tag)
{
    Variant value;
    for (const VARTYPE type : kTypes) {
        const Variant text(tag.Description());
        // Text that does not convert to a type skips that type. A converted value may still be
        // refused by the tag with EVariantError, which is an accepted outcome; any other exception
        // escapes and ends the run as a finding.
        if (text.TryChangeType(type, value)) {
            try {
                tag.SetValue(value);
            } catch (const EVariantError&) {
            }
        }
    }
    tag.SetQuality(192);
    tag.UpdateOnChange();
    tag.ValueAsString();
    try {
        tag.SetWriteValue(Variant(tag.Name()));
    } catch (const EVariantError&) {
    }
    // The round trip compares nothing: it fails only by crashing or throwing.
    TXmlDocument out;
    tag.SaveSettings(out.append_child("tag"));
    TSimpleTag again;
    again.LoadSettings(out.child("tag"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TXmlDocument doc;
    if (!LoadXMLFromString(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    TXmlNode root = doc.document_element();
    TGroupList groups(true);
    groups.LoadSettings(root.child("groups"), false);
    TGroupList children(false);
    // An empty list has no item 0 to ask for children.
    if (groups.Count())
        groups.GetGroupChilds(groups.GetItem(0), children);
    for (TXmlNode node : root.children("tag")) {
        TSimpleTag tag;
        tag.LoadSettings(node);
        // Groups must be loaded before this lookup. A missing attribute searches for an empty
        // name, and the index found goes to GetItem unchecked, so names matching no group exercise
        // that path too.
        tag.SetGroup(groups.GetItem(groups.FindGroupByFullName(GetNodeAttribute(node, "group", std::string()))));
        Exercise(tag);
    }
    for (TXmlNode node : root.children("block")) {
        TBlock block;
        block.LoadSettings(node);
        TXmlDocument out;
        block.SaveSettings(out.append_child("block"));
    }
    TXmlDocument out;
    groups.SaveSettings(out.append_child("groups"));
    return 0;
}
