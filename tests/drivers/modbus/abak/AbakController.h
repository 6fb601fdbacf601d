#pragma once
// An Abak+ controller on loopback Modbus TCP, played from the description
// of its registers: the clock at 0..6 (hour, minute, second, day, month,
// two-digit year, contract hour), and the archive registers: a command
// written to 10800..10809 (day, month, year, hour, archive number, kind,
// three spare words, read flag 1) selects a record, which is read from
// 10809..10899 (read flag, a spare word, validity, 22 doubles of four
// registers, low word first). The flag clears after a number of reads or
// never; the controller may fall silent.
#include "tests/drivers/modbus/LoopbackPeers.h"

#include <cstring>
#include <mutex>

namespace quarn::test {

class TAbakController {
public:
    struct TCommand {
        uint16_t Day, Month, Year, Hour, Number, Kind;
    };
    static constexpr int kNever = -1;

    TAbakController() : FPeer([this](TScriptedTCPPeer& peer, const TScriptedTCPPeer::TBytes& request) {
        Answer(peer, request);
    }) {}

    uint16_t Port() const { return FPeer.Port(); }
    void SetClock(uint16_t hour, uint16_t minute, uint16_t second, uint16_t day, uint16_t month, uint16_t year)
    {
        std::lock_guard guard(FLock);
        FClock = {hour, minute, second, day, month, year, 0};
    }
    // Reads of a record before its flag clears; kNever keeps it set.
    void SetFlagReads(int reads)
    {
        std::lock_guard guard(FLock);
        FFlagReads = reads;
    }
    void SetSilent(bool silent)
    {
        std::lock_guard guard(FLock);
        FSilent = silent;
    }
    // Records of this hour have validity 0.
    void SetInvalidHour(int hour)
    {
        std::lock_guard guard(FLock);
        FInvalidHour = hour;
    }
    std::vector<TCommand> Commands() const
    {
        std::lock_guard guard(FLock);
        return FCommands;
    }
    int RecordReads() const
    {
        std::lock_guard guard(FLock);
        return FRecordReads;
    }
    int ClockReads() const
    {
        std::lock_guard guard(FLock);
        return FClockReads;
    }
    // Every request that came, answered or refused.
    int Requests() const
    {
        std::lock_guard guard(FLock);
        return FRequests;
    }
    // The value i of the record of that command.
    static double RecordValue(const TCommand& c, int i) { return c.Number * 1e6 + c.Day * 1e4 + c.Hour * 100 + i; }

private:
    using TBytes = TScriptedTCPPeer::TBytes;

    static void PutWord(TBytes& out, uint16_t value)
    {
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
    static uint16_t Word(const TBytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

    void Answer(TScriptedTCPPeer& peer, const TBytes& request)
    {
        std::lock_guard guard(FLock);
        if (FSilent || request.size() < 12)
            return;
        ++FRequests;
        const uint8_t function = request[7];
        const uint16_t start = Word(request, 8);
        const uint16_t count = Word(request, 10);
        TBytes pdu = {request[6], function};
        if (function == 16 && start == 10800 && count == 10 && request.size() >= 13 + 20u) {
            FCommands.push_back({Word(request, 13), Word(request, 15), Word(request, 17), Word(request, 19),
                                 Word(request, 21), Word(request, 23)});
            FFlag = Word(request, 31) != 0;
            FReadsOfRecord = 0;
            PutWord(pdu, start);
            PutWord(pdu, count);
        } else if (function == 3 && start == 10809 && count == 91 && !FCommands.empty()) {
            ++FRecordReads;
            if (FFlag && FFlagReads != kNever && FReadsOfRecord++ >= FFlagReads)
                FFlag = false;
            const TCommand& c = FCommands.back();
            pdu.push_back(static_cast<uint8_t>(count * 2));
            PutWord(pdu, FFlag ? 1 : 0);
            PutWord(pdu, 0);
            PutWord(pdu, c.Hour == FInvalidHour ? 0 : 1);
            for (int i = 0; i < 22; ++i) {
                const double value = RecordValue(c, i);
                uint64_t bits = 0;
                std::memcpy(&bits, &value, 8);
                for (int w = 0; w < 4; ++w) // low word first
                    PutWord(pdu, static_cast<uint16_t>(bits >> (16 * w)));
            }
        } else if (function == 3 && start + count <= FClock.size()) {
            ++FClockReads;
            pdu.push_back(static_cast<uint8_t>(count * 2));
            for (uint16_t i = 0; i < count; ++i)
                PutWord(pdu, FClock[start + i]);
        } else {
            pdu = {request[6], static_cast<uint8_t>(function | 0x80), 2};
        }
        TBytes frame = {request[0], request[1], 0, 0, static_cast<uint8_t>(pdu.size() >> 8),
                        static_cast<uint8_t>(pdu.size())};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        peer.Write(frame);
    }

    mutable std::mutex FLock;
    std::vector<uint16_t> FClock = std::vector<uint16_t>(7, 0);
    std::vector<TCommand> FCommands;
    bool FFlag = false;
    int FFlagReads = 0;
    int FReadsOfRecord = 0;
    int FRecordReads = 0;
    int FClockReads = 0;
    int FRequests = 0;
    int FInvalidHour = -1;
    bool FSilent = false;
    TScriptedTCPPeer FPeer; // last: its thread calls Answer
};

} // namespace quarn::test
