#pragma once
// Parameter bases of the Abak+ controller: XML files that list its registers
// in groups and subgroups, one file per base version in the "xparams" folder
// of the data folder. Every base is parsed once per process and kept in one
// global list; devices bind their tags to a base's parameters by tag name.
#include "foundation/Xml.h"
#include "platform/Variant.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TXParams;
class TMGroup;
class TSubGroup;

struct TParamOption {
    std::string Caption;
    Variant Value; // of the parameter's type
};

class TXParam {
public:
    const std::string& Name() const { return FName; }
    // The full tag name: group prefix, tag, "_" and the object number.
    const std::string& Tag() const { return FTag; }
    // Counted from 1 (the image counts from 0).
    uint16_t Address() const { return FAddress; }
    VARTYPE ParamType() const { return FParamType; }
    // The bit mask of a "bmask", the register count of a "string".
    uint16_t Point() const { return FPoint; }
    bool ReadOnly() const { return FReadOnly; }
    TSubGroup* Parent() const { return FParent; }
    const std::vector<TParamOption>& Options() const { return FOptions; }
    // Registers the value occupies.
    int DataSize() const;
    // The caption of the first option equal to Value; Value itself when none.
    Variant GetValue(const Variant& value) const;

private:
    friend class TSubGroup;
    std::string FName;
    std::string FTag;
    uint16_t FAddress = 0;
    VARTYPE FParamType = VT_EMPTY;
    uint16_t FPoint = 0;
    bool FReadOnly = false;
    TSubGroup* FParent = nullptr;
    std::vector<TParamOption> FOptions;
};

class TSubGroup {
public:
    TSubGroup(TMGroup& parent, TXmlNode node, TXmlNode deviceNode);
    const std::string& Caption() const { return FCaption; }
    uint16_t RegBase() const { return FRegBase; }
    TMGroup* Parent() const { return FParent; }
    int Count() const { return static_cast<int>(FParams.size()); }
    TXParam* GetItem(int index) const;
    int IndexOf(const TXParam* param) const;

private:
    std::string FCaption;
    uint16_t FRegBase = 0;
    TMGroup* FParent;
    std::vector<std::unique_ptr<TXParam>> FParams;
};

class TMGroup {
public:
    TMGroup(TXParams& params, TXmlNode node, TXmlNode deviceNode);
    const std::string& Caption() const { return FCaption; }
    const std::string& TagPreffix() const { return FTagPreffix; }
    uint16_t Regbase() const { return FRegbase; }
    uint16_t ObjNum() const { return FObjNum; }
    const std::string& TypeBase() const { return FTypeBase; }
    TXParams* Params() const { return FParams; }
    int Count() const { return static_cast<int>(FSubGroups.size()); }
    TSubGroup* GetItem(int index) const;

private:
    std::string FCaption;
    std::string FTagPreffix;
    uint16_t FRegbase = 0;
    uint16_t FObjNum = 0;
    std::string FTypeBase;
    TXParams* FParams;
    std::vector<std::unique_ptr<TSubGroup>> FSubGroups;
};

class TXParams {
public:
    TXParams() = default;
    TXParams(const TXParams&) = delete;
    TXParams& operator=(const TXParams&) = delete;
    // Parses the document: the version, then the groups of its "device"
    // element. A document without one gives version 0 and no groups.
    // Raises EConvertError for an "address" or "point" that is no number.
    void SetDoc(const TXmlDocument& doc);
    uint16_t Version() const { return FVersion; }
    const std::string& Path() const { return FPath; }
    void SetPath(std::string path) { FPath = std::move(path); }
    bool HasDevice() const { return FHasDevice; }
    int Count() const { return static_cast<int>(FGroups.size()); }
    TMGroup* GetItem(int index) const;
    int ParamsCount() const { return static_cast<int>(FOrder.size()); }
    // By full tag name, case-sensitive; the first of several; nullptr when none.
    TXParam* GetParam(const std::string& tag) const;
    void AddParam(TXParam* param);

private:
    uint16_t FVersion = 0;
    bool FHasDevice = false;
    std::string FPath;
    std::vector<std::unique_ptr<TMGroup>> FGroups;
    std::unordered_map<std::string, TXParam*> FParams;
    std::vector<TXParam*> FOrder;
};

// The loaded bases and the versions found in the folder. Any thread.
class TXParamsList {
public:
    void Add(std::unique_ptr<TXParams> params);
    int Count() const;
    TXParams* GetItem(int index) const;
    int VersCount() const;
    // Newest first; 0 out of range.
    uint16_t GetVersion(int index) const;
    TXParams* GetXparamByVersion(uint16_t version) const;
    TXParams* GetXparamByPath(const std::string& path) const;
    // A file that failed to load is tried again only once it has changed.
    bool KnownBroken(const std::string& path) const;
    void NoteBroken(const std::string& path);
    // Rescans Folder: every "*.xml" whose name ends in digits gives a version.
    void GetBasesList(const std::string& folder);
    // Forgets every base, version and broken file (tests only).
    void Clear();

private:
    struct TFileStamp {
        uintmax_t Size = 0;
        std::filesystem::file_time_type Time;
        bool operator==(const TFileStamp&) const = default;
    };
    static TFileStamp StampOf(const std::string& path);

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TXParams>> FParamsList;
    std::vector<uint16_t> FVersions;
    std::map<std::string, TFileStamp> FBroken;
};

TXParamsList& XParamsList();

// The data folder's "xparams", no trailing separator.
std::string XParamsFolder();
std::string XParamsFileName(uint16_t version);
// Bases are a few megabytes at most: a larger file is refused.
constexpr size_t kMaxXParamsFileSize = size_t{64} << 20;
// A base from the bytes of its file; Exception when they hold no XML, no
// "device" element, no version from 1 to 65535 or a number that is none.
std::unique_ptr<TXParams> ParseXParams(const std::string& bytes);
// Loads one file into the global list; nullptr (with a log line) when the
// file is no regular file, is larger than kMaxXParamsFileSize, does not parse, has no "device"
// element or no version from 1 to 65535, and nullptr without a line when it
// does not exist or has failed so before unchanged. A file loaded already
// gives its base again.
TXParams* LoadXParamsFile(const std::string& fileName);
TXParams* LoadXParamsVersion(uint16_t version);
// The base of the newest version of the folder that loads.
TXParams* NewestXParams();
void RefreshXParamsVersions(bool force);
// The newest base, the built-in one written to its file first when no base
// loads; nullptr when even that fails.
TXParams* EnsureXParams();

// The built-in base (version 42, windows-1251) as stored bytes.
extern const char kBuiltinXParams[];
constexpr uint16_t kBuiltinXParamsVersion = 42;

} // namespace quarn
