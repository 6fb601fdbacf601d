/*
 * Binds a tag to a parameter in its owner's base and copies that parameter's type, register order
 * and address into the tag. Binding by name or by pointer ends in the same derivation step.
 * Loading from XML only stores the name; a later Rebind looks it up and derives the settings. The
 * parameter belongs to the base, and the tag merely points at it.
 */
#include "drivers/modbus/abak/AbakDevice.h"
#include "platform/Exception.h"

namespace quarn {

void TAbakTag::SetAbakTagname(const std::string& name)
{
    FAbakTagname = name;
    const auto* device = dynamic_cast<const TAbakDevice*>(Owner());
    FParam = device && device->XParams() ? device->XParams()->GetParam(name) : nullptr;
    DeriveFromParam();
}

void TAbakTag::SetParam(TXParam* param)
{
    FParam = param;
    FAbakTagname = param ? param->Tag() : std::string();
    DeriveFromParam();
}

void TAbakTag::Rebind(const TXParams* base)
{
    if (TXParam* param = base ? base->GetParam(FAbakTagname) : nullptr)
        SetParam(param);
    else
        FParam = nullptr; // the name stays: another base may know it
}

void TAbakTag::DeriveFromParam()
{
    if (!FParam)
        return;
    const VARTYPE type = FParam->ParamType() == VT_EMPTY ? VT_UI2 : FParam->ParamType();
    SetvType(type);
    switch (type) {
    case VT_I4:
    case VT_R4:
    case VT_UI4: SetDataFormat(mf_1032); break;
    case VT_R8:
    case VT_DATE:
    case VT_I8: SetDataFormat(mf_10325476); break;
    case VT_BSTR:
        SetDataFormat(mf_01);
        SetRegsCount(FParam->Point());
        break;
    default: SetDataFormat(mf_10); break;
    }
    SetSpaceType(msRHR);
    // The base counts addresses from 1, the image from 0: parameter address 101 becomes register
    // 100.
    const auto address = static_cast<uint16_t>(FParam->Address() - 1);
    SetAddr(address);
    SetWriteAddr(address);
    if (type == VT_BOOL) {
        uint8_t bit = 0;
        // Counts the shifts that bring the mask down to 1: point 8 goes 8, 4, 2, 1 and gives bit
        // 3.
        for (uint16_t point = FParam->Point(); point > 1; point >>= 1)
            ++bit;
        SetBitAddr(bit);
        SetWriteBitAddr(bit);
    }
    // Access comes only together with the name, so a tag already named keeps its own access when
    // bound again.
    if (Name().empty()) {
        SetName(FParam->Tag());
        SetAccessType(FParam->ReadOnly() ? atRead : atFull);
    }
    if (Description().empty())
        SetDescription(FParam->Name());
}

void TAbakTag::Assign(const TTag& source)
{
    TModbusRegister::Assign(source);
    if (const auto* abak = dynamic_cast<const TAbakTag*>(&source)) {
        FAbakTagname = abak->FAbakTagname;
        SetOwner(abak->Owner());
        FParam = abak->FParam;
    }
}

std::unique_ptr<TTag> TAbakTag::CloneSelf() const
{
    auto tag = std::make_unique<TAbakTag>();
    tag->Assign(*this);
    return tag;
}

void TAbakTag::SaveSettings(TXmlNode node) const
{
    TModbusRegister::SaveSettings(node);
    SetNodeAttribute(node, "abaktagname", FAbakTagname);
}

void TAbakTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TModbusRegister::LoadSettings(node, attributes);
    // Bound by the device once every tag is read.
    FAbakTagname = GetNodeAttribute(attributes, "abaktagname", std::string());
    FParam = nullptr;
}

} // namespace quarn
