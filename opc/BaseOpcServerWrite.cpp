// Client writes: values stored as the tags' write values and handed to the
// devices as write tasks, one per run of consecutive items of one device.
#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/SimpleTag.h"
#include "engine/WriteTask.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "opc/BaseOpcServer.h"
#include "opc/LogLimits.h"
#include "platform/opc/OpcErrors.h"

#include <memory>
#include <thread>
#include <vector>

namespace quarn {

namespace {

// Pending write tasks one device takes before it refuses more.
constexpr int kMaxDeviceWriteTasks = 32;

} // namespace

template <class Tasks>
bool TBaseOpcServer::WaitForTasks(const Tasks& tasks, bool serveQueue)
{
    const auto ready = [&tasks] {
        for (const auto& task : tasks)
            if (!task->Ready())
                return false;
        return true;
    };
    // A device finishes every task it took, also when it stops.
    if (serveQueue && Queue().IsMainThread())
        return Queue().WaitServing(ready);
    while (!ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

namespace {

// The write tasks of one client write, handed to their devices.
class TDeviceWrites final : public TPendingWrite {
public:
    explicit TDeviceWrites(uint32_t count) : Count(count) {}

    const uint32_t Count;
    std::vector<std::unique_ptr<TDeviceWriteTask>> Tasks;

    bool Done() const override
    {
        for (const auto& task : Tasks)
            if (!task->Ready())
                return false;
        return true;
    }
    HRESULT Finish(HRESULT* errors) override
    {
        for (const auto& task : Tasks)
            for (int r = 0; r < task->ResultsCount(); ++r) {
                const TWriteTaskResult* result = task->GetWriteTask(r);
                errors[result->OperationIndex] = result->Error;
            }
        for (uint32_t i = 0; i < Count; ++i)
            if (errors[i] != S_OK)
                return S_FALSE;
        return S_OK;
    }
};

} // namespace

std::unique_ptr<TPendingWrite> TBaseOpcServer::StartItemsValues(uint32_t count, const int32_t* handles,
                                                                const Variant* values, HRESULT* errors,
                                                                const std::atomic<bool>* canceled)
{
    TConfiguration* configuration = FConfiguration.load();
    auto writes = std::make_unique<TDeviceWrites>(count);
    TDeviceLockGuard lock;
    const TServedTags served = ServedTags();
    TDevice* previous = nullptr;
    TDeviceWriteTask* task = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        if (handles[i] == -1)
            continue;
        TTag* tag = served.At(handles[i]);
        TDevice* device = tag ? tag->Owner() : nullptr;
        if (!tag || !device || !configuration || configuration->Devices().IndexOf(device) < 0) {
            errors[i] = OPC_E_INVALIDHANDLE;
        } else if (device->WriteTasksCount() >= kMaxDeviceWriteTasks) {
            errors[i] = QUARN_E_WRITEQUEUEFULL;
            AddItemLogLine("WriteQueueFull", "Превышено максимальное количество запросов на присвоение в устройстве \"" +
                           device->Name() + "\"");
        }
        if (errors[i] != S_OK)
            continue;
        try {
            // In the tag's own type, so that a value it cannot take fails
            // here rather than in the device; scaling converts by itself.
            tag->SetWriteValue(tag->EnableScale() || values[i].IsNull() ? values[i]
                                                                        : values[i].ChangeType(tag->vType()));
        } catch (const std::exception&) {
            // A value the tag cannot take fails this item only.
            errors[i] = OPC_E_BADTYPE;
            continue;
        }
        if (!AppSettings().disablewriteinfo) {
            try {
                AddItemLogLine("Written",
                               "Запись значения " + VarToStr(tag->WriteValue()) + " в тег " +
                                   std::string(tag->FullName()) + ", источник OPC");
            } catch (const std::exception&) {
            }
        }
        // A system tag is acted on by its device's own step.
        if (dynamic_cast<TSystemTag*>(tag))
            continue;
        if (device != previous || !task || task->IndexOfTag(tag) != -1) {
            writes->Tasks.push_back(std::make_unique<TDeviceWriteTask>(canceled));
            task = writes->Tasks.back().get();
            previous = device;
            // The device lock is held: the device cannot take the task before it is filled.
            device->AddWriteTask(task);
        }
        task->AddTag(tag, i);
    }
    return writes;
}

HRESULT TBaseOpcServer::SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                                       const std::atomic<bool>* canceled)
{
    std::unique_ptr<TPendingWrite> writes = StartItemsValues(count, handles, values, errors, canceled);
    WaitForTasks(static_cast<TDeviceWrites&>(*writes).Tasks, canceled == nullptr);
    return writes->Finish(errors);
}

} // namespace quarn
