/*
 * Turns the XML parameter bases of the controller into trees of groups, subgroups and parameters,
 * and keeps the loaded ones in one process-wide list. Building a tree also fills its tag-name
 * index, because each subgroup reports its parameters to the base above it. A request for a
 * version tries the list first, then the file; a failed file is remembered by size and time.
 * EnsureXParams ties this together: it scans the folder, tries versions from the newest down and
 * falls back on the built-in base. Callers get plain pointers, while the list owns the bases.
 */
#include "drivers/modbus/abak/AbakXParams.h"

#include "foundation/AppLog.h"
#include "foundation/DataFolders.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace quarn {

namespace {

// A type name not listed here, an empty one included, counts as one unsigned 16-bit register.
VARTYPE TypeByName(const std::string& name)
{
    if (name == "float")
        return VT_R4;
    if (name == "ulong")
        return VT_UI4;
    if (name == "double")
        return VT_R8;
    if (name == "bmask")
        return VT_BOOL;
    if (name == "string")
        return VT_BSTR;
    return VT_UI2;
}

// Blanks around the number are allowed, but the rest must be digits to the end: " 12 " passes,
// "12a" and "" fail. A leading minus is accepted and a leading plus is not, so callers strip the
// plus first.
bool TryNumber(const std::string& text, int64_t& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(last[-1])))
        --last;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

int64_t Number(const std::string& text, const char* what)
{
    int64_t value = 0;
    if (!TryNumber(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value (" + what + ")");
    return value;
}

std::string ChildText(TXmlNode node) { return node.child_value(); }

// Bases are written in windows-1251 (the declaration says so); the parser takes UTF-8.
std::string BaseTextAsUtf8(const std::string& bytes)
{
    // Only the XML declaration is searched, so "1251" further down the document cannot trigger a
    // conversion. The lower-case copy serves the search alone; the original bytes are what gets
    // converted.
    const size_t end = bytes.find("?>");
    if (bytes.rfind("<?xml", 0) == 0 && end != std::string::npos) {
        std::string declaration = bytes.substr(0, end);
        std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (declaration.find("1251") != std::string::npos)
            return CodePageToUtf8(bytes, 1251);
    }
    return bytes;
}

// Searches the whole tree and takes the first match, so the element may sit at any depth.
TXmlNode FindDevice(const TXmlDocument& doc) { return doc.find_node([](TXmlNode n) { return std::string_view(n.name()) == "device"; }); }

} // namespace

// ---- TXParam ----

int TXParam::DataSize() const
{
    // Counted in 16-bit registers: 32-bit values take two and a double four, while a bit mask
    // shares a single register.
    switch (FParamType) {
    case VT_R4:
    case VT_UI4: return 2;
    case VT_R8: return 4;
    case VT_BSTR: return FPoint;
    default: return 1;
    }
}

Variant TXParam::GetValue(const Variant& value) const
{
    for (const TParamOption& option : FOptions) {
        Variant same;
        // The value is also converted to the option's type before comparing, so a reading that
        // arrives in another numeric type still finds its caption.
        if (option.Value == value || (value.TryChangeType(option.Value.VType(), same) && same == option.Value))
            return Variant(option.Caption);
    }
    return value;
}

// ---- TSubGroup ----

TSubGroup::TSubGroup(TMGroup& parent, TXmlNode node, TXmlNode deviceNode) : FParent(&parent)
{
    FCaption = GetNodeAttribute(node, "caption", "");
    FRegBase = parent.Regbase();
    // A leading plus makes the base relative to the group: with group base 100, "+10" gives 110
    // while "10" gives 10. An absent or unreadable attribute leaves the group's base.
    const std::string sub = GetNodeAttribute(node, "regsubbase", "");
    int64_t number = 0;
    if (!sub.empty() && sub[0] == '+') {
        if (TryNumber(sub.substr(1), number))
            FRegBase = static_cast<uint16_t>(parent.Regbase() + number);
    } else if (TryNumber(sub, number)) {
        FRegBase = static_cast<uint16_t>(number);
    }
    for (TXmlNode element : node.children("param")) {
        auto param = std::make_unique<TXParam>();
        param->FParent = this;
        for (TXmlNode child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const std::string_view name = child.name();
            if (name == "pName") {
                param->FName = ChildText(child);
            } else if (name == "address") {
                // One or two leading pluses are dropped and the subgroup base is added in every
                // case: with base 110, "5", "+5" and "++5" all give 115. Text that is still no
                // number raises and ends the loading of the whole base.
                std::string text = ChildText(child);
                if (text.rfind("++", 0) == 0)
                    text.erase(0, 2);
                else if (text.rfind("+", 0) == 0)
                    text.erase(0, 1);
                param->FAddress = static_cast<uint16_t>(Number(text, "address") + FRegBase);
            } else if (name == "type") {
                param->FParamType = TypeByName(ChildText(child));
            } else if (name == "point") {
                param->FPoint = static_cast<uint16_t>(Number(ChildText(child), "point"));
            }
        }
        std::string tag = GetNodeAttribute(element, "tag", "");
        // The object number keeps names apart when several groups share a template: prefix "L",
        // tag "P" and object 3 give "LP_3". Object 0 adds no suffix.
        if (parent.ObjNum() != 0)
            tag += "_" + std::to_string(parent.ObjNum());
        param->FTag = parent.TagPreffix() + tag;
        // The presence of the attribute decides, whatever its value.
        param->FReadOnly = static_cast<bool>(element.attribute("readonly"));
        TXmlNode options = element.child("options");
        // Options can be shared through an element under "device"; the parameter's own list is
        // then not consulted, even if the shared one is missing.
        if (element.attribute("optypebase"))
            options = deviceNode.child(element.attribute("optypebase").value()).child("options");
        for (TXmlNode option : options.children("option")) {
            TParamOption item{GetNodeAttribute(option, "caption", ""), Variant(GetNodeAttribute(option, "value", ""))};
            Variant converted;
            // Relies on the type having been read in the child loop above. A value that does not
            // convert stays text.
            if (param->FParamType != VT_EMPTY && item.Value.TryChangeType(param->FParamType, converted))
                item.Value = converted;
            param->FOptions.push_back(std::move(item));
        }
        // The tag must be complete by now, since it becomes the index key. The pointer stays valid
        // after the move below, which transfers ownership but leaves the object in place.
        parent.Params()->AddParam(param.get());
        FParams.push_back(std::move(param));
    }
}

TXParam* TSubGroup::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FParams[static_cast<size_t>(index)].get() : nullptr;
}

int TSubGroup::IndexOf(const TXParam* param) const
{
    for (int i = 0; i < Count(); ++i)
        if (FParams[static_cast<size_t>(i)].get() == param)
            return i;
    return -1;
}

// ---- TMGroup ----

TMGroup::TMGroup(TXParams& params, TXmlNode node, TXmlNode deviceNode) : FParams(&params)
{
    FCaption = GetNodeAttribute(node, "caption", "");
    FRegbase = static_cast<uint16_t>(GetNodeAttribute(node, "regbase", 0));
    FObjNum = static_cast<uint16_t>(GetNodeAttribute(node, "objnum", 0));
    FTagPreffix = GetNodeAttribute(node, "tagprefx", "");
    FTypeBase = GetNodeAttribute(node, "typebase", "none");
    // Groups of one kind (the measuring lines) share a template under "device".
    TXmlNode source = deviceNode.child(FTypeBase.c_str());
    if (!source)
        source = node;
    for (TXmlNode sub : source.children("msubgroup"))
        FSubGroups.push_back(std::make_unique<TSubGroup>(*this, sub, deviceNode));
}

TSubGroup* TMGroup::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FSubGroups[static_cast<size_t>(index)].get() : nullptr;
}

// ---- TXParams ----

void TXParams::SetDoc(const TXmlDocument& doc)
{
    const TXmlNode device = FindDevice(doc);
    if (!device)
        return;
    FHasDevice = true;
    const std::string version = GetNodeAttribute(doc.child("root"), "version", "0");
    int64_t number = 0;
    // Refused here because the cast below would wrap: 65578 would pass for version 42.
    if (TryNumber(version, number) && (number < 0 || number > 0xFFFF))
        throw Exception("версия базы " + version + " вне пределов 1..65535");
    FVersion = static_cast<uint16_t>(number);
    // The groups keep a pointer to this object and add their parameters to its index while they
    // are being built.
    for (TXmlNode group : device.children("mgroup"))
        FGroups.push_back(std::make_unique<TMGroup>(*this, group, device));
}

TMGroup* TXParams::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FGroups[static_cast<size_t>(index)].get() : nullptr;
}

TXParam* TXParams::GetParam(const std::string& tag) const
{
    const auto it = FParams.find(tag);
    return it == FParams.end() ? nullptr : it->second;
}

void TXParams::AddParam(TXParam* param)
{
    FParams.emplace(param->Tag(), param); // the first of a name stays
    // Repeated names are listed here too, so ParamsCount can exceed the number of names GetParam
    // can find.
    FOrder.push_back(param);
}

// ---- TXParamsList ----

void TXParamsList::Add(std::unique_ptr<TXParams> params)
{
    std::lock_guard guard(FLock);
    // Growth moves only the owning pointers, so bases handed out earlier stay in place until Clear
    // destroys them.
    FParamsList.push_back(std::move(params));
}

int TXParamsList::Count() const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(FParamsList.size());
}

TXParams* TXParamsList::GetItem(int index) const
{
    std::lock_guard guard(FLock);
    return index >= 0 && static_cast<size_t>(index) < FParamsList.size() ? FParamsList[static_cast<size_t>(index)].get()
                                                                         : nullptr;
}

int TXParamsList::VersCount() const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(FVersions.size());
}

uint16_t TXParamsList::GetVersion(int index) const
{
    std::lock_guard guard(FLock);
    return index >= 0 && static_cast<size_t>(index) < FVersions.size() ? FVersions[static_cast<size_t>(index)] : 0;
}

TXParams* TXParamsList::GetXparamByVersion(uint16_t version) const
{
    std::lock_guard guard(FLock);
    for (const auto& params : FParamsList)
        if (params->Version() == version)
            return params.get();
    return nullptr;
}

TXParams* TXParamsList::GetXparamByPath(const std::string& path) const
{
    std::lock_guard guard(FLock);
    for (const auto& params : FParamsList)
        if (params->Path() == path)
            return params.get();
    return nullptr;
}

TXParamsList::TFileStamp TXParamsList::StampOf(const std::string& path)
{
    // With an error code, a file that has vanished gives a stamp of error values instead of an
    // exception.
    std::error_code ec;
    TFileStamp stamp;
    stamp.Size = std::filesystem::file_size(path, ec);
    stamp.Time = std::filesystem::last_write_time(path, ec);
    return stamp;
}

bool TXParamsList::KnownBroken(const std::string& path) const
{
    // The file is examined before the lock is taken, so a slow disk does not hold up other users
    // of the list.
    const TFileStamp stamp = StampOf(path);
    std::lock_guard guard(FLock);
    const auto it = FBroken.find(path);
    return it != FBroken.end() && it->second == stamp;
}

void TXParamsList::NoteBroken(const std::string& path)
{
    const TFileStamp stamp = StampOf(path);
    std::lock_guard guard(FLock);
    FBroken[path] = stamp;
}

void TXParamsList::GetBasesList(const std::string& folder)
{
    // Collected locally and swapped in under the lock, so readers see either the old list or the
    // new one. A folder that cannot be opened gives an empty list.
    std::vector<uint16_t> versions;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_directory(ec))
            continue;
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - 4);
        // Walks back over the trailing digits: "xparams_42.xml" has the stem "xparams_42" and
        // gives 42, while a stem without digits at its end is skipped.
        size_t digits = stem.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1])))
            --digits;
        int64_t version = 0;
        // A run of digits too long for 64 bits already fails in TryNumber, so the cast below
        // cannot wrap.
        if (digits == stem.size() || !TryNumber(stem.substr(digits), version) || version > 0xFFFF)
            continue;
        versions.push_back(static_cast<uint16_t>(version));
    }
    // NewestXParams depends on this descending order.
    std::sort(versions.begin(), versions.end(), std::greater<>());
    std::lock_guard guard(FLock);
    FVersions = std::move(versions);
}

void TXParamsList::Clear()
{
    std::lock_guard guard(FLock);
    FParamsList.clear();
    FVersions.clear();
    FBroken.clear();
}

TXParamsList& XParamsList()
{
    static TXParamsList list;
    return list;
}

// ---- loading ----

namespace {
// Recursive because EnsureXParams holds it while calling LoadXParamsVersion, which locks it again.
std::recursive_mutex gLoadLock; // one loader of a version at a time, one writer of the built-in file
} // namespace

std::string XParamsFolder() { return GetDataFolder() + "/xparams"; }

std::string XParamsFileName(uint16_t version) { return XParamsFolder() + "/xparams_" + std::to_string(version) + ".xml"; }

std::unique_ptr<TXParams> ParseXParams(const std::string& bytes)
{
    TXmlDocument doc;
    std::string error;
    if (!LoadXMLFromString(doc, BaseTextAsUtf8(bytes), &error))
        throw Exception(error);
    auto params = std::make_unique<TXParams>();
    params->SetDoc(doc);
    // A base that says nothing must not shadow the built-in one.
    if (!params->HasDevice())
        throw Exception("no \"device\" element");
    // Zero is also what GetVersion answers out of range, so no loaded base may carry it.
    if (params->Version() == 0)
        throw Exception("no version");
    return params;
}

TXParams* LoadXParamsFile(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec))
        return nullptr;
    // If xparams_7.xml declares version 9, a lookup of version 7 misses each time; matching the
    // path keeps the file from being parsed and added again.
    if (TXParams* loaded = XParamsList().GetXparamByPath(fileName))
        return loaded; // a file whose version differs from its name's
    if (XParamsList().KnownBroken(fileName))
        return nullptr; // said once
    AddAppLog("Загрузка базы данных параметров ИВК Абак+: " + fileName);
    try {
        std::string bytes;
        std::string error;
        if (!ReadWholeFile(fileName, bytes, kMaxXParamsFileSize, &error))
            throw Exception(error);
        std::unique_ptr<TXParams> params = ParseXParams(bytes);
        params->SetPath(fileName);
        // Taken before the move, which empties the owner. The path is set before Add as well,
        // because other threads can see the base from then on.
        TXParams* result = params.get();
        XParamsList().Add(std::move(params));
        return result;
    } catch (const std::exception& e) {
        AddAppLog("Ошибка при загрузке базы параметров ИВК Абак+: " + std::string(e.what()));
        XParamsList().NoteBroken(fileName);
        return nullptr;
    }
}

TXParams* LoadXParamsVersion(uint16_t version)
{
    // Held over both lookup and load, so two threads asking for the same version cannot both parse
    // it.
    std::lock_guard guard(gLoadLock);
    if (TXParams* loaded = XParamsList().GetXparamByVersion(version))
        return loaded;
    return LoadXParamsFile(XParamsFileName(version));
}

TXParams* NewestXParams()
{
    // A newest file that does not load leaves the next older one.
    for (int i = 0; i < XParamsList().VersCount(); ++i)
        if (TXParams* base = LoadXParamsVersion(XParamsList().GetVersion(i)))
            return base;
    return nullptr;
}

void RefreshXParamsVersions(bool force)
{
    // Without force, the folder is no longer scanned once a base is loaded, so files added later
    // go unnoticed until a forced scan.
    if (force || XParamsList().Count() == 0)
        XParamsList().GetBasesList(XParamsFolder());
}

TXParams* EnsureXParams()
{
    std::lock_guard guard(gLoadLock);
    const std::string folder = XParamsFolder();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        AddAppLog("Cоздание директории - \"" + folder + "\"");
        ForceFolder(folder); // shared like the data folder it is in
    }
    RefreshXParamsVersions(false);
    if (TXParams* newest = NewestXParams())
        return newest;
    AddAppLog("Проверка наличия файла xparams");
    const std::string builtin = XParamsFileName(kBuiltinXParamsVersion);
    // A file already there is left alone, even if it failed to load. When writing fails, the error
    // is logged and the load below finds no file and returns nullptr.
    if (!std::filesystem::exists(builtin, ec)) {
        try {
            SaveFileAtomically(builtin, kBuiltinXParams);
        } catch (const std::exception& e) {
            AddAppLog("Ошибка при загрузке базы параметров ИВК Абак+: " + std::string(e.what()));
        }
    }
    // Forced, so that a file just written appears among the versions whatever the list already
    // holds.
    RefreshXParamsVersions(true);
    return LoadXParamsVersion(kBuiltinXParamsVersion);
}

// A stand-in of ours: the controller's own base is downloaded from it.
const char kBuiltinXParams[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                               "<root version=\"42\">\r\n"
                               "<device caption=\"\xC8\xC2\xCA \xC0\xC1\xC0\xCA+\"/>\r\n"
                               "</root>\r\n";

} // namespace quarn
