/*
 * Turns the counts that a row's parameters refer to by name or by nearness into positions, raising
 * std::logic_error for a row where that fails.
 */
#include "platform/dbus/BusKinds.h"

#include <stdexcept>
#include <string>

namespace quarn {

namespace {

bool IsCount(const TBusParamKind& kind)
{
    return kind.Role == TBusParamKind::kCount || kind.Role == TBusParamKind::kOutCount;
}

} // namespace

void ResolveBusKinds(TBusParamKind* const* kinds, size_t count)
{
    // Positions index the arrays of TBusCallState, which have kBusMaxParams entries.
    if (count > kBusMaxParams)
        throw std::logic_error("a row describes at most " + std::to_string(kBusMaxParams) + " parameters");
    size_t inCount = kBusNoParam;
    for (size_t i = 0; i < count; ++i) {
        TBusParamKind& kind = *kinds[i];
        kind.Index = i;
        if (kind.Role == TBusParamKind::kCount)
            inCount = i;
        // With Count at 0, OutArray at 1 and Fetched at 2, Fetched gets BoundIndex 0.
        if (kind.Role == TBusParamKind::kOutCount && kind.BoundIndex == kBusCountBefore) {
            if (inCount == kBusNoParam)
                throw std::logic_error(kind.Name + " is bounded by a count that no parameter before it gives");
            kind.BoundIndex = inCount;
        }
    }
    // A separate pass, since a named count may stand after its array and its BoundIndex must be
    // resolved before it is copied.
    for (size_t i = 0; i < count; ++i) {
        TBusParamKind& kind = *kinds[i];
        if (kind.Role != TBusParamKind::kCounted)
            continue;
        // The count it names, else the nearest one before it.
        size_t at = kBusNoParam;
        if (kind.CountName.empty()) {
            // Runs on past a match, so the nearest count wins.
            for (size_t j = 0; j < i; ++j)
                if (IsCount(*kinds[j]))
                    at = j;
        } else {
            for (size_t j = 0; j < count && at == kBusNoParam; ++j)
                if (IsCount(*kinds[j]) && kinds[j]->Name == kind.CountName)
                    at = j;
        }
        if (at == kBusNoParam)
            throw std::logic_error("no count for the array " + kind.Name);
        kind.CountIndex = at;
        kind.Max = kinds[at]->Max;
        kind.BoundIndex = kinds[at]->BoundIndex;
    }
}

} // namespace quarn
