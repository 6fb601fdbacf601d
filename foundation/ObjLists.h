#pragma once
// Object lists that either own their objects (and free them when they are
// removed or cleared) or only refer to them.
#include "foundation/Locks.h"
#include "platform/Exception.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn {

[[noreturn]] inline void RaiseListIndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

template <class T>
class TObjList {
public:
    explicit TObjList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
    TObjList(const TObjList&) = delete;
    TObjList& operator=(const TObjList&) = delete;
    ~TObjList() { Clear(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }

    // Raises EListError out of range.
    T* Items(int index) const
    {
        CheckIndex(index);
        return FItems[static_cast<size_t>(index)];
    }
    T* operator[](int index) const { return Items(index); }
    T* First() const { return Items(0); }
    T* Last() const { return Items(Count() - 1); }

    int Add(T* item)
    {
        FItems.push_back(item);
        return Count() - 1;
    }
    void Insert(int index, T* item)
    {
        if (index < 0 || index > Count())
            RaiseListIndexError(index);
        FItems.insert(FItems.begin() + index, item);
    }
    int IndexOf(const T* item) const
    {
        const auto it = std::find(FItems.begin(), FItems.end(), item);
        return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
    }
    // Removes the entry; frees its object when owning.
    void Delete(int index)
    {
        T* item = Items(index);
        FItems.erase(FItems.begin() + index);
        if (FOwnsObjects)
            delete item;
    }
    // Deletes the first occurrence; returns its former index or -1.
    int Remove(T* item)
    {
        const int index = IndexOf(item);
        if (index >= 0)
            Delete(index);
        return index;
    }
    // Takes the object out of the list without freeing it.
    T* Extract(T* item)
    {
        const int index = IndexOf(item);
        if (index < 0)
            return nullptr;
        FItems.erase(FItems.begin() + index);
        return item;
    }
    void Move(int curIndex, int newIndex)
    {
        CheckIndex(curIndex);
        CheckIndex(newIndex);
        T* item = FItems[static_cast<size_t>(curIndex)];
        FItems.erase(FItems.begin() + curIndex);
        FItems.insert(FItems.begin() + newIndex, item);
    }
    void Exchange(int index1, int index2)
    {
        CheckIndex(index1);
        CheckIndex(index2);
        std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
    }
    void Clear()
    {
        std::vector<T*> items;
        items.swap(FItems);
        if (FOwnsObjects)
            for (T* item : items)
                delete item;
    }
    // Takes every object out of the list, in order, without freeing any.
    std::vector<T*> ExtractAll()
    {
        std::vector<T*> items;
        items.swap(FItems);
        return items;
    }
    // A new non-owning list holding the same objects in the same order.
    std::unique_ptr<TObjList<T>> CloneSelf() const
    {
        auto clone = std::make_unique<TObjList<T>>(false);
        clone->FItems = FItems;
        return clone;
    }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    void CheckIndex(int index) const
    {
        if (index < 0 || index >= Count())
            RaiseListIndexError(index);
    }

    std::vector<T*> FItems;
    bool FOwnsObjects;
};

// Objects keyed by a case-sensitive string; keys need not be unique and a
// lookup finds the first. The hash is rebuilt lazily after reordering.
// Key is std::string or a type that converts to std::string_view (a shared
// text, so that a key costs no second copy of a name kept elsewhere).
template <class T, class Key = std::string>
class TAssociatedObjList {
public:
    explicit TAssociatedObjList(bool ownObjects) : FOwnObjects(ownObjects) {}
    TAssociatedObjList(const TAssociatedObjList&) = delete;
    TAssociatedObjList& operator=(const TAssociatedObjList&) = delete;
    ~TAssociatedObjList() { Clear(); }

    int Count() const { return static_cast<int>(FEntries.size()); }

    int Add(Key key, T* value)
    {
        const auto* storage = FEntries.data();
        FEntries.emplace_back(std::move(key), value);
        const int index = Count() - 1;
        // The index views the entries' own keys: moved, they are rebuilt.
        if (FEntries.data() != storage)
            FIndexValid = false;
        else if (FIndexValid && FIndex)
            FIndex->emplace(KeyView(FEntries.back().first), index); // keeps an earlier entry with the same key
        return index;
    }
    int FindByKey(std::string_view key) const
    {
        // A few entries are compared in place: a device's list of groups
        // would otherwise keep a map, its buckets and nodes for one or two.
        if (Count() < kIndexFrom) {
            for (int i = 0; i < Count(); ++i)
                if (KeyView(FEntries[static_cast<size_t>(i)].first) == key)
                    return i;
            return -1;
        }
        if (!FIndexValid || !FIndex) {
            if (!FIndex)
                FIndex = std::make_unique<TIndex>();
            FIndex->clear();
            for (int i = 0; i < Count(); ++i)
                FIndex->emplace(KeyView(FEntries[static_cast<size_t>(i)].first), i);
            FIndexValid = true;
        }
        const auto it = FIndex->find(key);
        return it == FIndex->end() ? -1 : it->second;
    }
    int IndexOf(const T* value) const
    {
        for (int i = 0; i < Count(); ++i)
            if (FEntries[static_cast<size_t>(i)].second == value)
                return i;
        return -1;
    }
    // Nil for an index out of range, so FindByKey followed by GetItem is safe.
    T* GetItem(int index) const
    {
        return index >= 0 && index < Count() ? FEntries[static_cast<size_t>(index)].second : nullptr;
    }
    const Key& GetKey(int index) const
    {
        CheckIndex(index);
        return FEntries[static_cast<size_t>(index)].first;
    }
    void SetKey(const Key& key, int index)
    {
        if (GetItem(index) == nullptr)
            return;
        // The same key keeps the index: a configuration re-keys every tag
        // after its load, mostly under the name it already has.
        Key& own = FEntries[static_cast<size_t>(index)].first;
        if (KeyView(own) == KeyView(key))
            return;
        own = key;
        FIndexValid = false;
    }
    void Delete(int index)
    {
        if (index < 0 || index >= Count())
            return;
        T* value = FEntries[static_cast<size_t>(index)].second;
        FEntries.erase(FEntries.begin() + index);
        FIndexValid = false;
        if (FOwnObjects)
            delete value;
    }
    void Remove(T* value) { Delete(IndexOf(value)); }
    // Removes every entry whose object Going holds, in one pass (the
    // others keep their order); freed when the list owns them.
    void RemoveAll(const std::unordered_set<const T*>& going)
    {
        RemoveWhere([&going](const T* value) { return going.count(value) > 0; });
    }
    // The same for every entry whose object Going(object) picks.
    template <class Pick>
    void RemoveWhere(Pick going)
    {
        std::vector<T*> removed;
        const auto end = std::remove_if(FEntries.begin(), FEntries.end(), [&](const auto& entry) {
            if (!going(entry.second))
                return false;
            removed.push_back(entry.second);
            return true;
        });
        if (removed.empty())
            return;
        FEntries.erase(end, FEntries.end());
        FIndexValid = false;
        if (FOwnObjects)
            for (T* value : removed)
                delete value;
    }
    void Move(int curIndex, int newIndex)
    {
        CheckIndex(curIndex);
        CheckIndex(newIndex);
        auto entry = std::move(FEntries[static_cast<size_t>(curIndex)]);
        FEntries.erase(FEntries.begin() + curIndex);
        FEntries.insert(FEntries.begin() + newIndex, std::move(entry));
        FIndexValid = false;
    }
    // Keeps a built index: only the two keys can have a new first entry
    // (rebuilding it would cost a list of 100,000 tags a pass per swap).
    void Exchange(int index1, int index2)
    {
        CheckIndex(index1);
        CheckIndex(index2);
        const auto at = [this](int i) { return KeyView(FEntries[static_cast<size_t>(i)].first); };
        if (!FIndexValid || !FIndex || at(index1) == at(index2)) {
            std::swap(FEntries[static_cast<size_t>(index1)], FEntries[static_cast<size_t>(index2)]);
            return;
        }
        // Taken out before the swap: the map's keys view the entries' texts,
        // which a swap of short strings changes in place.
        const int first1 = TakeFromIndex(at(index1));
        const int first2 = TakeFromIndex(at(index2));
        std::swap(FEntries[static_cast<size_t>(index1)], FEntries[static_cast<size_t>(index2)]);
        PutInIndex(first1, index1, index2);
        PutInIndex(first2, index2, index1);
    }
    void Clear()
    {
        std::vector<std::pair<Key, T*>> entries;
        entries.swap(FEntries);
        FIndex.reset();
        FIndexValid = true;
        if (FOwnObjects)
            for (auto& entry : entries)
                delete entry.second;
    }
    std::unique_ptr<TAssociatedObjList<T, Key>> CloneSelf() const
    {
        auto clone = std::make_unique<TAssociatedObjList<T, Key>>(false);
        clone->FEntries = FEntries;
        clone->FIndexValid = false;
        return clone;
    }

private:
    void CheckIndex(int index) const
    {
        if (index < 0 || index >= Count())
            RaiseListIndexError(index);
    }

    static std::string_view KeyView(const Key& key) { return std::string_view(key); }

    // The key's first index, its entry taken out of the index (-1 when absent).
    int TakeFromIndex(std::string_view key)
    {
        const auto found = FIndex->find(key);
        if (found == FIndex->end())
            return -1;
        const int first = found->second;
        FIndex->erase(found);
        return first;
    }
    // The entry of a key whose first index was First moved from From to To,
    // no other entry of the key moved: the key's first entry again.
    void PutInIndex(int first, int from, int to)
    {
        if (first < 0) { // a valid index has every key; be safe
            FIndexValid = false;
            return;
        }
        if (first != from)
            first = std::min(first, to);
        else {
            first = to; // unless another entry of the key lies before To
            const std::string_view key = KeyView(FEntries[static_cast<size_t>(to)].first);
            for (int i = from + 1; i < to; ++i)
                if (KeyView(FEntries[static_cast<size_t>(i)].first) == key) {
                    first = i;
                    break;
                }
        }
        FIndex->emplace(KeyView(FEntries[static_cast<size_t>(first)].first), first);
    }

    std::vector<std::pair<Key, T*>> FEntries;
    // Views of the keys in FEntries, not copies: with a list per device and
    // one of every tag, copies would double the memory the names take.
    // Anything that moves or changes a key clears FIndexValid. Made by the
    // first lookup: most lists (a device has several, every block one) are
    // never searched by key, and an empty map alone is seven words.
    using TIndex = std::unordered_map<std::string_view, int>;
    static constexpr int kIndexFrom = 8;
    mutable std::unique_ptr<TIndex> FIndex;
    mutable bool FIndexValid = true;
    bool FOwnObjects;
};

// An object list under its own lock. Changes lock by themselves; a caller
// that walks the list holds Lock() while it reads Count and items.
template <class T>
class TThreadObjectList {
public:
    explicit TThreadObjectList(bool ownObjects) : FObjects(ownObjects) {}

    void Add(T* item)
    {
        auto lock = LockCritSection(FLock);
        FObjects.Add(item);
    }
    void Remove(T* item)
    {
        auto lock = LockCritSection(FLock);
        FObjects.Remove(item);
    }
    void Delete(int index)
    {
        auto lock = LockCritSection(FLock);
        FObjects.Delete(index);
    }
    void Clear()
    {
        auto lock = LockCritSection(FLock);
        FObjects.Clear();
    }
    // Takes every object out under the lock; the caller owns them then.
    std::vector<T*> ExtractAll()
    {
        auto lock = LockCritSection(FLock);
        return FObjects.ExtractAll();
    }
    int Count() const { return FObjects.Count(); }
    T* GetItem(int index) const { return FObjects.Items(index); }
    [[nodiscard]] TCritSection Lock() { return LockCritSection(FLock); }

private:
    TObjList<T> FObjects;
    TCriticalSection FLock;
};

} // namespace quarn
