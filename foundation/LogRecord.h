#pragma once
// One logged line: who made it (source name and kind), when, and its text.
// Records are immutable and shared between the consumers that take them.
#include "platform/DateTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

// Source kinds; single bits, so that a consumer can filter with a mask.
enum TLogSourceKind : uint32_t {
    lskNone = 0,
    lskApplication = 1,
    lskChannel = 2,
    lskMQTT = 4,
};

// What a channel's traffic record is made of; its text is
// "address;SEND|REC;count;hex bytes" (see TrafficLogText).
struct TTrafficParts {
    std::string_view Address;
    bool Sent = false;
    std::span<const uint8_t> Shown; // the bytes, secrets already masked
};

// The name of a log source, shared by the source and all its records: one
// block per source instead of a copy per record. The block also keeps where
// a log stream filed the source's records, so that a record of a busy
// channel finds that place without a lookup by name.
class TLogSourceName {
public:
    TLogSourceName() = default;
    explicit TLogSourceName(std::string name) : FBody(std::make_shared<TBody>(std::move(name))) {}

    const std::string& str() const { return FBody ? FBody->Text : Empty(); }
    explicit operator bool() const { return FBody != nullptr; }
    // Belongs to the log stream (see TLogsPipeServer); 0 until it files the
    // source. Null for the name of no source.
    std::atomic<uint64_t>* StreamPlace() const { return FBody ? &FBody->StreamPlace : nullptr; }

private:
    static const std::string& Empty();

    struct TBody {
        explicit TBody(std::string text) : Text(std::move(text)) {}
        const std::string Text;
        mutable std::atomic<uint64_t> StreamPlace{0};
    };
    std::shared_ptr<const TBody> FBody;
};

class ILogRecord {
public:
    virtual ~ILogRecord() = default;
    virtual const std::string& GetLogString() const = 0;
    virtual uint32_t GetSourceCode() const = 0;
    virtual const std::string& GetSourceName() const = 0;
    // "DD.MM.YYYY hh:mm:ss.mmm;source;text" on one line (see LogLineText).
    virtual std::string GetLogLine() const = 0;
    virtual TDateTime GetLogTime() const = 0;
    virtual std::string GetTimeText() const = 0;
    // A traffic record tells its parts (valid while the record lives): a
    // cache keeps them, a third of the text's size, and makes the text only
    // for a reader. Other records have none.
    virtual bool GetTrafficParts(TTrafficParts& /*parts*/) const { return false; }
    // The name as its source shares it; null when the record has its own copy.
    virtual const TLogSourceName* GetSharedSourceName() const { return nullptr; }
};

using ILogRecordPtr = std::shared_ptr<const ILogRecord>;

class TLogRecord : public ILogRecord {
public:
    // A time of exactly 0 means now.
    TLogRecord(std::string sourceName, TDateTime logTime, std::string logString);

    const std::string& GetLogString() const override { return FLogString; }
    uint32_t GetSourceCode() const override { return FSourceCode; }
    const std::string& GetSourceName() const override { return FSharedName ? FSharedName.str() : FSourceName; }
    std::string GetLogLine() const override;
    TDateTime GetLogTime() const override { return FLogTime; }
    std::string GetTimeText() const override;
    const TLogSourceName* GetSharedSourceName() const override { return FSharedName ? &FSharedName : nullptr; }

protected:
    TLogRecord(std::string sourceName, TDateTime logTime, std::string logString, uint32_t sourceCode);
    TLogRecord(TLogSourceName sourceName, TDateTime logTime, std::string logString, uint32_t sourceCode);

private:
    TDateTime FLogTime;
    std::string FSourceName; // when not shared
    TLogSourceName FSharedName;
    std::string FLogString;
    uint32_t FSourceCode = lskNone;
};

// A traffic record before anyone needs it as an object. With no viewer
// connected and the file writer leaving traffic out, a record is only filed
// in the log stream's cache, which keeps its parts; making an object for it
// would be the most of its cost. The first consumer that needs the record
// itself has it made, once. Lives on the logging thread for one delivery.
class TPendingTraffic {
public:
    TPendingTraffic(const TLogSourceName& sourceName, TDateTime time, uint32_t sourceCode, TTrafficParts parts)
        : SourceName(sourceName), Time(time), SourceCode(sourceCode), Parts(parts)
    {
    }
    virtual ~TPendingTraffic() = default;
    TPendingTraffic(const TPendingTraffic&) = delete;
    TPendingTraffic& operator=(const TPendingTraffic&) = delete;

    const ILogRecordPtr& Record() const
    {
        if (!FRecord)
            FRecord = MakeRecord();
        return FRecord;
    }

    const TLogSourceName& SourceName;
    const TDateTime Time; // never 0: the time the record would carry
    const uint32_t SourceCode;
    const TTrafficParts Parts;

protected:
    // The record with the same name, time, code and text.
    virtual ILogRecordPtr MakeRecord() const = 0;

private:
    mutable ILogRecordPtr FRecord;
};

// The text of a traffic record: "address;SEND|REC;count;hex bytes".
std::string TrafficLogText(const TTrafficParts& parts);
// "DD.MM.YYYY hh:mm:ss.mmm" of a local time.
std::string LogTimeText(TDateTime time);
// A text made safe for one line of a log file: CR, LF and other control
// characters become "\r", "\n", "\t" or "\xHH", and invalid UTF-8 becomes
// U+FFFD, so that no outside text can start a line of its own.
std::string EscapeLogText(const std::string& text);
// The one-line form: time, ";", the source name, ";", the text (both escaped).
std::string LogLineText(TDateTime time, const std::string& sourceName, const std::string& text);
// The same line added to the end of Out, for a writer that gathers many
// lines in one buffer without a string per line.
void AppendLogLine(std::string& out, TDateTime time, const std::string& sourceName, const std::string& text);
// The same with the time already as text (LogTimeText): a busy log has
// hundreds of records in one millisecond.
void AppendLogLine(std::string& out, std::string_view timeText, const std::string& sourceName, const std::string& text);

} // namespace quarn
