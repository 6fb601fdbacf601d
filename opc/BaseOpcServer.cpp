#include "opc/BaseOpcServer.h"

#include "foundation/AppLog.h"
#include "opc/ClientInfo.h"
#include "opc/GroupImpl.h"

namespace quarn {

namespace {

std::atomic<int32_t> GClientCount{0};

// ": name" when the client gave one.
std::string NameSuffix(const TClientInfo& client)
{
    const std::string name = client.ClientName();
    return name.empty() ? std::string() : ": " + name;
}

} // namespace

int32_t ConnectedClientsCount() { return GClientCount.load(); }

TBaseOpcServer::TBaseOpcServer(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}

void TBaseOpcServer::HandleException(const std::exception& e) { AddAppLog(e.what()); }

void TBaseOpcServer::ClientConnected(TClientInfo& client)
{
    AddAppLog("Подключение OPC клиента" + NameSuffix(client));
    ++GClientCount;
}

void TBaseOpcServer::ClientDisconnected(TClientInfo& client)
{
    AddAppLog("Отключение OPC клиента" + NameSuffix(client));
    int32_t count = GClientCount.load();
    while (count > 0 && !GClientCount.compare_exchange_weak(count, count - 1)) {
    }
}

void TBaseOpcServer::ClientSetName(TClientInfo& client) { AddAppLog("Имя OPC клиента: " + client.ClientName()); }

void TBaseOpcServer::GroupAdded(TGroupImpl& group) { AddAppLog("Добавление OPC группы: " + group.Name()); }

void TBaseOpcServer::GroupRemoved(TGroupImpl& group) { AddAppLog("Удаление OPC группы: " + group.Name()); }

} // namespace quarn
