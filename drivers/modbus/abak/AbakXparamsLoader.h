#pragma once
// Downloads the parameter base of a connected Abak+ controller over the
// device's main channel, with a connection of its own: as numbered pages
// (function 20) over its own serial port or TCP connection, or as a file
// from the controller's FTP server. Stores it as a new base version. Runs on
// a thread of its own; Stop may come at any time.
#include "engine/channels/ComPortSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

class TAbakDevice;
class TChannel;
class TComPortDriver;
class TTcpSocket;

class TAbakXparamsLoader {
public:
    static constexpr size_t kAnswerSize = 256;    // an answer PDU
    static constexpr size_t kTcpBufferSize = 3000; // a TCP answer with its framing

    TAbakXparamsLoader();
    ~TAbakXparamsLoader();
    TAbakXparamsLoader(const TAbakXparamsLoader&) = delete;
    TAbakXparamsLoader& operator=(const TAbakXparamsLoader&) = delete;

    // The settings are copied at Start.
    void SetChannel(const TChannel* channel) { FChannel = channel; }
    void SetDevice(const TAbakDevice* device) { FDevice = device; }
    // A TCP client channel fetches the file by FTP (unless the device
    // frames RTU over TCP) when this is set.
    void SetEnableFTP(bool value) { FEnableFTP = value; }
    static constexpr uint16_t kFtpPort = 5001;
    void SetFtpPort(uint16_t port) { FFtpPort = port; }
    static constexpr const char* kFtpFile = "A:\\ASSEMBLY\\xparams.XML";
    void Start();
    // Ends the download at once and waits for the thread.
    void Stop();

    int Position() const;
    int MaxPosition() const;
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    bool Success() const { return FSuccess.load(std::memory_order_acquire); }
    // The file the base was stored in (after Success).
    std::string StoredFile() const;

    // The text of a page answer PDU (address, function, byte count, data):
    // byte pairs swapped, up to the first zero byte.
    static std::string PageText(std::span<const uint8_t> answer);

private:
    void Execute();
    bool Connect();
    void Disconnect();
    bool ReadPagesByModbus(std::string& text);
    bool ReadFileByFTP(std::string& text);
    size_t Exchange(uint16_t page, uint8_t* answer);
    size_t ExchangeRTU(const std::vector<uint8_t>& request, uint8_t* answer);
    size_t ExchangeTCP(const std::vector<uint8_t>& pdu, uint8_t* answer);
    uint16_t NextTransactionId();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    void Pause(uint32_t ms);
    void SetProgress(int position, int maxPosition);

    const TChannel* FChannel = nullptr;
    const TAbakDevice* FDevice = nullptr;
    // Copied at Start.
    bool FSerial = false;
    bool FTcp = false;
    TComPortSettings FPortSettings;
    std::string FHost;
    uint16_t FPort = 0;
    bool FIPv6 = false;
    uint32_t FTimeout = 1000;
    uint32_t FInterval = 1;
    uint8_t FUnitId = 1;
    uint32_t FTryCount = 3;
    uint32_t FTryDelay = 1000;
    bool FRTUOverIP = false;
    bool FEnableFTP = false;
    std::string FFtpUser;
    std::string FFtpPassword;
    uint16_t FFtpPort = kFtpPort;

    std::unique_ptr<TComPortDriver> FComDriver;
    std::unique_ptr<TTcpSocket> FTCPClient;
    uint16_t FTCPID = 0;
    mutable std::mutex FPosLock;
    int FPosition = 0;
    int FMaxPosition = 0;
    std::string FStoredFile;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FSuccess{false};
    std::mutex FPauseLock;
    std::condition_variable FPauseWake;
    std::thread FThread;
};

} // namespace quarn
