/*
 * Turns COM values into bus values and back, and keeps the process's list of interface tables. A
 * writer appends to a value list, and a reader walks such a list in the same order with one index
 * and a failure flag that stays set. Variants pass through a pair of mirrored paths, boxing by
 * type code on the way out and checking the bus type against that code on the way in, so a change
 * to one side needs the matching change on the other. The tables sit behind one mutex, and lookups
 * hand out pointers into them.
 */
#include "platform/dbus/BusMarshal.h"

#include "platform/TextEncoding.h"
#include "platform/dbus/BusConnection.h"
#include "platform/dbus/ComBus.h"

#include <bit>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace quarn {

void AddBuiltInBusInterfaces(std::vector<TBusInterface>& tables); // ComInterfaces.cpp

namespace {

// Guards the deque behind Tables(): the functions that search or change it take this lock before
// they call Tables(). It is not recursive, so nothing that runs under it may call those functions
// again.
std::mutex gTablesLock;

// A deque: adding a table moves none of the others, whose addresses callers keep.
std::deque<TBusInterface>& Tables()
{
    // Filled by whichever registration or lookup comes first, so the built-in tables are in place
    // before a registration is compared with them. The filling runs under gTablesLock and inside
    // this initializer, so AddBuiltInBusInterfaces must fill the vector it is given and not go
    // through RegisterBusInterface or a lookup.
    static std::deque<TBusInterface> tables = [] {
        std::vector<TBusInterface> builtIn;
        AddBuiltInBusInterfaces(builtIn);
        return std::deque<TBusInterface>(std::make_move_iterator(builtIn.begin()),
                                         std::make_move_iterator(builtIn.end()));
    }();
    return tables;
}

bool IsSignedType(VARTYPE vt)
{
    // These types share the bus type 'x', so the type code sent beside the value is what tells
    // them apart. VT_ERROR is among them and travels as a signed number.
    return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_INT || vt == VT_ERROR;
}

bool IsUnsignedType(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// Currency and dates travel as doubles too; their type code brings them back to their own type in
// UnboxScalar.
bool IsRealType(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DATE; }

// A value that is no array as the bus carries it; Vt becomes VT_EMPTY for
// what the bus does not carry.
TBusValue BoxScalar(const Variant& value, VARTYPE& vt)
{
    // Both string kinds go out under the one code VT_BSTR.
    vt = value.VType() == varString ? VT_BSTR : value.VType();
    try {
        if (vt == VT_BOOL)
            return TBusValue::Bool(value.AsBoolean());
        if (IsSignedType(vt))
            return TBusValue::Int64(value.AsInt64());
        if (IsUnsignedType(vt))
            return TBusValue::UInt64(value.AsUInt64());
        if (IsRealType(vt))
            return TBusValue::Double(vt == VT_DATE ? value.AsDateTime() : value.AsDouble());
        if (vt == VT_BSTR)
            return TBusValue::String(std::string(value.StringView()));
    } catch (const Exception&) {
    }
    // Reached for empty and null values, for types outside the groups above and for conversions
    // that threw. VT_NULL keeps its code so that null and empty stay distinct, and the rest become
    // VT_EMPTY. The zero byte is a filler, since a bus variant has to hold some value.
    if (vt != VT_NULL)
        vt = VT_EMPTY;
    return TBusValue::Byte(0);
}

// The reverse of BoxScalar: the type code decides which bus type the value must have, and a
// mismatch gives false. Result may already have been overwritten by then, so callers pass a
// temporary and drop it on failure.
bool UnboxScalar(VARTYPE vt, const TBusValue& boxed, Variant& result)
{
    if (vt == VT_EMPTY || vt == VT_NULL) {
        result = vt == VT_NULL ? Variant::Null() : Variant();
        return boxed.Type == 'y';
    }
    if (vt == VT_BOOL) {
        result = Variant(boxed.Int != 0);
        return boxed.Type == 'b';
    }
    // The 64-bit integer is brought to the exact type by TryChangeType, whose refusal fails the
    // read.
    if (IsSignedType(vt))
        return boxed.Type == 'x' && Variant(static_cast<long long>(boxed.Int)).TryChangeType(vt, result);
    if (IsUnsignedType(vt))
        return boxed.Type == 't' && Variant(static_cast<unsigned long long>(boxed.UInt)).TryChangeType(vt, result);
    if (vt == VT_R4) {
        result = Variant(static_cast<float>(boxed.Real));
        return boxed.Type == 'd';
    }
    if (vt == VT_DATE) {
        result = Variant::FromDateTime(boxed.Real);
        return boxed.Type == 'd';
    }
    // VT_R4 and VT_DATE have returned above, which leaves VT_R8 and VT_CY.
    if (IsRealType(vt))
        return boxed.Type == 'd' && Variant(boxed.Real).TryChangeType(vt, result);
    if (vt == VT_BSTR) {
        result = Variant(boxed.Text);
        return boxed.Type == 's';
    }
    return false;
}

// Declared ahead because BoxArray and BoxVariant call each other.
TBusValue BoxVariant(const Variant& value);

// An array travels as its lower bound and one bus variant per element:
// the element's boxed value, or for VT_VARIANT elements the whole (qv).
TBusValue BoxArray(const Variant& value)
{
    const VARTYPE element = value.VType() & ~VT_ARRAY;
    std::vector<TBusValue> items;
    VARTYPE vt = VT_EMPTY;
    if (value.VType() == VT_BYTE_ARRAY) {
        // The cast to uint8_t comes first because char may be signed: byte 0xFF would otherwise
        // widen from -1 to 18446744073709551615 instead of 255. The items are UInt64 because
        // UnboxScalar expects 't' for unsigned elements.
        for (const char byte : value.Bytes())
            items.push_back(TBusValue::Boxed(TBusValue::UInt64(static_cast<uint8_t>(byte))));
    } else if (const std::vector<Variant>* elements = value.Elements()) {
        items.reserve(elements->size());
        // BoxScalar also sets vt for an element, but that code is not sent: the array's own type
        // code speaks for its scalar elements.
        for (const Variant& item : *elements)
            items.push_back(TBusValue::Boxed(element == VT_VARIANT ? BoxVariant(item) : BoxScalar(item, vt)));
    } else {
        // An array without an element list goes out as an empty value. WriteValues relies on the
        // missing VT_ARRAY flag to notice this.
        return TBusValue::Struct({TBusValue::UInt16(VT_EMPTY), TBusValue::Boxed(TBusValue::Byte(0))});
    }
    // The shape is (q v) with (i av) inside the variant. A VT_I4 array of 7 and 9 with lower bound
    // 1 becomes the code VT_ARRAY | VT_I4, then the bound 1 and two variants holding the 64-bit
    // integers 7 and 9.
    return TBusValue::Struct(
        {TBusValue::UInt16(value.VType()),
         TBusValue::Boxed(TBusValue::Struct({TBusValue::Int32(value.LowerBound()), TBusValue::Array("v", std::move(items))}))});
}

TBusValue BoxVariant(const Variant& value)
{
    if (value.VType() & VT_ARRAY)
        return BoxArray(value);
    VARTYPE vt = VT_EMPTY;
    // Boxed in a statement of its own because BoxScalar sets vt; inside the braces below, the code
    // would be evaluated first and still be VT_EMPTY.
    TBusValue boxed = BoxScalar(value, vt);
    return TBusValue::Struct({TBusValue::UInt16(vt), TBusValue::Boxed(std::move(boxed))});
}

// A (qv) structure back into a value; arrays only at the top (their
// VT_VARIANT elements are no arrays).
bool UnboxVariant(const TBusValue& v, bool arrayAllowed, Variant& result)
{
    // The sizes are tested before the items are indexed, so a short structure is refused without
    // reading past its end.
    if (v.Type != 'r' || v.Items.size() != 2 || v.Items[0].Type != 'q' || v.Items[1].Type != 'v' ||
        v.Items[1].Items.size() != 1)
        return false;
    const auto vt = static_cast<VARTYPE>(v.Items[0].UInt);
    const TBusValue& boxed = v.Items[1].Items[0];
    if (!(vt & VT_ARRAY))
        return UnboxScalar(vt, boxed, result);
    const VARTYPE element = vt & ~VT_ARRAY;
    // Elements are unboxed with arrayAllowed false, so an array inside an array is refused and the
    // recursion ends after one level.
    if (!arrayAllowed || !IsArrayElementType(element) || boxed.Type != 'r' || boxed.Items.size() != 2 ||
        boxed.Items[0].Type != 'i' || boxed.Items[1].Type != 'a' || boxed.Items[1].Text != "v")
        return false;
    std::vector<Variant> items(boxed.Items[1].Items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const TBusValue& item = boxed.Items[1].Items[i];
        if (item.Type != 'v' || item.Items.size() != 1)
            return false;
        // A VT_VARIANT element is a (qv) with its own type code, while other elements are bare
        // values read by the array's element type.
        if (element == VT_VARIANT ? !UnboxVariant(item.Items[0], false, items[i])
                                  : !UnboxScalar(element, item.Items[0], items[i]))
            return false;
    }
    // An Exception from building the array counts as bad input, so the caller sees an ordinary
    // failed read.
    try {
        result = Variant::Array(element, items, static_cast<int32_t>(boxed.Items[0].Int));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// The scalar kind a value of Vt travels as in a value list's payload; 0
// for texts (they travel apart) and types the bus does not carry.
char PayloadKind(VARTYPE vt)
{
    // The letters must agree with the bus types BoxScalar makes and UnboxScalar demands, because
    // ReadValues rebuilds a bus value from this letter and the 64-bit payload.
    if (vt == VT_EMPTY || vt == VT_NULL)
        return 'y';
    if (vt == VT_BOOL)
        return 'b';
    if (IsSignedType(vt))
        return 'x';
    if (IsUnsignedType(vt))
        return 't';
    if (IsRealType(vt))
        return 'd';
    return 0;
}

} // namespace

std::string BusInterfaceName(const char* interfaceName) { return std::string("org.quarn.com.") + interfaceName; }

namespace {

// The length of the one complete type at the start of Text; 0 for none.
size_t CompleteTypeLength(std::string_view text)
{
    // This also ends the recursion for an array code with nothing after it: "a" alone gives 0.
    if (text.empty())
        return 0;
    switch (text[0]) {
    case 'y': case 'b': case 'n': case 'q': case 'i': case 'u': case 'x': case 't': case 'd':
    case 's': case 'o': case 'g': case 'h': case 'v':
        return 1;
    case 'a': {
        // The element type counts as part of the array's type: for "aai" the inner calls give 1
        // and 2, and the result is 3.
        const size_t element = CompleteTypeLength(text.substr(1));
        return element ? 1 + element : 0;
    }
    case '(':
    case '{': {
        const char close = text[0] == '(' ? ')' : '}';
        // Steps over one complete field at a time. For "(qv)s" the position goes from 1 to 2 to 3,
        // finds the closing bracket there and gives 4, leaving the "s" unread.
        size_t at = 1;
        while (at < text.size() && text[at] != close) {
            const size_t field = CompleteTypeLength(text.substr(at));
            if (!field)
                return 0;
            at += field;
        }
        // A missing closing bracket and an empty pair such as "()" both give 0.
        return at < text.size() && at > 1 ? at + 1 : 0;
    }
    default:
        return 0;
    }
}

// Text as it stands in an XML attribute.
std::string XmlText(const std::string& text)
{
    // Built in a single pass, so the ampersand of an inserted entity is not escaped a second time.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::vector<TBusArgument> BusArguments(std::string_view list)
{
    std::vector<TBusArgument> arguments;
    size_t at = 0;
    while (at < list.size()) {
        // Spaces before, between and after the arguments are skipped, so a blank list gives no
        // arguments.
        if (list[at] == ' ') {
            ++at;
            continue;
        }
        const size_t colon = list.find(':', at);
        if (colon == std::string_view::npos || colon == at)
            throw std::invalid_argument("an argument without a name or type: " + std::string(list));
        const std::string_view type = list.substr(colon + 1);
        const size_t length = CompleteTypeLength(type);
        // The type must end at a space or at the end of the list: "count:iu" is refused because
        // "i" is complete but "u" follows directly.
        if (!length || (length < type.size() && type[length] != ' '))
            throw std::invalid_argument("no complete type after " + std::string(list.substr(at, colon - at)));
        arguments.push_back({std::string(list.substr(at, colon - at)), std::string(type.substr(0, length))});
        // In "count:u items:a(qv)" the colon is at 5 and the type is 1 long, so the scan goes on
        // at 7, the space. The second argument has its colon at 13 and a type of length 5, which
        // leads to 19, the end.
        at = colon + 1 + length;
    }
    return arguments;
}

std::string BusSignature(const std::vector<TBusArgument>& arguments)
{
    std::string signature;
    for (const TBusArgument& argument : arguments)
        signature += argument.Signature;
    return signature;
}

std::string BusInterfaceXml(const TBusInterface& table)
{
    std::string xml = " <interface name=\"" + XmlText(table.Name) + "\">\n";
    const auto arg = [](const TBusArgument& argument, const char* direction) {
        return "   <arg name=\"" + XmlText(argument.Name) + "\" type=\"" + XmlText(argument.Signature) +
               "\" direction=\"" + direction + "\"/>\n";
    };
    for (const TBusMethod& method : table.Methods) {
        xml += "  <method name=\"" + XmlText(method.Name) + "\">\n";
        for (const TBusArgument& in : method.In)
            xml += arg(in, "in");
        // The HRESULT comes before the out arguments, as in the answer itself. The tables do not
        // list it, so it is added here.
        xml += arg({"hr", "i"}, "out");
        for (const TBusArgument& out : method.Out)
            xml += arg(out, "out");
        xml += "  </method>\n";
    }
    return xml + " </interface>\n";
}

const TBusMethod* TBusInterface::Find(const std::string& name) const
{
    for (const TBusMethod& method : Methods)
        if (method.Name == name)
            return &method;
    return nullptr;
}

// Rows made by BusMethod keep a null Key, so callers must pass a real key: null would match the
// first such row.
const TBusMethod* TBusInterface::FindRow(const void* key) const
{
    for (const TBusMethod& method : Methods)
        if (method.Key == key)
            return &method;
    return nullptr;
}

void RegisterBusInterface(TBusInterface table)
{
    std::lock_guard guard(gTablesLock);
    for (TBusInterface& known : Tables())
        if (known.Iid == table.Iid) {
            // Overwriting in place keeps the table's address and position, so pointers to it now
            // show the new contents. Pointers to its former Methods rows do not survive this.
            known = std::move(table);
            return;
        }
    Tables().push_back(std::move(table));
}

// Tables are only added, never removed, so the pointers stay valid.
const TBusInterface* FindBusInterface(const TIID& iid)
{
    std::lock_guard guard(gTablesLock);
    for (const TBusInterface& table : Tables())
        if (table.Iid == iid)
            return &table;
    return nullptr;
}

// Registration compares the Iid and not the name; if two tables share a name, the one added first
// is found.
const TBusInterface* FindBusInterface(const std::string& name)
{
    std::lock_guard guard(gTablesLock);
    for (const TBusInterface& table : Tables())
        if (table.Name == name)
            return &table;
    return nullptr;
}

// The list is a snapshot: tables added later are not in it, though its pointers lead to the live
// tables.
std::vector<const TBusInterface*> BusInterfaces()
{
    std::lock_guard guard(gTablesLock);
    std::vector<const TBusInterface*> all;
    for (const TBusInterface& table : Tables())
        all.push_back(&table);
    return all;
}

HRESULT BusErrorToHResult(const std::string& name)
{
    // An object the peer no longer knows is treated like a peer that has gone: either way the
    // proxy has nothing left to call.
    if (name == BusErrorUnknownObject || name == BusErrorDisconnected ||
        name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return RPC_E_DISCONNECTED;
    if (name == BusErrorNoReply || name == "org.freedesktop.DBus.Error.Timeout" ||
        name == "org.freedesktop.DBus.Error.TimedOut")
        return RPC_E_TIMEOUT;
    if (name == BusErrorAccessDenied)
        return E_ACCESSDENIED;
    if (name == BusErrorInvalidArgs)
        return E_INVALIDARG;
    if (name == BusErrorUnknownInterface)
        return E_NOINTERFACE;
    if (name == BusErrorUnknownMethod)
        return E_NOTIMPL;
    // Reported as a busy server, so callers can tell a call worth repeating from a plain failure.
    if (name == BusErrorLimitsExceeded)
        return RPC_E_SERVERCALL_RETRYLATER;
    return E_FAIL;
}

// The values are held by reference and must outlive the reader. Reading starts at index first and
// leaves earlier values alone.
TBusReader::TBusReader(const TBusValues& values, size_t first, TMarshalPeer peer)
    : FValues(values), FIndex(first), FPeer(std::move(peer))
{
}

// The index advances only on a match. After the first mismatch or missing value this returns
// nullptr for good, so a row of reads can be made and checked once at the end.
const TBusValue* TBusReader::Next(char type)
{
    if (!FOk || FIndex >= FValues.size() || FValues[FIndex].Type != type) {
        FOk = false;
        return nullptr;
    }
    return &FValues[FIndex++];
}

// Unlike Next, a mismatch here leaves the reader usable, so a caller can look ahead and then still
// read something else.
bool TBusReader::PeekArrayLength(uint32_t& length) const
{
    if (!FOk || FIndex >= FValues.size() || FValues[FIndex].Type != 'a')
        return false;
    length = static_cast<uint32_t>(FValues[FIndex].Length());
    return true;
}

bool TBusReader::Read(int32_t& value)
{
    const TBusValue* v = Next('i');
    // The comma makes the result true after the assignment; otherwise a value of 0 would look like
    // a failed read. On failure the caller's variable keeps its old value. The other number reads
    // work the same way.
    return v && (value = static_cast<int32_t>(v->Int), true);
}

bool TBusReader::Read(uint32_t& value)
{
    const TBusValue* v = Next('u');
    return v && (value = static_cast<uint32_t>(v->UInt), true);
}

bool TBusReader::Read(uint16_t& value)
{
    const TBusValue* v = Next('q');
    return v && (value = static_cast<uint16_t>(v->UInt), true);
}

bool TBusReader::Read(int64_t& value)
{
    const TBusValue* v = Next('x');
    return v && (value = v->Int, true);
}

bool TBusReader::Read(uint64_t& value)
{
    const TBusValue* v = Next('t');
    return v && (value = v->UInt, true);
}

bool TBusReader::Read(bool& value)
{
    const TBusValue* v = Next('b');
    return v && (value = v->Int != 0, true);
}

bool TBusReader::Read(double& value)
{
    const TBusValue* v = Next('d');
    return v && (value = v->Real, true);
}

bool TBusReader::Read(std::u16string& value)
{
    const TBusValue* v = Next('s');
    if (!v)
        return false;
    value = Utf8ToUtf16(v->Text);
    return true;
}

bool TBusReader::Read(TGUID& value)
{
    const TBusValue* v = Next('a');
    // Next has already accepted an array, so a wrong element type or length must call Fail to make
    // the failure stick.
    if (!v || v->Text != "y" || v->Length() != 16)
        return Fail();
    uint8_t b[16];
    // The bytes may arrive as one packed block or as one value each, and both forms are accepted.
    for (size_t i = 0; i < 16; ++i)
        b[i] = v->IsPacked ? v->Packed[i] : static_cast<uint8_t>(v->Items[i].Int);
    // The three integer fields travel lowest byte first: 78 56 34 12 gives 0x12345678. The top
    // byte is made unsigned before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    value.D1 = static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    value.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    value.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    for (size_t i = 0; i < 8; ++i)
        value.D4[i] = b[8 + i];
    return true;
}

bool TBusReader::Read(FILETIME& value)
{
    const TBusValue* v = Next('t');
    return v && (value = FILETIME::FromValue(v->UInt), true);
}

bool TBusReader::Read(Variant& value)
{
    const TBusValue* v = Next('r');
    // Unboxed into a temporary so that the caller's value stays as it was when the structure is
    // refused.
    Variant result;
    if (!v || !UnboxVariant(*v, true, result))
        return Fail();
    value = std::move(result);
    return true;
}

bool TBusReader::ReadValues(std::vector<Variant>& values, uint32_t count, uint32_t maxCount)
{
    std::vector<uint16_t> types;
    std::vector<uint64_t> payloads;
    // These reads check count against maxCount and against the real array lengths before the
    // result below is allocated from it.
    if (!ReadArray(types, count, maxCount) || !ReadArray(payloads, count, maxCount))
        return false;
    const TBusValue* texts = Next('a');
    const TBusValue* arrays = Next('a');
    if (!texts || !arrays || texts->Text != "s" || arrays->Text != "(qv)" || texts->IsPacked || arrays->IsPacked)
        return Fail();
    std::vector<Variant> result(count);
    // Texts and arrays are stored without their positions, so two cursors hand them out in the
    // order the type codes ask for them.
    size_t nextText = 0, nextArray = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto vt = static_cast<VARTYPE>(types[i]);
        bool ok = false;
        if (vt & VT_ARRAY) {
            const TBusValue* array = nextArray < arrays->Items.size() ? &arrays->Items[nextArray++] : nullptr;
            // The array carries its own type code, which must equal the one in the list. It is
            // read after UnboxVariant has accepted the shape, so Items[0] is known to exist.
            ok = array && UnboxVariant(*array, true, result[i]) && array->Items[0].UInt == vt;
        } else if (vt == VT_BSTR) {
            ok = nextText < texts->Items.size() && UnboxScalar(vt, texts->Items[nextText++], result[i]);
        } else if (const char kind = PayloadKind(vt)) {
            // The payload is put in all three number fields and UnboxScalar picks the one that
            // fits the kind. The real is rebuilt from its bits, not converted from an integer.
            TBusValue boxed;
            boxed.Type = kind;
            boxed.Int = static_cast<int64_t>(payloads[i]);
            boxed.UInt = payloads[i];
            boxed.Real = std::bit_cast<double>(payloads[i]);
            ok = UnboxScalar(vt, boxed, result[i]);
        }
        // Also reached for a type code that PayloadKind does not know.
        if (!ok)
            return Fail();
    }
    // Texts or arrays left over mean that the type codes and the lists do not belong together, so
    // the whole list is refused.
    if (nextText != texts->Items.size() || nextArray != arrays->Items.size())
        return Fail();
    values = std::move(result);
    return true;
}

bool TBusReader::ReadInterface(const TIID& iid, TComPtr<IUnknown>& value)
{
    const TBusValue* v = Next('o');
    if (!v)
        return false;
    // No object is a valid answer: the pointer is emptied and the read succeeds.
    if (v->Text == "/") {
        value.Reset();
        return true;
    }
    if (!FPeer.Bus)
        return Fail();
    value = FPeer.Bus->Import(FPeer.Name, v->Text, iid, FPeer.CallTimeoutMs, FPeer.ServeWhileWaiting);
    // An import that gives no object is a failure, which keeps it distinct from the "/" case
    // above.
    return value ? true : Fail();
}

bool TBusReader::ReadInterface(const TIID& iid, void** object)
{
    *object = nullptr;
    TComPtr<IUnknown> proxy;
    if (!ReadInterface(iid, proxy))
        return false;
    // The pointer handed out carries the reference added by QueryInterface, so it does not depend
    // on the local proxy pointer, and the caller must release it.
    if (proxy)
        *object = AsInterface(proxy.Get(), iid);
    // Succeeds with nullptr when the peer sent no object, and fails when there is a proxy but it
    // does not offer the interface.
    return !proxy || *object ? true : Fail();
}

void* TBusReader::AsInterface(IUnknown* object, const TIID& iid)
{
    void* result = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &result)) ? result : nullptr;
}

void TBusWriter::Write(std::u16string_view value)
{
    // A bus string ends at its first zero.
    FValues.push_back(TBusValue::String(Utf16ToUtf8(value.substr(0, value.find(u'\0')))));
}

// The integer fields are taken apart lowest byte first, whatever the machine's byte order, to
// match the reader. D4 is already a row of bytes and is copied as it stands.
void TBusWriter::Write(const TGUID& value)
{
    std::vector<TBusValue> bytes;
    bytes.reserve(16);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(TBusValue::Byte(static_cast<uint8_t>(value.D1 >> (8 * i))));
    for (int i = 0; i < 2; ++i)
        bytes.push_back(TBusValue::Byte(static_cast<uint8_t>(value.D2 >> (8 * i))));
    for (int i = 0; i < 2; ++i)
        bytes.push_back(TBusValue::Byte(static_cast<uint8_t>(value.D3 >> (8 * i))));
    for (const uint8_t b : value.D4)
        bytes.push_back(TBusValue::Byte(b));
    FValues.push_back(TBusValue::Array("y", std::move(bytes)));
}

void TBusWriter::Write(const Variant& value) { FValues.push_back(BoxVariant(value)); }

// Splits the values into parallel lists. For the integer 7, a text and a null, the payloads are 7,
// 0 and 0, there is one text, and the array list is empty.
void TBusWriter::WriteValues(const Variant* values, uint32_t count)
{
    std::vector<uint16_t> types(count);
    std::vector<uint64_t> payloads(count);
    std::vector<TBusValue> texts, arrays;
    for (uint32_t i = 0; i < count; ++i) {
        const Variant& value = values[i];
        if (value.VType() & VT_ARRAY) {
            TBusValue boxed = BoxVariant(value);
            types[i] = static_cast<uint16_t>(boxed.Items[0].UInt); // VT_EMPTY for an array the bus cannot carry
            // Added under the same condition the reader uses to take an array, so its cursor meets
            // one entry for each flagged code.
            if (types[i] & VT_ARRAY)
                arrays.push_back(std::move(boxed));
            continue;
        }
        VARTYPE vt = VT_EMPTY;
        TBusValue boxed = BoxScalar(value, vt);
        types[i] = vt;
        switch (boxed.Type) {
        case 'b':
        case 'x':
            // A negative number keeps its bits: -1 is sent as 18446744073709551615 and the
            // reader's cast turns it back into -1.
            payloads[i] = static_cast<uint64_t>(boxed.Int);
            break;
        case 't':
            payloads[i] = boxed.UInt;
            break;
        case 'd':
            // The bits are kept rather than the number converted, so 1.5 travels as
            // 0x3FF8000000000000 and loses nothing.
            payloads[i] = std::bit_cast<uint64_t>(boxed.Real);
            break;
        case 's':
            // The payload stays 0; the type code VT_BSTR sends the reader to the text list
            // instead.
            texts.push_back(std::move(boxed));
            break;
        default: // VT_EMPTY and VT_NULL carry nothing
            break;
        }
    }
    // The order of these four is the layout of QUARN_BUS_VALUE_LIST and the order in which
    // ReadValues takes them.
    FValues.push_back(TBusValue::PackedArray('q', types.data(), count));
    FValues.push_back(TBusValue::PackedArray('t', payloads.data(), count));
    FValues.push_back(TBusValue::Array("s", std::move(texts)));
    FValues.push_back(TBusValue::Array("(qv)", std::move(arrays)));
}

void TBusWriter::WriteInterface(IUnknown* object)
{
    // A null object, or a writer without a connection, is sent as "/", which the reader takes as
    // no object.
    FValues.push_back(TBusValue::Path(object && FPeer.Bus ? FPeer.Bus->Export(object, FPeer.Name) : "/"));
}

} // namespace quarn
