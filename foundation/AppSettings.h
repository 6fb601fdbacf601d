#pragma once
// The process-wide application settings. They exist from process start with
// their defaults; the settings store reads and writes them (settings.xml),
// every other part of the program only reads them, from any thread, at the
// moment of use.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quarn {

// A text setting that any thread may read while the store writes it.
class TTextSetting {
public:
    TTextSetting() = default;
    explicit TTextSetting(std::string text) : FText(std::move(text)) {}

    std::string get() const
    {
        std::lock_guard guard(FLock);
        return FText;
    }
    void set(std::string text)
    {
        std::lock_guard guard(FLock);
        FText = std::move(text);
    }

private:
    mutable std::mutex FLock;
    std::string FText;
};

struct TAppSettings {
    std::atomic<bool> enablelogs{true};       // application logging on
    std::atomic<int64_t> maxlogsize{1};       // MB, size cap of one log file
    std::atomic<int64_t> diskquota{100};      // MB, quota of the logs folder
    std::atomic<bool> savepoll{false};        // channel traffic also into the log file
    std::atomic<bool> savemqtt{false};        // MQTT broker records also into the log file
    std::atomic<bool> hideapp{false};         // hide the window to the tray while polling
    std::atomic<int32_t> updateperiod{500};   // ms, the main window's refresh timer
    std::atomic<bool> checkupdate{true};      // silent version check at start
    std::atomic<bool> zerovalues{false};      // tags start with their zero value
    std::atomic<uint8_t> failaction{0};       // on device failure: 0 keep, 1 zero, 2 Null
    std::atomic<bool> senderrors{true};       // crash reports may be sent
    std::atomic<bool> disablewriteinfo{false}; // no log line for OPC and MQTT writes
    std::atomic<bool> enablechannelswitch{false};
    std::atomic<bool> enableswitchdevicepoll{false};
    std::atomic<int32_t> ansicodepage{1251}; // the code page of "ANSI" texts
    // Where crash reports may be sent (FTP, passive). No host: they stay on
    // this machine. The password is kept in the stored-secret form.
    TTextSetting crashreporthost;
    std::atomic<int32_t> crashreportport{21};
    TTextSetting crashreportuser;
    TTextSetting crashreportpassword;
    // The communities a new SNMP channel starts with, and that a stored
    // channel without them reads.
    TTextSetting snmpreadcommunity{"tundra"};
    TTextSetting snmpwritecommunity{"glacier"};
    // The FTP login of Abak+ controllers, used to download their parameter
    // base. The password is kept in the stored-secret form.
    TTextSetting abakftpuser;
    TTextSetting abakftppassword;
    // The external log viewer: a program in the executable's folder.
    TTextSetting logviewer{"QuarnLogViewer"};
    // The version check asks updateurl + "quarnver2.php"; empty: no check is
    // ever sent. The new-version dialog opens downloadurl.
    TTextSetting updateurl;
    TTextSetting downloadurl;

    std::string lastconfig() const
    {
        std::lock_guard guard(FLock);
        return FLastConfig;
    }
    void set_lastconfig(std::string path)
    {
        std::lock_guard guard(FLock);
        FLastConfig = std::move(path);
    }

private:
    mutable std::mutex FLock;
    std::string FLastConfig;
};

inline TAppSettings& AppSettings()
{
    static TAppSettings settings;
    return settings;
}

} // namespace quarn
