/*
 * Fetches the parameter base of an Abak+ controller on a worker thread and stores it once it
 * parses. Start copies the channel and device settings into fields, then launches Execute, which
 * picks FTP or numbered Modbus pages, validates the text, saves it and publishes the outcome. The
 * page path goes through Connect, ReadPagesByModbus and Exchange, which frames each request for
 * serial or TCP. FPosLock guards the progress and the stored file name, atomics carry the stop and
 * result flags, and the connections are used by the worker alone. Stop must come between two
 * downloads.
 */
#include "drivers/modbus/abak/AbakXparamsLoader.h"

#include "drivers/modbus/ModbusCRC.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "platform/Thread.h"
#include "engine/channels/ComPortDriver.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/Crypter.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/FtpUpload.h"
#include "platform/HandleWait.h"
#include "platform/Network.h"
#include "platform/TcpSocket.h"

#include <algorithm>
#include <cstring>

namespace quarn {

TAbakXparamsLoader::TAbakXparamsLoader() = default;

// Joins the worker first, because destroying a std::thread that is still joinable ends the
// process.
TAbakXparamsLoader::~TAbakXparamsLoader() { Stop(); }

void TAbakXparamsLoader::Start()
{
    // A thread that has run to its end stays joinable until Stop joins it, so Start does nothing
    // after a finished download unless Stop came in between.
    if (FThread.joinable())
        return;
    FFinished = false;
    FSuccess = false;
    FTerminated = false;
    // All settings are copied before the thread starts, so the worker reads them without a lock
    // and never touches the channel or device objects. A null channel fails both casts and leaves
    // the transport flags as they were.
    if (const auto* serial = dynamic_cast<const TSerialChannel*>(FChannel)) {
        FSerial = true;
        FPortSettings.SetPortName(serial->PortName());
        FPortSettings.SetBaudRate(serial->BaudRate());
        FPortSettings.SetByteSize(serial->ByteSize());
        FPortSettings.SetParity(serial->Parity());
        FPortSettings.SetStopBits(serial->StopBits());
        FPortSettings.SetTimeout(serial->Timeout());
        FPortSettings.SetInterval(serial->Interval());
        FPortSettings.SetRTSMode(serial->RTSMode());
        FPortSettings.SetDTRMode(serial->DTRMode());
        FPortSettings.SetCTSEnable(serial->CTSEnable());
        FPortSettings.SetDSREnable(serial->DSREnable());
    } else if (const auto* tcp = dynamic_cast<const TEthernetChannel*>(FChannel);
               tcp && tcp->ChannelType() == ctEthernet) {
        FTcp = true;
        FHost = tcp->Host();
        FPort = tcp->Port();
        FIPv6 = !tcp->IPv4();
        FTimeout = tcp->Timeout();
        // At least 1, because ExchangeTCP uses this interval both as its wait step and as the
        // silence that ends an answer.
        FInterval = std::max<uint32_t>(tcp->Interval(), 1);
        FFtpUser = AppSettings().abakftpuser.get();
        FFtpPassword = DecryptPassword(AppSettings().abakftppassword.get(), "настройки \"abakftppassword\"");
    }
    // Without a device the fields keep their present values, at first unit 1, three retries and a
    // delay of 1000 ms.
    if (FDevice) {
        FUnitId = FDevice->ID();
        FTryCount = FDevice->DefTryCount();
        FTryDelay = FDevice->DefTryDelay();
        FRTUOverIP = FDevice->RTUOverIP(0);
    }
    FThread = StartThread([this] { Execute(); });
}

void TAbakXparamsLoader::Stop()
{
    // The flag goes up before the notify: a waiter woken earlier would find its predicate still
    // false and go back to sleep.
    FTerminated = true;
    FPauseWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

int TAbakXparamsLoader::Position() const
{
    // The worker writes these values while other threads poll them, hence the lock in each getter.
    std::lock_guard guard(FPosLock);
    return FPosition;
}

int TAbakXparamsLoader::MaxPosition() const
{
    std::lock_guard guard(FPosLock);
    return FMaxPosition;
}

std::string TAbakXparamsLoader::StoredFile() const
{
    std::lock_guard guard(FPosLock);
    return FStoredFile;
}

void TAbakXparamsLoader::SetProgress(int position, int maxPosition)
{
    // Both numbers change under one lock, but Position and MaxPosition lock separately, so a
    // caller may see them from two different steps.
    std::lock_guard guard(FPosLock);
    FPosition = position;
    FMaxPosition = maxPosition;
}

void TAbakXparamsLoader::Pause(uint32_t ms)
{
    std::unique_lock lock(FPauseLock);
    // The predicate ends the wait at once when the stop flag is already set, and keeps a spurious
    // wakeup from cutting the delay short.
    FPauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

std::string TAbakXparamsLoader::PageText(std::span<const uint8_t> answer)
{
    // The three header bytes must be there before the byte count at index 2 is read; a shorter
    // answer gives an empty text.
    if (answer.size() < 3)
        return {};
    // The announced byte count is capped by what really arrived: with a count of 200 in an answer
    // of 103 bytes, only 100 bytes are taken.
    std::vector<uint8_t> data(answer.begin() + 3, answer.begin() + 3 + std::min<size_t>(answer[2], answer.size() - 3));
    if (data.size() % 2)
        data.push_back(0);
    // Each register holds its two characters in reverse order, so the bytes "badc" become "abcd".
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        std::swap(data[i], data[i + 1]);
    // The search runs after the swap, since the position of the terminator depends on it. Without
    // a zero byte the whole page is text.
    const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), zero);
}

void TAbakXparamsLoader::Execute()
{
    std::string text;
    // FTP makes its own connection, so Connect is called only for the page path, which also serves
    // a TCP device that frames RTU.
    const bool read = FTcp && FEnableFTP && !FRTUOverIP ? ReadFileByFTP(text) : Connect() && ReadPagesByModbus(text);
    // A stop that arrives after the last byte still discards the text, and FSuccess stays false.
    if (read && !Terminated()) {
        try {
            // The base's own bytes are stored; only one that parses to a version is.
            const std::unique_ptr<TXParams> base = ParseXParams(text);
            const std::string file = XParamsFileName(base->Version());
            // Parsing comes before saving, so a text that throws there leaves no file behind; the
            // version it yields also names the file.
            SaveFileAtomically(file, text);
            RefreshXParamsVersions(true);
            {
                // The name is published before FSuccess, so a caller that sees success finds the
                // name in place.
                std::lock_guard guard(FPosLock);
                FStoredFile = file;
            }
            FSuccess = true;
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при расшифровки файла базы параметров из ИВК Абак+: ") + e.what());
        }
    }
    Disconnect();
    // Set last, after the connection is released: whoever sees Finished can read a final FSuccess.
    FFinished = true;
}

bool TAbakXparamsLoader::Connect()
{
    if (FSerial) {
        FComDriver = std::make_unique<TComPortDriver>();
        FComDriver->Settings().SetPortName(FPortSettings.PortName());
        FComDriver->Settings().Assign(&FPortSettings);
        // A driver that failed to open is dropped at once, so FComDriver is set after Connect only
        // when its port is open.
        if (!FComDriver->OpenPort()) {
            AddAppLog("Нет связи с устройством!");
            FComDriver.reset();
            return false;
        }
        return true;
    }
    if (!FTcp) { // a TCP server channel has no controller to call
        AddAppLog("Нет связи с устройством!");
        return false;
    }
    std::string error;
    const std::string address = ResolveHostAddress(FHost, FIPv6, error);
    auto socket = std::make_unique<TTcpSocket>();
    bool connected = false;
    if (!address.empty() && socket->Create(FIPv6)) {
        const TConnectStart start = socket->Connect(address, FPort);
        if (start == TConnectStart::Connected) {
            connected = true;
        } else if (start == TConnectStart::Pending) {
            int waitError = 0;
            const unsigned events = WaitHandle(socket->Handle(), false, true, nullptr,
                                               static_cast<int>(FTimeout + 1000), waitError);
            // A socket also turns writable when the connection attempt fails, so the pending error
            // decides whether it really succeeded.
            connected = (events & seWritable) && socket->PendingError() == 0;
        }
    }
    if (!connected) {
        AddAppLog("Нет связи с устройством!");
        return false;
    }
    // Ownership moves to the member only after success; on failure the local pointer destroys the
    // socket.
    FTCPClient = std::move(socket);
    return true;
}

void TAbakXparamsLoader::Disconnect()
{
    FComDriver.reset();
    if (FTCPClient)
        FTCPClient->Close();
    FTCPClient.reset();
}

bool TAbakXparamsLoader::ReadFileByFTP(std::string& text)
{
    TFtpTarget target;
    target.Host = FHost;
    target.Port = FFtpPort;
    target.User = FFtpUser;
    target.Password = FFtpPassword;
    target.ConnectTimeoutMs = static_cast<int>(FTimeout + 1000);
    target.TimeoutMs = static_cast<int>(FTimeout + 1000);
    std::string error;
    bool refused = false;
    // The stop flag is handed over by address, so it can be watched while the transfer runs.
    if (FtpDownload(target, kFtpFile, text, error, refused, &FTerminated))
        return true;
    // A refused connection and a failed read are logged with different texts; both end the
    // download.
    if (refused)
        AddAppLog("Не удалось установить связь по FTP - " + error);
    else
        AddAppLog("Ошибка чтения файла \"" + std::string(kFtpFile) + "\" из ИВК АБАК - " + error);
    return false;
}

bool TAbakXparamsLoader::ReadPagesByModbus(std::string& text)
{
    AddAppLog("Чтение XParams по Modbus");
    int pages = 0;
    for (int i = 0; !Terminated(); ++i) {
        uint8_t answer[kAnswerSize] = {};
        // Size 0 means that every try failed or that a stop came. Either one abandons the whole
        // base, because a text with a gap is of no use.
        const size_t size = Exchange(static_cast<uint16_t>(i), answer);
        if (size == 0)
            return false;
        if (i == 0) {
            // Page 0 carries the page number limit instead of text, high byte first: data bytes 01
            // 02 give 258. An answer under 5 bytes counts as 0.
            pages = size >= 5 ? answer[3] << 8 | answer[4] : 0;
            SetProgress(0, pages);
        } else {
            text += PageText(std::span<const uint8_t>(answer, size));
        }
        if (i > pages)
            return true;
        SetProgress(i + 1, pages);
    }
    // Reached only after a stop, so the partial text is not taken for a full one.
    return false;
}

size_t TAbakXparamsLoader::Exchange(uint16_t page, uint8_t* answer)
{
    // Unit id, function 20, two fixed bytes and the page number, high byte first: unit 1 and page
    // 258 give 01 14 00 01 01 02. The framing is added by the transport.
    std::vector<uint8_t> pdu = {FUnitId, 0x14, 0x00, 0x01, static_cast<uint8_t>(page >> 8),
                                static_cast<uint8_t>(page)};
    if (FSerial)
        return ExchangeRTU(pdu, answer);
    return ExchangeTCP(pdu, answer);
}

size_t TAbakXparamsLoader::ExchangeRTU(const std::vector<uint8_t>& pdu, uint8_t* answer)
{
    std::vector<uint8_t> request = pdu;
    // Room for the two CRC bytes, which cover the first pdu.size() bytes: a request of 6 bytes
    // goes out as 8.
    request.resize(pdu.size() + 2);
    AppendCRC16(request, pdu.size());
    bool silent = false;
    // The first send is not counted as a retry: a try count of 3 allows four sends.
    for (uint32_t attempt = 0; attempt <= FTryCount && !Terminated(); ++attempt) {
        uint8_t buffer[kAnswerSize] = {};
        const uint32_t got = FComDriver->SendReceive(request.data(), static_cast<uint32_t>(request.size()), buffer);
        // Tells only about the latest try, so a damaged last answer ends without the message about
        // a lost connection.
        silent = got == 0;
        if (got > 2 && got <= kAnswerSize && CheckCRC16(std::span<const uint8_t>(buffer, got))) {
            // The CRC is left off, so callers get the same layout as over TCP: unit id, function,
            // byte count, data.
            std::memcpy(answer, buffer, got - 2);
            return got - 2;
        }
        Pause(FTryDelay);
    }
    if (silent)
        AddAppLog("TModbusArchiveRTU.SendRecieve Обрыв связи с устройством");
    return 0;
}

uint16_t TAbakXparamsLoader::NextTransactionId()
{
    // Ids run from 1 to 0xFFFE and then start at 1 again, so 0 and 0xFFFF are never sent.
    FTCPID = FTCPID >= 0xFFFE ? 1 : static_cast<uint16_t>(FTCPID + 1);
    return FTCPID;
}

size_t TAbakXparamsLoader::ExchangeTCP(const std::vector<uint8_t>& pdu, uint8_t* answer)
{
    std::vector<uint8_t> frame;
    uint16_t id = 0;
    if (FRTUOverIP) {
        frame = pdu;
        frame.resize(pdu.size() + 2);
        AppendCRC16(frame, pdu.size());
    } else {
        id = NextTransactionId();
        // The id goes low byte first. The answer is compared in the same byte order below, so the
        // two places must change together. The last header byte is the length, 6 for a page
        // request.
        frame = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0, static_cast<uint8_t>(pdu.size())};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
    }
    // The frame and its id are built once for all tries, so a late answer to an earlier send still
    // matches.
    for (uint32_t attempt = 0; attempt <= FTryCount; ++attempt) {
        if (Terminated())
            return 0;
        std::vector<uint8_t> buffer;
        const uint64_t sent = TickCount64();
        size_t written = 0;
        while (written < frame.size()) {
            size_t part = 0;
            const TSocketIo io = FTCPClient->Send(frame.data() + written, frame.size() - written, part);
            if (io == TSocketIo::Closed || io == TSocketIo::Failed) {
                AddAppLog("Обрыв связи с устройством");
                return 0;
            }
            // A send may take only part of the frame; the rest follows once the socket is writable
            // again.
            written += part;
            if (io == TSocketIo::WouldBlock) {
                int error = 0;
                WaitHandle(FTCPClient->Handle(), false, true, nullptr, static_cast<int>(FInterval), error);
            }
        }
        bool ended = false;
        bool failed = false;
        // The time limit counts from before the send. An answer still arriving when it runs out is
        // dropped, because only silence sets ended.
        while (!ended && !failed && TickCount64() - sent < FTimeout) {
            if (Terminated())
                return 0;
            int error = 0;
            const unsigned events =
                WaitHandle(FTCPClient->Handle(), true, false, nullptr, static_cast<int>(FInterval), error);
            size_t got = 0;
            uint8_t chunk[512];
            TSocketIo io = TSocketIo::WouldBlock;
            if (events & (seReadable | seHangup | seError))
                io = FTCPClient->Receive(chunk, sizeof chunk, got);
            if (io == TSocketIo::Done && got > 0) {
                buffer.insert(buffer.end(), chunk, chunk + got);
                AddAppLog("self.FTCPClient.IOHandler.ReadBytes: " + std::to_string(got));
                failed = buffer.size() > kTcpBufferSize; // more than any answer can be
            } else if (io == TSocketIo::Closed || io == TSocketIo::Failed) {
                failed = true;
            } else if (!buffer.empty()) {
                ended = true; // the line fell silent after the answer
            }
        }
        if (ended) {
            if (FRTUOverIP) {
                if (buffer.size() > 2 && buffer.size() - 2 <= kAnswerSize && CheckCRC16(buffer)) {
                    std::memcpy(answer, buffer.data(), buffer.size() - 2);
                    return buffer.size() - 2;
                }
            } else if (buffer.size() >= 6 && buffer[0] == static_cast<uint8_t>(id) &&
                       buffer[1] == static_cast<uint8_t>(id >> 8)) {
                const size_t length = static_cast<size_t>(buffer[4] << 8 | buffer[5]);
                // A Modbus PDU with its unit id is at most 254 bytes.
                if (length >= 2 && length <= 254 && length <= kAnswerSize && buffer.size() >= 6 + length) {
                    std::memcpy(answer, buffer.data() + 6, length);
                    return length;
                }
            }
        }
        Pause(FTryDelay);
    }
    return 0;
}

} // namespace quarn
