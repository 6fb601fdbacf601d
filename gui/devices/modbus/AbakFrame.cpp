/*
 * Builds the controller's settings form and runs the read of its parameter base while the dialog
 * is open. TAbakBaseReading owns the reader: the button starts or stops it, the form's timer calls
 * Tick to show progress and notice the end, and Cancel stops it when the dialog closes. These ways
 * of ending all go through End, which frees the form, takes the result and refills the version
 * list. The reader comes from the factory if one is set, otherwise it is a TLoaderReader.
 */
#include "gui/devices/modbus/AbakFrame.h"

#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "drivers/modbus/abak/AbakXparamsLoader.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/modbus/ModbusFrame.h"

#include <cstdio>

namespace quarn {

namespace {

constexpr const char* kReadCaption = "Прочитать базу параметров";
constexpr const char* kStopCaption = "Остановить чтение базы параметров";
constexpr int kProgressPeriodMs = 1000;

// The controller's own loader behind the frame's reader interface.
class TLoaderReader : public IAbakBaseReader {
public:
    void Start(const TChannel& channel, const TAbakDevice& device, bool enableFTP) override
    {
        // Everything is set before Start, where the read begins. The loader receives addresses, so
        // the channel and the device have to outlive the read.
        FLoader.SetChannel(&channel);
        FLoader.SetDevice(&device);
        FLoader.SetEnableFTP(enableFTP);
        FLoader.Start();
    }
    void Stop() override { FLoader.Stop(); }
    bool Finished() const override { return FLoader.Finished(); }
    bool Success() const override { return FLoader.Success(); }
    int Position() const override { return FLoader.Position(); }
    int MaxPosition() const override { return FLoader.MaxPosition(); }

private:
    TAbakXparamsLoader FLoader;
};

TAbakReaderFactory& ReaderFactory()
{
    static TAbakReaderFactory factory;
    return factory;
}

std::unique_ptr<IAbakBaseReader> NewReader()
{
    // Checked at the start of each read, not when the frame is built, so an open frame also picks
    // up a factory changed in the meantime.
    if (ReaderFactory())
        return ReaderFactory()();
    return std::make_unique<TLoaderReader>();
}

// The base read of one frame: started and stopped by the button, watched
// every second.
class TAbakBaseReading {
public:
    TAbakBaseReading(TFormModel& form, TAbakDevice& device) : FForm(form), FDevice(device) {}

    // Kept with the open form and not in the device, so it is false again in each new frame.
    bool NotUseFTP = false;

    void Toggle()
    {
        // A live FReader is the sign that a read is running, so End must reset it, or the next
        // press would stop instead of start.
        if (FReader) {
            End();
            return;
        }
        const TChannel* channel = FDevice.GetChannel(0);
        if (!channel)
            return;
        SetCaption(kStopCaption);
        FForm.SetBusy(true);
        FReader = NewReader();
        FReader->Start(*channel, FDevice, !NotUseFTP);
        // The read is taken as ended by the user, which needs no message, until Tick finds it
        // finished by itself and clears the flag.
        FManualStop = true;
        if (FForm.Timer)
            FForm.Timer(kProgressPeriodMs);
    }

    void Tick()
    {
        // A tick that still arrives after End finds no reader and does nothing.
        if (!FReader)
            return;
        if (FReader->Finished()) {
            FManualStop = false;
            End();
            return;
        }
        // In UTF-8 the fixed text takes 80 bytes and two 32-bit numbers at most 22, so with the
        // closing zero no more than 103 of the 128 bytes are used.
        char caption[128];
        std::snprintf(caption, sizeof caption, "Остановить чтение базы параметров (стр. %d из %d)", FReader->Position(),
                      FReader->MaxPosition());
        SetCaption(caption);
    }

    // The dialog goes away: the read ends first, without a word.
    void Cancel()
    {
        if (!FReader)
            return;
        FManualStop = true;
        End();
    }

    // Items and Values are filled in step, so item i stands for the version in Values[i]. Both are
    // cleared first because the list is built again after each read.
    void FillBaseList()
    {
        TFormField& bases = FForm.Field("BaseComboBox");
        bases.Items.clear();
        bases.Values.clear();
        RefreshXParamsVersions(false);
        for (int i = 0; i < XParamsList().VersCount(); ++i) {
            const uint16_t version = XParamsList().GetVersion(i);
            bases.Items.push_back(std::to_string(version));
            bases.Values.push_back(version);
        }
    }

private:
    // Needs a live FReader; each caller checks for it first.
    void End()
    {
        FForm.SetBusy(false);
        if (FForm.Timer)
            FForm.Timer(0);
        SetCaption(kReadCaption);
        // Stop waits for the read, so Success is asked only once the result is final, and the
        // reader is destroyed only after that.
        FReader->Stop();
        const bool success = FReader->Success();
        FReader.reset();
        if (success)
            RefreshXParamsVersions(true); // the base just stored
        FillBaseList();
        // The items have just been replaced, so the box must find the device's version among them
        // again; its old index could now mean another version.
        FForm.Reload("BaseComboBox");
        if (!FManualStop && FForm.Tell)
            FForm.Tell("База параметров", success ? "База параметров успешно прочитана!" : "Ошибка чтения базы параметров!",
                       !success);
    }

    void SetCaption(const std::string& caption)
    {
        FForm.Field("ReadBaseButton").Caption = caption;
        FForm.Refresh();
    }

    TFormModel& FForm;
    TAbakDevice& FDevice;
    std::unique_ptr<IAbakBaseReader> FReader;
    bool FManualStop = false;
};

} // namespace

void SetAbakReaderFactory(TAbakReaderFactory factory) { ReaderFactory() = std::move(factory); }

void BuildAbakFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& abak = dynamic_cast<TAbakDevice&>(device);
    // Shared by the closures placed in the form, which keep it alive after this function returns.
    // It holds references to the form and the device, so both must outlive those closures.
    auto reading = std::make_shared<TAbakBaseReading>(form, abak);
    form.AddLoadStep([reading] { reading->FillBaseList(); });
    form.Tick = [reading] { reading->Tick(); };
    form.Cancelled = [reading] { reading->Cancel(); };

    OpenDevicePage(form, device, ModbusIDField(abak));
    form.Add(IntegerField("ContractHourEdit", "Контрактный час", 0, 65535, [&abak] { return int64_t(abak.ContractHour()); },
                          [&abak](int64_t value) { abak.SetContractHour(static_cast<uint16_t>(value)); }));
    TFormField archive = IntegerField("ArchiveRecordTimeEdit", "Время готовности архивной записи, мс", 0, UINT32_MAX,
                                      [&abak] { return int64_t(abak.ArchiveTime()); },
                                      [&abak](int64_t value) { abak.SetArchiveTime(static_cast<uint32_t>(value)); });
    archive.Hint = "OPC сервер ждёт в течении этого времени  ответа от прибора о готовности архивных данных";
    form.Add(std::move(archive));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));
    form.Add(CheckField("WritePollBox", "Опрашивать теги после записи", [&device] { return device.PollAfterWrite(); },
                        [&device](bool value) { device.SetPollAfterWrite(value); }));
    form.Add(CheckField("EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC", [&abak] { return abak.EnableOPC(); },
                        [&abak](bool value) { abak.SetEnableOPC(value); }));
    form.Add(CheckField("EnablePollWithoutOPCCheckBox", "Разрешить опрос без OPC клиента",
                        [&abak] { return abak.EnablePollWithoutOPC(); },
                        [&abak](bool value) { abak.SetEnablePollWithoutOPC(value); }));
    const std::string baseGroup = " База параметров ";
    TFormField bases = ChoiceField("BaseComboBox", "Текущая версия базы параметров", {},
                                   [&abak] { return int64_t(abak.BaseNum()); },
                                   [&abak](int64_t version) { abak.SetBaseNum(static_cast<uint16_t>(version)); });
    bases.Group = baseGroup;
    form.Add(std::move(bases));
    TFormField read = ButtonField("ReadBaseButton", kReadCaption, [reading] { reading->Toggle(); });
    read.Group = baseGroup;
    // Matches Toggle, which returns without doing anything when there is no channel 0.
    read.EnabledWhen = [&abak] { return abak.GetChannel(0) != nullptr; };
    form.Add(std::move(read));
    // A file by FTP comes only from a controller reached by Modbus TCP.
    TFormField noFTP = OnChange(CheckField("NotUseFTPBox", "Не использовать FTP", [reading] { return reading->NotUseFTP; },
                                           [reading](bool value) { reading->NotUseFTP = value; }));
    noFTP.Group = baseGroup;
    // A missing channel, a serial channel or RTU over IP on channel 0 each disable the box.
    noFTP.EnabledWhen = [&abak] {
        const TChannel* channel = abak.GetChannel(0);
        return channel && !dynamic_cast<const TSerialChannel*>(channel) && !abak.RTUOverIP(0);
    };
    form.Add(std::move(noFTP));

    form.AddPage("Связь");
    AddModbusChannelFields(form, abak, " Каналы связи ");
    // Must come after AddModbusChannelFields, which adds the box. Taking the value at once also
    // lets the condition of NotUseFTPBox see the new setting while the dialog is open.
    form.Field("RTUOverIPCheckBox").Take = TTakeMode::OnChange; // the reader uses it
    const char* periodNames[] = {"PeriodEdit", "ResPeriodEdit"};
    const char* periodCaptions[] = {"Период опроса, мс", "Период опроса рез. канала, мс"};
    // The closures capture index by value, because they run after the loop has ended and each
    // needs its own: 0 for the main channel, 1 for the reserve one.
    for (int index = 0; index < 2; ++index) {
        TFormField period = IntegerField(periodNames[index], periodCaptions[index], 1, UINT32_MAX,
                                         [&abak, index] { return int64_t(abak.GetPeriod(index)); },
                                         [&abak, index](int64_t value) { abak.SetPeriod(index, static_cast<uint32_t>(value)); });
        period.BelowMessage = "Период опроса не может быть менее 1 мс";
        form.Add(std::move(period));
    }
    form.Add(AllTagsBadField(device));
    form.Add(IntegerField("TryCountEdit", "Макс. кол-во отказов", 0, UINT32_MAX, [&abak] { return int64_t(abak.DefTryCount()); },
                          [&abak](int64_t value) { abak.SetDefTryCount(static_cast<uint32_t>(value)); }));
    form.Add(IntegerField("TryDelayEdit", "Ожидание после отказа, мс", 0, UINT32_MAX,
                          [&abak] { return int64_t(abak.DefTryDelay()); },
                          [&abak](int64_t value) { abak.SetDefTryDelay(static_cast<uint32_t>(value)); }));
    // 125 registers, or 250 data bytes, is the most a single Modbus register read can return.
    TFormField regs = IntegerField("RegsCountEdit", "Размер блока в регистрах", 1, 125,
                                   [&abak] { return int64_t(abak.MaxRegsCount()); },
                                   [&abak](int64_t value) { abak.SetMaxRegsCount(static_cast<uint32_t>(value)); });
    regs.RangeMessage = "Регистров должно быть от 1 до 125 включительно";
    form.Add(std::move(regs));
    TFormField gap = OnChange(IntegerField("RegsBreakEdit", "Разрыв в регистрах", 1, 125,
                                           [&abak] { return int64_t(abak.RegsBreak()); },
                                           [&abak](int64_t value) { abak.SetRegsBreak(static_cast<uint16_t>(value)); }));
    gap.RangeMessage = "Разрыв в регистрах должен быть от 1 до 125 включительно";
    form.Add(std::move(gap));

    AddMQTTBindPage(form);

    // A device works only against a base.
    form.OkCheck = [&form, &abak](std::string& focus) {
        // The index is negative when no version is chosen, for instance when the list is empty; OK
        // is then refused and the focus moves to the box.
        if (form.Field("BaseComboBox").Index >= 0)
            return true;
        focus = "BaseComboBox";
        if (form.Tell)
            form.Tell(DeviceDialogCaption(abak), "Не выбрана база параметров ИВК Абак!", true);
        return false;
    };
}

} // namespace quarn
