// SNMP polling against one local snmpd: (a) a plain net-snmp loop of
// GetRequests of 10 OIDs, (b) the engine polling 20 SNMP devices of 10 tags
// each with period 0 over one SNMP channel. Requests per second and CPU
// per request of each; the engine should spend at most twice the CPU per
// request of the plain loop.
#include "bench/BenchReport.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "engine/Configuration.h"
#include "engine/ProcessDevicesThread.h"
#include "engine/channels/SNMPChannel.h"
#include "foundation/AppLog.h"
#include "tests/support/SnmpAgent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace quarn;
using test::TSnmpAgent;

constexpr double kSeconds = 3.0;
constexpr int kOIDs = 10;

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

void RawLoop(uint16_t port)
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
    netsnmp_session* session = snmp_open(&settings);
    if (!session) {
        std::fprintf(stderr, "snmp_open failed\n");
        return;
    }
    std::vector<std::vector<oid>> names;
    for (int i = 0; i < kOIDs; ++i) {
        oid name[MAX_OID_LEN];
        size_t length = MAX_OID_LEN;
        read_objid(OIDOf(i).c_str(), name, &length);
        names.emplace_back(name, name + length);
    }
    long requests = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    const double wall0 = bench::WallSeconds();
    while (bench::WallSeconds() - wall0 < kSeconds) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& name : names)
            snmp_add_null_var(pdu, name.data(), name.size());
        netsnmp_pdu* response = nullptr;
        if (snmp_synch_response(session, pdu, &response) == STAT_SUCCESS)
            ++requests;
        if (response)
            snmp_free_pdu(response);
    }
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    const double wall = bench::WallSeconds() - wall0;
    snmp_close(session);
    bench::Report("snmp.raw_req_per_s", requests / wall, "req/s");
    bench::Report("snmp.raw_cpu_us_per_req", requests ? cpu * 1e6 / requests : 0, "us");
}

void EngineLoop(uint16_t port)
{
    TConfiguration config;
    auto* channel = new TSNMPChannel;
    channel->SetName("SNMP");
    channel->SetHost("127.0.0.1");
    channel->SetPort(port);
    channel->SetVersion(SNMP_V2C);
    channel->SetReadCommunity(TSnmpAgent::kReadCommunity);
    channel->SetTimeout(1000);
    config.Channels().Add(channel);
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
        config.Devices().Add(device.release());
    }
    config.UpdateTagsNames();
    config.UpdateGlobalTagsList();
    config.StartChannels();
    config.StartDevices(false);
    const auto sent = [&] {
        uint64_t total = 0;
        for (int i = 0; i < config.Devices().Count(); ++i) {
            const TTagsList& system = config.Devices().GetDevice(i)->SystemTags();
            for (int t = 0; t < system.Count(); ++t)
                if (system.GetItem(t)->Name() == "SentPackets")
                    total += system.GetItem(t)->Value().AsUInt64();
        }
        return total;
    };
    {
        TProcessDevicesThread thread(config.Devices());
        thread.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settle
        const uint64_t sent0 = sent();
        const double cpu0 = bench::ProcessCpuSeconds();
        const double wall0 = bench::WallSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = bench::WallSeconds() - wall0;
        const uint64_t requests = sent() - sent0;
        thread.Stop();
        bench::Report("snmp.engine_req_per_s", requests / wall, "req/s");
        bench::Report("snmp.engine_cpu_us_per_req", requests ? cpu * 1e6 / requests : 0, "us");
    }
    config.StopDevices();
    config.StopChannels();
}

} // namespace

int main()
{
    TSnmpAgent agent;
    RawLoop(agent.Port());
    EngineLoop(agent.Port());
    return 0;
}
