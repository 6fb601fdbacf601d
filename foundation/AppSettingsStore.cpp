/*
 * Moves the application settings between settings.xml and the process-wide objects AppSettings()
 * and AboutLinks(). One table of keys drives both ways: loading runs each key's Read on its XML
 * element, and saving runs Write where a key has one. Values that cannot be taken become warnings,
 * collected until TakeSettingsWarnings hands them over. Loading also sets up the crash handler,
 * once the settings it depends on are read, and lets a "-config" argument override the stored last
 * configuration.
 */
#include "foundation/AppSettingsStore.h"

#include "foundation/AboutLinks.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/Crypter.h"
#include "foundation/DataFolders.h"
#include "foundation/VersionInfo.h"
#include "foundation/Xml.h"
#include "platform/CrashHandler.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Formats.h"
#include "platform/Session.h"
#include "platform/SystemInfo.h"
#include "platform/TextEncoding.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

namespace quarn {

namespace {

constexpr const char* kRootName = "root";
constexpr const char* kLastConfig = "lastconfig";
constexpr size_t kShownValueLength = 64;
// A few dozen short settings: a larger file is no settings file.
constexpr size_t kMaxSettingsFileSize = size_t{1} << 20;

// Lock guards Warnings only. The config switch fields are filled by ReadConfigSwitch without it,
// and the two flags are atomic so that they can be read without a lock.
struct TStoreState {
    std::mutex Lock;
    std::vector<std::string> Warnings;
    bool ConfigSwitchGiven = false;
    std::string ConfigSwitchValue;
    std::atomic<bool> StartedByCOM{false};
    std::atomic<bool> SendCrashReports{false};
};

TStoreState& State()
{
    static TStoreState state;
    return state;
}

// An instance that no key writes to, so the member initializers of TAppSettings remain the one
// place where defaults are set.
const TAppSettings& Defaults()
{
    static const TAppSettings defaults;
    return defaults;
}

// AddAppLog drops its lines while logging is off, and the settings themselves decide whether it
// starts, so warnings wait in this list instead.
void Warn(std::string text)
{
    std::lock_guard guard(State().Lock);
    State().Warnings.push_back(std::move(text));
}

// A value from the file as it may appear in a log line: short, one line.
std::string Shown(const std::string& text)
{
    // The cut counts bytes and may split a multi-byte character, so the text is sanitized after
    // it, not before.
    std::string shown = SanitizeUtf8(text.substr(0, kShownValueLength));
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and every
    // Cyrillic letter would turn into question marks.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text.size() > kShownValueLength ? shown + "..." : shown;
}

// Unreadable leaves the setting as it was; OutOfRange means that Read has already put the default
// in place.
enum class TReadResult { Taken, Unreadable, OutOfRange };

// An empty DefaultText also tells ReadKey to keep the value out of the warning. A Read that can
// return OutOfRange must come with a DefaultText, because ReadKey calls it then.
struct TSettingKey {
    const char* Name;
    std::function<TReadResult(const std::string& text)> Read;
    std::function<std::string()> Write;       // empty: never written by the store
    std::function<std::string()> DefaultText; // for the warning of an out-of-range value
};

// The key captures which member it serves, not its value, so Read and Write work on the settings
// as they are at the moment of the call. True is written as -1.
TSettingKey BooleanKey(const char* name, std::atomic<bool> TAppSettings::*field)
{
    return {name,
            [field](const std::string& text) {
                bool value = false;
                if (!TryTextToBool(text, value))
                    return TReadResult::Unreadable;
                (AppSettings().*field) = value;
                return TReadResult::Taken;
            },
            [field] { return std::string((AppSettings().*field).load() ? "-1" : "0"); },
            [field] { return std::string((Defaults().*field).load() ? "-1" : "0"); }};
}

// Integers are read as 32-bit signed numbers and kept when in [Min, Max].
template <class T>
TSettingKey IntegerKey(const char* name, std::atomic<T> TAppSettings::*field, int64_t min, int64_t max,
                       bool written = true)
{
    TSettingKey key{name,
            [field, min, max](const std::string& text) {
                int64_t value = 0;
                // The 32-bit limit is checked before the key's own range, and the outcomes differ:
                // for failaction (0 to 2), 3000000000 is unreadable and changes nothing, while 7
                // is out of range and sets the default 0.
                if (!TryStrToInt64(Trim(text), value) || value < std::numeric_limits<int32_t>::min() ||
                    value > std::numeric_limits<int32_t>::max())
                    return TReadResult::Unreadable;
                // Values are not clamped to the nearest bound: an updateperiod of 0 becomes the
                // default 500, not 1. Past this check the cast to T loses nothing, as long as the
                // key's range fits T.
                if (value < min || value > max) {
                    (AppSettings().*field) = (Defaults().*field).load();
                    return TReadResult::OutOfRange;
                }
                (AppSettings().*field) = static_cast<T>(value);
                return TReadResult::Taken;
            },
            [field] { return std::to_string(static_cast<int64_t>((AppSettings().*field).load())); },
            [field] { return std::to_string(static_cast<int64_t>((Defaults().*field).load())); }};
    // Only Write is dropped. DefaultText stays, since a crashreportport of 70000 still falls back
    // to 21 and the warning names that number.
    if (!written)
        key.Write = nullptr;
    return key;
}

// A text taken as it is; edited in the file only.
TSettingKey TextKey(const char* name, TTextSetting TAppSettings::*field)
{
    // An element that is present but empty sets an empty text, replacing a default such as that of
    // logviewer; only a missing element keeps it.
    return {name,
            [field](const std::string& text) {
                (AppSettings().*field).set(text);
                return TReadResult::Taken;
            },
            nullptr, nullptr};
}

// Takes the setting itself because the links live outside TAppSettings. The lambda keeps a
// reference, so the setting must live as long as the key table; AboutLinks() holds its links in a
// static.
TSettingKey LinkKey(const char* name, TTextSetting& setting)
{
    return {name,
            [&setting](const std::string& text) {
                setting.set(text);
                return TReadResult::Taken;
            },
            nullptr, nullptr};
}

TSettingKey AnsiCodePageKey()
{
    return {"ansicodepage",
            [](const std::string& text) {
                int64_t value = 0;
                if (!TryStrToInt64(Trim(text), value) || value <= 0 || value > std::numeric_limits<int32_t>::max())
                    return TReadResult::Unreadable;
                // The page is applied first and stored only when SetAnsiCodePage accepts it, so a
                // refused number leaves ansicodepage unchanged.
                try {
                    SetAnsiCodePage(static_cast<int>(value));
                } catch (const EConvertError&) {
                    return TReadResult::Unreadable;
                }
                AppSettings().ansicodepage = static_cast<int32_t>(value);
                return TReadResult::Taken;
            },
            nullptr, nullptr};
}

// The key goes straight to SetCipherKey and has no field in TAppSettings. Without a DefaultText, a
// malformed one is reported without its text.
TSettingKey CipherKeyKey()
{
    return {"cipherkey",
            [](const std::string& text) {
                TCipherKey key{};
                if (!TryHexToCipherKey(text, key))
                    return TReadResult::Unreadable;
                SetCipherKey(key);
                return TReadResult::Taken;
            },
            nullptr, nullptr};
}

// The settings in reading order. The implementation's own settings at the
// end are edited in the file only; the store never writes them.
const std::vector<TSettingKey>& Keys()
{
    using S = TAppSettings;
    static const std::vector<TSettingKey> keys = {
        BooleanKey("enablelogs", &S::enablelogs),
        IntegerKey("maxlogsize", &S::maxlogsize, 0, std::numeric_limits<int32_t>::max()),
        IntegerKey("diskquota", &S::diskquota, 0, std::numeric_limits<int32_t>::max()),
        BooleanKey("savepoll", &S::savepoll),
        BooleanKey("savemqtt", &S::savemqtt),
        BooleanKey("hideapp", &S::hideapp),
        IntegerKey("updateperiod", &S::updateperiod, 1, std::numeric_limits<int32_t>::max()),
        BooleanKey("checkupdate", &S::checkupdate),
        BooleanKey("zerovalues", &S::zerovalues),
        IntegerKey("failaction", &S::failaction, 0, 2),
        BooleanKey("senderrors", &S::senderrors),
        BooleanKey("disablewriteinfo", &S::disablewriteinfo),
        BooleanKey("enablechannelswitch", &S::enablechannelswitch),
        BooleanKey("enableswitchdevicepoll", &S::enableswitchdevicepoll),
        AnsiCodePageKey(),
        CipherKeyKey(),
        TextKey("crashreporthost", &S::crashreporthost),
        IntegerKey("crashreportport", &S::crashreportport, 1, 65535, false),
        TextKey("crashreportuser", &S::crashreportuser),
        TextKey("crashreportpassword", &S::crashreportpassword),
        TextKey("snmpreadcommunity", &S::snmpreadcommunity),
        TextKey("snmpwritecommunity", &S::snmpwritecommunity),
        TextKey("abakftpuser", &S::abakftpuser),
        TextKey("abakftppassword", &S::abakftppassword),
        TextKey("logviewer", &S::logviewer),
        TextKey("updateurl", &S::updateurl),
        TextKey("downloadurl", &S::downloadurl),
        LinkKey("supportemail", AboutLinks().supportemail),
        LinkKey("supportsite", AboutLinks().supportsite),
        LinkKey("mqttlibrarysite", AboutLinks().mqttlibrarysite),
    };
    return keys;
}

void ReadKey(const TSettingKey& key, TXmlNode root)
{
    // A missing element leaves the current value alone rather than resetting it, so loading a
    // second time keeps what an earlier load or the program had set. Of several elements with one
    // name, the first counts.
    const TXmlNode node = root.child(key.Name);
    if (!node)
        return;
    const std::string text = node.child_value();
    switch (key.Read(text)) {
    case TReadResult::Taken:
        break;
    case TReadResult::Unreadable:
        if (key.DefaultText)
            Warn(std::string("Настройка \"") + key.Name + "\" пропущена: не удалось прочитать значение \"" +
                 Shown(text) + "\"");
        else // the implementation's settings: the text may be a secret
            Warn(std::string("Настройка \"") + key.Name + "\" пропущена: недопустимое значение");
        break;
    case TReadResult::OutOfRange:
        Warn(std::string("Настройка \"") + key.Name + "\": значение \"" + Shown(text) +
             "\" вне допустимого диапазона, взято значение по умолчанию " + key.DefaultText());
        break;
    }
}

void SetElementText(TXmlNode root, const char* name, const std::string& text)
{
    ForceNodeChild(root, name).text().set(text.c_str());
}

} // namespace

// Both failures return before any key is read, so a false result leaves the settings untouched. A
// single bad value does not fail the call; it only adds a warning. Either pointer may be null, and
// lastConfig is written only when its element exists.
bool ParseAppSettings(std::string_view bytes, std::string* lastConfig, std::string* error)
{
    TXmlDocument doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
        if (error)
            *error = XmlParseFailure(parsed, bytes);
        return false;
    }
    const TXmlNode root = doc.child(kRootName);
    if (!root) {
        if (error)
            *error = std::string("нет элемента \"") + kRootName + "\"";
        return false;
    }
    for (const TSettingKey& key : Keys())
        ReadKey(key, root);
    if (lastConfig && root.child(kLastConfig))
        *lastConfig = root.child(kLastConfig).child_value();
    return true;
}

void LoadAppSettings()
{
    const std::string path = GetSettingsFileName();
    std::string bytes;
    // Has a value only after a successful parse, so an unread file does not overwrite the last
    // configuration. A file that parses but lacks the element does set it to an empty path.
    std::optional<std::string> lastConfig;
    std::string error;
    if (ReadWholeFile(path, bytes, kMaxSettingsFileSize, &error)) {
        std::string fileLastConfig;
        if (ParseAppSettings(bytes, &fileLastConfig, &error))
            lastConfig = fileLastConfig;
        else
            Warn("Файл настроек " + path + " не прочитан (" + error + "): взяты настройки по умолчанию");
    } else if (errno == EFBIG || errno == EINVAL) {
        // Refused for what it is; a missing file simply means the defaults.
        Warn("Файл настроек " + path + " не прочитан (" + error + "): взяты настройки по умолчанию");
    }
    // Must follow the reading, since senderrors and crashreporthost decide whether reports are
    // sent. It also runs when the file could not be read, so the handler is installed with the
    // defaults.
    SetupCrashReporter();
    // Has to run before ConfigSwitchGiven is asked. A switch on the command line wins over the
    // path from the file.
    ReadConfigSwitch();
    if (ConfigSwitchGiven())
        AppSettings().set_lastconfig(ConfigSwitchValue());
    else if (lastConfig)
        AppSettings().set_lastconfig(*lastConfig);
}

std::vector<std::string> TakeSettingsWarnings()
{
    std::lock_guard guard(State().Lock);
    std::vector<std::string> warnings;
    // The swap empties the list under the lock, so each warning is handed out once.
    warnings.swap(State().Warnings);
    return warnings;
}

bool SaveAppSettings()
{
    const std::string path = GetSettingsFileName();
    try {
        TXmlDocument doc;
        TXmlNode root;
        // Starting from the existing file keeps the elements the store never writes, such as
        // updateurl or the passwords, which would otherwise be lost with each save.
        if (LoadXMLFromFile(doc, path, nullptr, kMaxSettingsFileSize))
            root = doc.child(kRootName);
        // Root is empty both when loading failed and when the file has another root element. The
        // reset clears whatever was parsed, so the new root stands alone in the document.
        if (!root) {
            doc.reset();
            root = doc.append_child(kRootName);
        }
        // With the switch given, the stored path stays as it is, so a run started with "-config"
        // does not replace the remembered configuration.
        if (!ConfigSwitchGiven())
            SetElementText(root, kLastConfig, AppSettings().lastconfig());
        for (const TSettingKey& key : Keys())
            if (key.Write)
                SetElementText(root, key.Name, key.Write());
        // Applies a changed senderrors at once, ahead of the file, so it holds even when writing
        // the file then fails.
        SetupCrashReporter();
        SaveXMLToFile(doc, path);
        return true;
    } catch (const std::exception& e) {
        AddAppLog(std::string("Не удалось сохранить настройки: ") + e.what());
        return false;
    }
}

void ReadConfigSwitch()
{
    constexpr std::string_view kSwitch = "config";
    TStoreState& state = State();
    // Cleared first, so that a repeated call does not keep an earlier result.
    state.ConfigSwitchGiven = false;
    state.ConfigSwitchValue.clear();
    for (const std::string& argument : CommandLineArgs()) {
        // The length test comes first and also keeps front() off an empty argument. Only the
        // prefix is compared, ignoring case: "-Config:plant.xml" and "-configplant.xml" both give
        // "plant.xml", and a bare "-config" counts as given with an empty value.
        if (argument.size() <= kSwitch.size() || argument.front() != '-' ||
            LowerCaseAscii(std::string_view(argument).substr(1, kSwitch.size())) != kSwitch)
            continue;
        std::string value = argument.substr(1 + kSwitch.size());
        if (!value.empty() && value.front() == ':')
            value.erase(0, 1);
        state.ConfigSwitchGiven = true;
        state.ConfigSwitchValue = std::move(value);
        // The first matching argument wins; later ones are not looked at.
        return;
    }
}

bool ConfigSwitchGiven() { return State().ConfigSwitchGiven; }

// Refers to the stored string itself, so its text changes with the next ReadConfigSwitch; copy it
// to keep it.
const std::string& ConfigSwitchValue() { return State().ConfigSwitchValue; }

// The arguments reach the log only when logging already runs. The whole argument must match, in
// any case; COM passes "-Embedding" when it launches a local server. The flag is only ever set
// here, not cleared.
void ParseCommandLine()
{
    for (const std::string& argument : CommandLineArgs()) {
        AddAppLog(argument);
        if (LowerCaseAscii(argument) == "-embedding") {
            AddAppLog("Запуск через COM интерфейс");
            State().StartedByCOM = true;
        }
    }
}

bool StartedByCOM() { return State().StartedByCOM; }

void SetStartedByCOM(bool value) { State().StartedByCOM = value; }

// Runs at loading and again at each save, and recomputes the sending flag every time. A handler
// that cannot be installed only adds a warning; the flag is still worked out.
void SetupCrashReporter()
{
    const std::string header = "Quarn " + VersionInfo().FileVersion() + "\n" + GetOSName() + ", " + GetOSVersion() + "\n";
    const std::string folder = GetLogsFolder();
    if (!InstallCrashHandler(folder, header))
        Warn("Не удалось открыть папку " + folder + " для отчётов о сбоях");
    // A service never sends: nobody there has agreed to it.
    State().SendCrashReports = !IsNonInteractiveSession() && AppSettings().senderrors &&
                               !AppSettings().crashreporthost.get().empty();
}

// Gives the decision of the last SetupCrashReporter, so a change of senderrors or crashreporthost
// counts only after that has run again.
bool CrashReportSendingEnabled() { return State().SendCrashReports; }

} // namespace quarn
