#pragma once
// Named device parameters and the WAKE blocks and tags bound to them. A
// parameter has a group, a name, an OPC type and the blocks that read and
// write it; a user tag is bound to one parameter by the parameter's full
// name ("group.name", stored as the tag's "intname").
#include "engine/Block.h"
#include "engine/SimpleTag.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

class TParamTag;

// The texts of a parameter. A driver's table is the same for every device
// of its kind, so devices share one copy of them.
struct TParamText {
    std::string Name;
    std::string Description;
    std::string GroupName;
    std::string FullName; // "group.name"
};

// "group.name" texts of a parameter.
std::shared_ptr<const TParamText> MakeParamText(std::string groupName, std::string name, std::string description);

class TParam {
public:
    TParam();
    explicit TParam(std::shared_ptr<const TParamText> text) : FText(std::move(text)) {}
    virtual ~TParam() = default;
    TParam(const TParam&) = delete;
    TParam& operator=(const TParam&) = delete;

    const std::string& Name() const { return FText->Name; }
    void SetName(std::string name);
    const std::string& Description() const { return FText->Description; }
    void SetDescription(std::string text);
    const std::string& GroupName() const { return FText->GroupName; }
    void SetGroupName(std::string name);
    // The OPC type bound tags take.
    VARTYPE Type() const { return FType; }
    void SetType(VARTYPE type) { FType = type; }
    // "group.name": the key that binds tags.
    const std::string& FullName() const { return FText->FullName; }
    // Bound tags may scale raw values to engineering ones.
    bool Scale() const { return FScale; }
    void SetScale(bool value) { FScale = value; }
    // nullptr: not readable / read only.
    TBlock* ReadBlock() const { return FReadBlock; }
    void SetReadBlock(TBlock* block) { FReadBlock = block; }
    TBlock* WriteBlock() const { return FWriteBlock; }
    void SetWriteBlock(TBlock* block) { FWriteBlock = block; }
    // The tags bound to the parameter (not owned).
    std::vector<TParamTag*>& TagsList() { return FTagsList; }
    const std::vector<TParamTag*>& TagsList() const { return FTagsList; }

private:
    std::shared_ptr<const TParamText> FText;
    std::vector<TParamTag*> FTagsList;
    TBlock* FReadBlock = nullptr;
    TBlock* FWriteBlock = nullptr;
    VARTYPE FType = VT_EMPTY;
    bool FScale = false;
};

// A device's parameter table, owning its parameters or not.
class TParamsList {
public:
    explicit TParamsList(bool ownObjects) : FOwnObjects(ownObjects) {}
    ~TParamsList() { Clear(); }
    TParamsList(const TParamsList&) = delete;
    TParamsList& operator=(const TParamsList&) = delete;

    int Add(TParam* param);
    void Clear();
    void Delete(int index);
    void Remove(TParam* param);
    int IndexOf(const TParam* param) const;
    // nullptr out of range.
    TParam* GetItem(int index) const;
    int Count() const { return static_cast<int>(FList.size()); }
    // The first parameter of exactly that full name, else nullptr.
    TParam* FindParam(const std::string& fullName) const;
    // The group's parameters in table order, each with its name.
    std::vector<std::pair<std::string, TParam*>> GetParamsList(const std::string& groupName) const;

    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

private:
    bool FOwnObjects;
    std::vector<TParam*> FList;
};

// A user tag bound to a parameter through its full name ("intname").
class TParamTag : public TSimpleTag {
public:
    const std::string& InternalName() const { return FInternalName; }
    void SetInternalName(std::string name) { FInternalName = std::move(name); }
    TParam* Param() const { return FParam; }
    void SetParam(TParam* param) { FParam = param; }
    uint64_t LastReadTime() const { return FLastReadTime; }
    void SetLastReadTime(uint64_t tick) { FLastReadTime = tick; }

    // Name, description, type and access from the parameter.
    virtual void SetSettingsFromParam(const TParam& param);

    void Assign(const TTag& source) override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    std::string FInternalName;
    TParam* FParam = nullptr;
    uint64_t FLastReadTime = 0;
};

// A block of the WAKE link: one request with one command.
class TWAKEBlock : public TBlock {
public:
    explicit TWAKEBlock(uint8_t cmd = 0) : FCmd(cmd) {}
    uint8_t Cmd() const { return FCmd; }
    void SetCmd(uint8_t cmd) { FCmd = cmd; }
    void Assign(const TBlock& source) override;

private:
    uint8_t FCmd;
};

// A parameter that lies at Index of its block's record.
class TWAKEParam : public TParam {
public:
    using TParam::TParam;
    int Index() const { return FIndex; }
    void SetIndex(int index) { FIndex = index; }
    TWAKEBlock* GetReadBlock() const { return static_cast<TWAKEBlock*>(ReadBlock()); }
    TWAKEBlock* GetWriteBlock() const { return static_cast<TWAKEBlock*>(WriteBlock()); }

private:
    int FIndex = 0;
};

class TWAKETag : public TParamTag {
public:
    // Keeps the parameter, takes its full name and type; writable exactly
    // when the parameter has a write block. Joins the parameter's tags.
    void BindParam(TParam* param);
    std::unique_ptr<TTag> CloneSelf() const override;
};

} // namespace quarn
