/*
 * Stands in for the engine during staged start and stop: each stage passes its name to Call, which
 * appends it to Calls and then throws if the name is listed in Failing. The polling thread it
 * creates adds an entry of its own when stopped, so the order of stages and thread stop can be
 * read from one list.
 */
#pragma once
// An engine of the staged start and stop that writes down every call and
// fails the calls it is told to; its polling thread only waits.
#include "engine/EngineStages.h"
#include "platform/Exception.h"

#include <string>
#include <vector>

namespace quarn::test {

class TRecordingEngine : public IEngineStages {
public:
    std::vector<std::string> Calls;
    std::vector<std::string> Failing; // calls that raise

    void AddChannelsDevices() override { Call("AddChannelsDevices"); }
    void RemoveChannelsDevices() override { Call("RemoveChannelsDevices"); }
    void UpdateGlobalTagsList() override { Call("UpdateGlobalTagsList"); }
    void ClearGlobalTagsList() override { Call("ClearGlobalTagsList"); }
    void UpdateTagsNames() override { Call("UpdateTagsNames"); }
    void PrepareMQTTTopics() override { Call("PrepareMQTTTopics"); }
    void StartChannels() override { Call("StartChannels"); }
    void StopChannels() override { Call("StopChannels"); }
    void StartDevices(bool manual) override { Call(manual ? "StartDevices(manual)" : "StartDevices"); }
    void StopDevices() override { Call("StopDevices"); }
    std::unique_ptr<TAuxilThread> CreateProcessThread() override
    {
        Call("CreateProcessThread");
        return std::make_unique<TThread>(*this);
    }

private:
    class TThread : public TAuxilThread {
    public:
        explicit TThread(TRecordingEngine& engine) : TAuxilThread("test polling"), FEngine(engine) {}
        ~TThread() override { StopThread(); }
        // Records the stop once, and only if the thread had not finished by itself. The destructor
        // calls this too, so FStopped keeps an explicit stop followed by destruction from adding a
        // second entry. The engine must outlive the thread object.
        void StopThread() override
        {
            if (!Finished() && !FStopped) {
                FStopped = true;
                FEngine.Calls.push_back("StopProcessThread");
            }
            TAuxilThread::StopThread();
        }

    protected:
        void Execute() override
        {
            while (!Terminated())
                WaitForEvent(10);
        }

    private:
        TRecordingEngine& FEngine;
        bool FStopped = false;
    };

    void Call(const std::string& name)
    {
        // Recorded before the check, so a failing call shows up in Calls as well. Names must match
        // exactly: "StartDevices" does not fail "StartDevices(manual)".
        Calls.push_back(name);
        for (const std::string& failing : Failing)
            if (failing == name)
                throw Exception(name + " failed");
    }
};

} // namespace quarn::test
