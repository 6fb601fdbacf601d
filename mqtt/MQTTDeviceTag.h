#pragma once
// A tag of the MQTT device: one topic whose text it holds. Its value is
// always text, its payload always text (UTF-8 unless changed), and what an
// OPC client may do with it follows its MQTT flags.
#include "engine/SimpleTag.h"

namespace quarn {

class TMQTTDeviceTag : public TSimpleTag {
public:
    TMQTTDeviceTag();

    // Null is stored with quality 64 (Uncertain); anything else becomes
    // text with quality 192 (Good). A value that cannot become text raises
    // and keeps the old value and quality.
    void SetValue(const Variant& value) override;
    // Publish and subscribe: atFull; publish only: atWrite; otherwise atRead.
    TTagAccessType AccessType() const override;
    // What OPC clients may do follows the access type: a tag that only
    // subscribes is read-only.
    bool OnlyForRead() const override { return AccessType() == atRead; }
    // TSimpleTag's settings; the value and payload stay text.
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;

protected:
    // The stored "type" and "mqtt_type" are ignored: both stay text.
    VARTYPE LoadTypeSetting(TXmlAttributes& attributes) const override;
    VARTYPE LoadMQTTTypeSetting(TXmlAttributes& attributes) const override;
};

} // namespace quarn
