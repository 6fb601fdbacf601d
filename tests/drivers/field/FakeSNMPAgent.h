#pragma once
// An SNMP agent in memory behind a stepped channel, for the device tests
// that need the manual clock: the channel takes a device's SNMP task, the
// agent answers its bindings the way an agent of version 1 or 2c does
// (GetResponse with values, "no such object" or noSuchName, SET refused
// with wrongType or notWritable), and the reply lands in the task's block.
// A silent agent leaves the reply empty, as a time-out does.
#include "platform/SNMPRec.h"
#include "tests/support/ScriptedChannel.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

class TFakeSNMPAgent : public TScriptedChannel {
public:
    static constexpr int kNoSuchName = 2;
    static constexpr int kWrongType = 7;
    static constexpr int kNotWritable = 17;

    struct TRequest {
        bool Set = false;
        std::vector<TSNMPMib> Bindings;
    };

    TFakeSNMPAgent() : TScriptedChannel(ctSNMP) {}

    // An object of the agent; Writable ones take a SET of their own type.
    void SetObject(const std::string& oid, const std::string& value, int type, bool writable = false);
    // The object's value; empty when none.
    std::string Value(const std::string& oid) const;
    // Version 1 answers a missing object with noSuchName; 2c with noSuchObject.
    void SetVersion1(bool value);
    void SetSilent(bool value);
    std::vector<TRequest> Requests() const;
    void ClearRequests();

protected:
    void TaskPicked(TChannelTask& task) override;
    bool SendRequest(const TExchange& exchange) override;
    bool ReceiveAnswer(uint32_t, std::vector<uint8_t>&) override { return false; }
    void TaskAnswered(TChannelTask& task) override;
    bool AnswerComesWithRequest() const override { return true; }

private:
    struct TObject {
        TSNMPMib Binding;
        bool Writable = false;
    };
    TSNMPRec Answer(const TRequest& request);

    mutable std::mutex FLock;
    std::map<std::string, TObject> FObjects;
    bool FVersion1 = false;
    bool FSilent = false;
    std::vector<TRequest> FRequests;
    TRequest FPicked;
    TSNMPRec FReply;
};

} // namespace quarn::test
