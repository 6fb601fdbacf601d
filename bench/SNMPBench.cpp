// SNMP polling against one local snmpd: (a) a plain net-snmp loop of
// GetRequests of 10 OIDs, (b) the engine polling 20 SNMP devices of 10 tags
// each with period 0 over one SNMP channel. Requests per second and CPU
// per request of each; the engine should spend at most twice the CPU per
// request of the plain loop. Both count the CPU of this process only (the
// agent is another), and run in alternating rounds so that a machine busy
// with other work weighs on both alike; the figures are the medians.
// QUARN_BENCH_DETAIL prints every round.
#include "bench/BenchReport.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "engine/Configuration.h"
#include "engine/ProcessDevicesThread.h"
#include "engine/channels/SNMPChannel.h"
#include "foundation/AppLog.h"
#include "tests/support/SnmpAgent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn;
using test::TSnmpAgent;

constexpr double kSeconds = 1.5; // one round of one side
constexpr int kRounds = 5;
constexpr int kOIDs = 10;

struct TRound {
    double ReqPerS = 0;
    double CpuUsPerReq = 0;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void ReportMedians(const std::string& prefix, const std::vector<TRound>& rounds)
{
    std::vector<double> rates, cpus;
    for (const TRound& round : rounds) {
        rates.push_back(round.ReqPerS);
        cpus.push_back(round.CpuUsPerReq);
    }
    bench::Report(prefix + "_req_per_s", Median(rates), "req/s");
    bench::Report(prefix + "_cpu_us_per_req", Median(cpus), "us");
}

// sysDescr, sysObjectID, sysUpTime, sysContact, sysName, sysLocation,
// sysServices, and the agent's writable INTEGER, Counter32 and Gauge32.
std::string OIDOf(int index)
{
    static const char* const kOIDList[kOIDs] = {
        "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.4.0",
        "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.7.0", TSnmpAgent::kIntegerOID,
        TSnmpAgent::kCounterOID, TSnmpAgent::kGaugeOID};
    return kOIDList[index % kOIDs];
}

// The plain loop: one net-snmp session, one GetRequest of the 10 OIDs at a time.
class TRawLoop {
public:
    explicit TRawLoop(uint16_t port)
    {
        init_snmp("quarn-bench");
        netsnmp_session settings;
        snmp_sess_init(&settings);
        const std::string peer = "udp:127.0.0.1:" + std::to_string(port);
        settings.peername = const_cast<char*>(peer.c_str());
        settings.version = SNMP_VERSION_2c;
        settings.community = reinterpret_cast<u_char*>(const_cast<char*>(TSnmpAgent::kReadCommunity));
        settings.community_len = std::strlen(TSnmpAgent::kReadCommunity);
        settings.timeout = 1000000;
        settings.retries = 0;
        FSession = snmp_open(&settings);
        if (!FSession)
            std::fprintf(stderr, "snmp_open failed\n");
        for (int i = 0; i < kOIDs; ++i) {
            oid name[MAX_OID_LEN];
            size_t length = MAX_OID_LEN;
            read_objid(OIDOf(i).c_str(), name, &length);
            FNames.emplace_back(name, name + length);
        }
    }
    ~TRawLoop()
    {
        if (FSession)
            snmp_close(FSession);
    }

    TRound Round()
    {
        long requests = 0;
        const double cpu0 = bench::ProcessCpuSeconds();
        const double wall0 = bench::WallSeconds();
        while (FSession && bench::WallSeconds() - wall0 < kSeconds) {
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
            for (const auto& name : FNames)
                snmp_add_null_var(pdu, name.data(), name.size());
            netsnmp_pdu* response = nullptr;
            if (snmp_synch_response(FSession, pdu, &response) == STAT_SUCCESS)
                ++requests;
            if (response)
                snmp_free_pdu(response);
        }
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = bench::WallSeconds() - wall0;
        return {requests / wall, requests ? cpu * 1e6 / requests : 0};
    }

private:
    netsnmp_session* FSession = nullptr;
    std::vector<std::vector<oid>> FNames;
};

// The engine: 20 devices of the same 10 OIDs with period 0 on one channel,
// polled by the engine's own thread during each round.
class TEngineLoop {
public:
    explicit TEngineLoop(uint16_t port)
    {
        auto* channel = new TSNMPChannel;
        channel->SetName("SNMP");
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        channel->SetVersion(SNMP_V2C);
        channel->SetReadCommunity(TSnmpAgent::kReadCommunity);
        channel->SetTimeout(1000);
        FConfig.Channels().Add(channel);
        for (int d = 0; d < 20; ++d) {
            std::unique_ptr<TSNMPDevice> device = MakeDevice<TSNMPDevice>();
            device->SetName("Agent" + std::to_string(d));
            device->SetChannel(TDevice::kMainChannel, channel);
            auto* group = new TGroup;
            group->SetName("G");
            device->Groups().Add(group);
            for (int t = 0; t < kOIDs; ++t) {
                auto* tag = new TSNMPTag;
                tag->SetName("T" + std::to_string(t));
                tag->SetOID(OIDOf(t));
                tag->SetASNType(ASN1_OCTSTR);
                tag->SetPeriod(0, 0);
                tag->SetPeriod(1, 0);
                tag->SetGroup(group);
                device->AddTag(tag);
            }
            FConfig.Devices().Add(device.release());
        }
        FConfig.UpdateTagsNames();
        FConfig.UpdateGlobalTagsList();
        FConfig.StartChannels();
        FConfig.StartDevices(false);
    }
    ~TEngineLoop()
    {
        FConfig.StopDevices();
        FConfig.StopChannels();
    }

    TRound Round()
    {
        TProcessDevicesThread thread(FConfig.Devices());
        thread.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settle
        const uint64_t sent0 = Sent();
        const double cpu0 = bench::ProcessCpuSeconds();
        const double wall0 = bench::WallSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = bench::WallSeconds() - wall0;
        const uint64_t requests = Sent() - sent0;
        thread.Stop();
        return {requests / wall, requests ? cpu * 1e6 / requests : 0};
    }

private:
    uint64_t Sent()
    {
        uint64_t total = 0;
        for (int i = 0; i < FConfig.Devices().Count(); ++i) {
            const TTagsList& system = FConfig.Devices().GetDevice(i)->SystemTags();
            for (int t = 0; t < system.Count(); ++t)
                if (system.GetItem(t)->Name() == "SentPackets")
                    total += system.GetItem(t)->Value().AsUInt64();
        }
        return total;
    }

    TConfiguration FConfig;
};

} // namespace

int main()
{
    TSnmpAgent agent;
    TRawLoop raw(agent.Port());
    TEngineLoop engine(agent.Port());
    std::vector<TRound> rawRounds, engineRounds;
    const bool detail = std::getenv("QUARN_BENCH_DETAIL") != nullptr;
    for (int round = 0; round < kRounds; ++round) {
        rawRounds.push_back(raw.Round());
        engineRounds.push_back(engine.Round());
        if (detail)
            std::fprintf(stderr, "round %d: raw %.0f req/s %.1f us, engine %.0f req/s %.1f us\n", round,
                         rawRounds.back().ReqPerS, rawRounds.back().CpuUsPerReq, engineRounds.back().ReqPerS,
                         engineRounds.back().CpuUsPerReq);
    }
    ReportMedians("snmp.raw", rawRounds);
    ReportMedians("snmp.engine", engineRounds);
    return 0;
}
