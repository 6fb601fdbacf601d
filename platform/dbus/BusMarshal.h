#pragma once
// How COM calls travel on the bus. Each interface declares its marshalling
// once, as a table: per method its name, its arguments and the function
// that reads the arguments, calls the object and writes the results; a row
// made by BusRow (BusRow.h) derives all of that, and the proxy's side, from
// the kinds of the method's parameters. The answer of every call is the
// HRESULT ("i") followed, when it succeeded, by the out values. Proxies
// write the arguments in the same order through TBusWriter and read the
// results through TBusReader.
//
// Types: integers, HRESULT "i", strings "s" (UTF-16 here, UTF-8 on the bus),
// GUIDs "ay" of 16 bytes, FILETIME "t", VARIANT "(qv)", arrays "a…" whose
// declared count is checked against what came before anything is
// allocated, interface pointers "o" (the object's path; "/" for none).
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/dbus/BusKinds.h"
#include "platform/dbus/BusValue.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarn {

// The fixed-size bus type an array of T travels packed as; 0 when its
// elements travel one value each.
template <class T>
constexpr char PackedElementOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return 'i';
    else if constexpr (std::is_same_v<T, uint32_t>)
        return 'u';
    else if constexpr (std::is_same_v<T, uint16_t>)
        return 'q';
    else if constexpr (std::is_same_v<T, int64_t>)
        return 'x';
    else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, FILETIME>)
        return 't';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else
        return 0;
}

class TComBus;

// The most elements one array of a call may hold.
inline constexpr uint32_t kBusMaxItemsPerCall = 1'000'000;

// A list of values by their type (TBusWriter::WriteValues): the type codes,
// one 64-bit payload each (the integer, or the bits of the real), the texts
// in order and, whole, the values that are arrays.
#define QUARN_BUS_VALUE_LIST "aqatasa(qv)"

// Who is on the other side of the values being read or written: interface
// pointers become objects of that peer or are handed to it.
struct TMarshalPeer {
    TComBus* Bus = nullptr;
    std::string Name; // the peer's unique bus name
    int CallTimeoutMs = 30000; // for proxies made from what it handed us
    // Whether calls on those proxies keep serving the main thread's queue
    // while they wait. Callbacks into a peer (its sinks) do not: the
    // server's code around them is never re-entered, and their time limit
    // bounds the wait.
    bool ServeWhileWaiting = true;
};

class TBusReader {
public:
    TBusReader(const TBusValues& values, size_t first, TMarshalPeer peer);

    // Each false when the next value is missing or of another type; the
    // reader then stays failed.
    bool Read(int32_t& value);
    bool Read(uint32_t& value);
    bool Read(uint16_t& value);
    bool Read(int64_t& value);
    bool Read(uint64_t& value);
    bool Read(bool& value);
    bool Read(double& value);
    bool Read(std::u16string& value);
    bool Read(TGUID& value);
    bool Read(FILETIME& value);
    bool Read(Variant& value);
    // An interface pointer of the peer (empty for "/"), trusted to offer Iid.
    bool ReadInterface(const TIID& iid, TComPtr<IUnknown>& value);
    template <class I>
    bool Read(TComPtr<I>& value)
    {
        TComPtr<IUnknown> object;
        if (!ReadInterface(I::IID, object))
            return false;
        value = TComPtr<I>::Adopt(object ? static_cast<I*>(AsInterface(object.Get(), I::IID)) : nullptr);
        return true;
    }
    // An array that must hold exactly Count elements, Count at most MaxCount;
    // checked before the list is made.
    template <class T>
    bool ReadArray(std::vector<T>& items, uint32_t count, uint32_t maxCount)
    {
        const TBusValue* array = Next('a');
        if (!array || count > maxCount || array->Length() != count)
            return Fail();
        return ReadArrayItems(*array, items);
    }

    // An array of at most MaxCount elements (the count the caller asked for).
    template <class T>
    bool ReadArrayUpTo(std::vector<T>& items, uint32_t maxCount)
    {
        const TBusValue* array = Next('a');
        if (!array || array->Length() > maxCount)
            return Fail();
        return ReadArrayItems(*array, items);
    }
    // The length of the array that comes next, without reading it; false
    // when no array comes.
    bool PeekArrayLength(uint32_t& length) const;
    // The interface Iid as an out pointer (with a reference; nullptr for none).
    bool ReadInterface(const TIID& iid, void** object);
    // Count values written by WriteValues, Count at most MaxCount.
    bool ReadValues(std::vector<Variant>& values, uint32_t count, uint32_t maxCount);

    bool Ok() const { return FOk; }
    // True when every value was read.
    bool AtEnd() const { return FOk && FIndex == FValues.size(); }

private:
    template <class T>
    bool ReadArrayItems(const TBusValue& array, std::vector<T>& items)
    {
        if (array.IsPacked)
            return ReadPackedItems(array, items);
        items.clear();
        items.reserve(array.Items.size());
        TBusReader inner(array.Items, 0, FPeer);
        for (size_t i = 0; i < array.Items.size(); ++i) {
            T item{};
            if (!inner.Read(item))
                return Fail();
            items.push_back(std::move(item));
        }
        return true;
    }
    // A packed array only into a list of its own element type.
    template <class T>
    bool ReadPackedItems(const TBusValue& array, std::vector<T>& items)
    {
        constexpr char element = PackedElementOf<T>();
        if constexpr (element == 0) {
            return Fail();
        } else {
            if (array.Text.size() != 1 || array.Text[0] != element)
                return Fail();
            const size_t count = array.Length();
            items.resize(count);
            if constexpr (std::is_same_v<T, FILETIME>) {
                for (size_t i = 0; i < count; ++i) {
                    uint64_t raw = 0;
                    std::memcpy(&raw, array.Packed.data() + i * sizeof raw, sizeof raw);
                    items[i] = FILETIME::FromValue(raw);
                }
            } else if (count != 0) {
                std::memcpy(items.data(), array.Packed.data(), count * sizeof(T));
            }
            return true;
        }
    }
    const TBusValue* Next(char type);
    bool Fail()
    {
        FOk = false;
        return false;
    }
    // The facet for Iid of a proxy just made (an added reference).
    static void* AsInterface(IUnknown* object, const TIID& iid);

    const TBusValues& FValues;
    size_t FIndex;
    TMarshalPeer FPeer;
    bool FOk = true;
};

class TBusWriter {
public:
    explicit TBusWriter(TMarshalPeer peer) : FPeer(std::move(peer)) {}

    void Write(int32_t value) { FValues.push_back(TBusValue::Int32(value)); }
    void Write(uint32_t value) { FValues.push_back(TBusValue::UInt32(value)); }
    void Write(uint16_t value) { FValues.push_back(TBusValue::UInt16(value)); }
    void Write(int64_t value) { FValues.push_back(TBusValue::Int64(value)); }
    void Write(uint64_t value) { FValues.push_back(TBusValue::UInt64(value)); }
    void Write(bool value) { FValues.push_back(TBusValue::Bool(value)); }
    void Write(double value) { FValues.push_back(TBusValue::Double(value)); }
    void Write(std::u16string_view value);
    void Write(LPCWSTR value) { Write(WideStringView(value)); }
    void Write(const TGUID& value);
    void Write(const FILETIME& value) { FValues.push_back(TBusValue::UInt64(value.Value())); }
    void Write(const Variant& value);
    // The object goes to the peer as a path of our connection.
    void WriteInterface(IUnknown* object);
    void Write(IUnknown* object) { WriteInterface(object); }
    template <class T>
    void WriteArray(const T* items, uint32_t count)
    {
        if constexpr (std::is_same_v<T, FILETIME>) {
            std::vector<uint64_t> raw(count);
            for (uint32_t i = 0; i < count; ++i)
                raw[i] = items[i].Value();
            FValues.push_back(TBusValue::PackedArray('t', raw.data(), count));
            return;
        } else if constexpr (PackedElementOf<T>() != 0) {
            FValues.push_back(TBusValue::PackedArray(PackedElementOf<T>(), items, count));
            return;
        }
        TBusWriter inner(FPeer);
        inner.FValues.reserve(count); // a data change carries thousands of items
        for (uint32_t i = 0; i < count; ++i)
            inner.Write(items[i]);
        FValues.push_back(TBusValue::Array(ElementSignature<T>(), std::move(inner.FValues)));
    }

    // Count values as QUARN_BUS_VALUE_LIST: far cheaper than an array of
    // (qv) for the thousands of numbers a data change carries.
    void WriteValues(const Variant* values, uint32_t count);

    TBusValues& Values() { return FValues; }

private:
    template <class T>
    static std::string ElementSignature()
    {
        TBusWriter probe({});
        probe.Write(T{});
        return probe.FValues.front().Signature();
    }

    TMarshalPeer FPeer;
    TBusValues FValues;
};

// One argument of a method as the bus describes it.
struct TBusArgument {
    std::string Name;
    std::string Signature; // one complete type
};

// "name:type name:type ...", types written as on the bus. Raises
// std::invalid_argument for a list that is no such list of complete types.
std::vector<TBusArgument> BusArguments(std::string_view list);
// The types joined: the signature of the arguments.
std::string BusSignature(const std::vector<TBusArgument>& arguments);

// One method of an interface table, the one description of it: its name,
// its arguments in and out (the answer is the HRESULT "hr" and then the
// out arguments, these only when it succeeded), the function that reads
// the arguments, calls the object and writes the results, and the longest
// array a call may carry (longer ones are refused unread). Object is the
// interface asked for (QueryInterface with the table's IID already done).
// Calls must carry exactly ArgumentSignature; a successful answer that is
// not OutSignature is refused as a fault of ours.
struct TBusMethod {
    std::string Name;
    std::vector<TBusArgument> In;
    std::vector<TBusArgument> Out;
    std::function<HRESULT(void* object, TBusReader& args, TBusWriter& results)> Invoke;
    uint32_t MaxItems = kBusMaxItemsPerCall;
    std::string ArgumentSignature; // BusSignature(In)
    std::string OutSignature;      // BusSignature(Out)
    // A row made by BusRow: which C++ method it serves, the kinds of its
    // parameters (typed, and each one as a TBusParamKind in Params, in the
    // parameters' order), and the proxies' side of the call (BusRow.h).
    const void* Key = nullptr;
    std::shared_ptr<const void> Kinds;
    std::vector<const TBusParamKind*> Params;
    void (*Send)() = nullptr;
};

class TProxy;

// A proxy's part that offers one interface; it counts references on its proxy.
class TProxyFacet {
public:
    virtual ~TProxyFacet() = default;
    virtual void* Interface() = 0;
};

struct TBusInterface {
    TIID Iid;
    std::string Name; // the bus interface name
    std::vector<TBusMethod> Methods;
    std::function<TProxyFacet*(TProxy& proxy)> MakeProxy;

    const TBusMethod* Find(const std::string& name) const;
    // The row of a C++ method (BusRowKey).
    const TBusMethod* FindRow(const void* key) const;
};

// Typed rows: the function gets the interface itself.
// A row of a table: the method's name, its arguments in and out as
// "name:type" lists, the function that serves it and the longest array a
// call may carry.
template <class I>
TBusMethod BusMethod(std::string name, std::string_view in, std::string_view out,
                     HRESULT (*invoke)(I& object, TBusReader& args, TBusWriter& results),
                     uint32_t maxItems = kBusMaxItemsPerCall)
{
    TBusMethod method;
    method.Name = std::move(name);
    method.In = BusArguments(in);
    method.Out = BusArguments(out);
    method.Invoke = [invoke](void* object, TBusReader& args, TBusWriter& results) {
        return invoke(*static_cast<I*>(object), args, results);
    };
    method.MaxItems = maxItems;
    method.ArgumentSignature = BusSignature(method.In);
    method.OutSignature = BusSignature(method.Out);
    return method;
}

// The interface's description as the bus's introspection gives it
// ("<interface name=...>" with every method and its arguments).
std::string BusInterfaceXml(const TBusInterface& table);

// The tables of the process: the built-in interfaces and those registered.
void RegisterBusInterface(TBusInterface table);
const TBusInterface* FindBusInterface(const TIID& iid);
const TBusInterface* FindBusInterface(const std::string& name);
// Every table, in the order they were added.
std::vector<const TBusInterface*> BusInterfaces();
std::string BusInterfaceName(const char* interfaceName); // "org.quarn.com." + name

// The HRESULT of a bus error answer.
HRESULT BusErrorToHResult(const std::string& errorName);

} // namespace quarn
