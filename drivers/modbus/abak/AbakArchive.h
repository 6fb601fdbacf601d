#pragma once
// The archives of an Abak+ controller: their periods and kinds, the history
// tag that names one value of one archive, and the arithmetic of archive
// intervals.
#include "engine/SimpleTag.h"
#include "platform/DateTime.h"

#include <cstdint>

namespace quarn {

enum TAbakPeriod : uint8_t { apHour = 0, ap2Hour = 1, apDay = 2, apParty = 3, apShift = 4, apMonth = 5 };

enum TAbakArchiveType : uint8_t {
    atProtocol = 0,
    atJournal = 1,
    atLine = 2,
    atSostav = 3,
    atDensity = 4,
    atGygro = 5,
    atStation = 6,
    atProve = 7,
    atVisco = 8,
};

class TAbakHistoryTag : public THistoryTag {
public:
    TAbakPeriod ArchivePeriod() const { return FArchivePeriod; }
    void SetArchivePeriod(TAbakPeriod value) { FArchivePeriod = value; }
    TAbakArchiveType ArchiveType() const { return FArchiveType; }
    void SetArchiveType(TAbakArchiveType value) { FArchiveType = value; }
    // The controller's archive number.
    uint16_t ArchiveNum() const { return FArchiveNum; }
    void SetArchiveNum(uint16_t value) { FArchiveNum = value; }
    // Index of the value within a record (0..21).
    uint16_t Offset() const { return FOffset; }
    void SetOffset(uint16_t value) { FOffset = value; }
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;

private:
    TAbakPeriod FArchivePeriod = apHour;
    TAbakArchiveType FArchiveType = atLine;
    uint16_t FArchiveNum = 0;
    uint16_t FOffset = 0;
};

// The start of the archive interval holding Time: the hour, the even or odd
// hour of the contract hour's parity, or the contract hour of Time's date.
TDateTime AbakPeriodStart(TAbakPeriod period, TDateTime time, uint16_t contractHour);
// Time one interval further in Direction (+1 or -1).
TDateTime AbakPeriodStep(int direction, TAbakPeriod period, TDateTime time);
// Archive times are whole seconds; doubles that differ by less are the same time.
int CompareAbakTimes(TDateTime a, TDateTime b);

} // namespace quarn
