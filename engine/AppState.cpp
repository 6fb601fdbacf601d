/*
 * Starts and stops polling as a chain of recorded stages, and publishes the process's single state
 * object. StartSequence runs a stage and then sets its bit; StopSequence reads those bits to
 * decide what to undo. SetEngine has to be called before a start, and SetAppState before AppState
 * is used. Neither sequence takes the start-stop lock, which is left to the caller.
 */
#include "engine/AppState.h"

#include "foundation/AppLog.h"
#include "platform/Exception.h"

#include <exception>
#include <functional>

namespace quarn {

namespace {

TAppState* gAppState = nullptr;

std::string ErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

} // namespace

TAppState::TAppState(TMainThreadQueue& queue) : FPipeServer(TLogsPipeServer::Create(queue, "QUARNPIPE", false))
{
    SetLogStreamServer(FPipeServer.get());
}

TAppState::~TAppState()
{
    // Logging is cut off from the server before the server is destroyed, or it would keep a
    // dangling pointer.
    SetLogStreamServer(nullptr);
    FPipeServer.reset();
}

void TAppState::StartListening() { FPipeServer->Init(); }

IEngineStages& TAppState::Engine() const
{
    if (!FEngine)
        throw Exception("нет конфигурации для запуска опроса");
    return *FEngine;
}

void TAppState::StartSequence(bool manual)
{
    IEngineStages& engine = Engine();
    auto stage = [this](uint8_t bit, const std::function<void()>& run, const std::function<void()>& undo) {
        try {
            run();
        } catch (...) {
            // An error in the undo is only logged, so the caller sees the one that stopped the
            // start. The failed stage's bit stays unset: if StartDevices fails, the four stages
            // before it have set 0x1E.
            if (undo) {
                try {
                    undo();
                } catch (...) {
                    AddAppLog("Ошибка при отмене этапа запуска: " + ErrorText(std::current_exception()));
                }
            }
            throw;
        }
        IncludeStage(bit);
    };
    stage(ssChannelsDevices, [&] { engine.AddChannelsDevices(); }, [&] { engine.RemoveChannelsDevices(); });
    stage(ssGlobalTagsList, [&] { engine.UpdateGlobalTagsList(); },
          [&] {
              engine.ClearGlobalTagsList();
              engine.UpdateTagsNames();
          });
    stage(ssMQTTTopics, [&] { engine.PrepareMQTTTopics(); }, nullptr);
    stage(ssChannels, [&] { engine.StartChannels(); }, [&] { engine.StopChannels(); });
    stage(ssDevices, [&] { engine.StartDevices(manual); }, [&] { engine.StopDevices(); });
    stage(ssProcessThread,
          [&] {
              std::unique_ptr<TAuxilThread> thread = engine.CreateProcessThread();
              if (!thread)
                  throw Exception("поток опроса не создан");
              thread->Start();
              // Kept only after Start has succeeded; if it throws, the thread object dies with
              // this scope.
              FProcessThread = std::move(thread);
          },
          nullptr);
}

void TAppState::StopSequence()
{
    std::exception_ptr first;
    auto step = [&](uint8_t bit, const std::function<void()>& undo) {
        if (bit != 0) {
            if (!(StartStages() & bit))
                return;
            ExcludeStage(bit);
        }
        try {
            undo();
        } catch (...) {
            if (!first)
                first = std::current_exception();
            else
                AddAppLog("Ошибка при останове опроса: " + ErrorText(std::current_exception()));
        }
    };
    step(ssProcessThread, [&] {
        std::unique_ptr<TAuxilThread> thread = std::move(FProcessThread);
        if (thread)
            thread->StopThread();
    });
    step(ssChannels, [&] { Engine().StopChannels(); });
    step(ssDevices, [&] { Engine().StopDevices(); });
    // Bit 0 stands for no stage, so this runs at every stop, even with no engine set. The other
    // steps call Engine() inside the guarded function, so a missing engine becomes a recorded
    // error and later steps still run.
    step(0, [&] {
        if (FEngine)
            FEngine->ClearGlobalTagsList();
    });
    step(ssChannelsDevices, [&] { Engine().RemoveChannelsDevices(); });
    step(ssGlobalTagsList, [&] { Engine().UpdateTagsNames(); });
    if (first)
        std::rethrow_exception(first);
}

TAppState& AppState()
{
    if (!gAppState)
        throw Exception("the engine state object has not been made");
    return *gAppState;
}

// Stores the pointer without owning it, so the caller must clear it before the object dies.
void SetAppState(TAppState* state) { gAppState = state; }

TAppState* FindAppState() { return gAppState; }

} // namespace quarn
