#pragma once
// A client's history item handles: one record per handle given out, in the
// order they were made. A server handle (a tag index) may appear more than
// once; lookups find the first record.
#include "opc/interfaces/OpcDa.h"

#include <vector>

namespace quarn {

struct THDAItemInfo {
    OPCHANDLE hClient = 0;
    OPCHANDLE hServer = 0;
};

class THDAItemsList {
public:
    void Add(OPCHANDLE hClient, OPCHANDLE hServer) { FItems.push_back({hClient, hServer}); }
    // The index of the first record with that server handle; -1 when none.
    int FindItemByServerHandle(OPCHANDLE hServer) const
    {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].hServer == hServer)
                return static_cast<int>(i);
        return -1;
    }
    // Out of range is ignored.
    void Delete(int index)
    {
        if (index >= 0 && index < Count())
            FItems.erase(FItems.begin() + index);
    }
    const THDAItemInfo& Item(int index) const { return FItems[static_cast<size_t>(index)]; }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<THDAItemInfo> FItems;
};

} // namespace quarn
