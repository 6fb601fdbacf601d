#pragma once
// The SET family's answers to the journal request 09h: the data length each
// journal answers with, and the value a tag takes from a record.
#include "drivers/electricity/ElectricCounter.h"

#include <optional>
#include <span>

namespace quarn {

// The data length of a record of journal Journal.
size_t SetJournalAnswerLength(uint8_t journal);

// The value of a tag bound to Param, read from a record of the expected
// length; nullopt leaves the tag as it is. A time stamp that is no date is Null.
std::optional<Variant> SetJournalValue(uint8_t journal, const TMercuryParam& param, std::span<const uint8_t> data);

} // namespace quarn
