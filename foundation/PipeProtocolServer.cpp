/*
 * Greets each new connection and keeps the list of pipes accepted as clients, with FLock held
 * around every change to it. Connect and disconnect events of the pipe server drive the list.
 */
#include "foundation/PipeProtocolServer.h"

#include "foundation/PipeFrames.h"

#include <algorithm>

namespace quarn {

TPipeProtocolServer::TPipeProtocolServer(TMainThreadQueue& queue, const std::string& pipeName)
    : FPipeServer(std::make_unique<TPipeServer>(queue))
{
    FPipeServer->SetPipeName(pipeName);
    FPipeServer->OnPipeConnect = [this](TPipeServer&, TPipeId pipe) { OnPipeConnect(pipe); };
    FPipeServer->OnPipeDisconnect = [this](TPipeServer&, TPipeId pipe) { OnPipeDisconnect(pipe); };
}

TPipeProtocolServer::~TPipeProtocolServer() { Shutdown(); }

void TPipeProtocolServer::Init() { FPipeServer->SetActive(true); }

void TPipeProtocolServer::Shutdown()
{
    // Comes before the lock is taken: deactivation can serve disconnect events, whose handler
    // takes the same lock.
    FPipeServer->SetActive(false);
    auto lock = Lock();
    FPipesClients.clear();
}

bool TPipeProtocolServer::SendData(TPipeId pipe, const std::vector<uint8_t>& frame)
{
    // An empty frame is how the builders report one too large, so it counts as not sent.
    return !frame.empty() && FPipeServer->Write(pipe, frame.data(), frame.size());
}

bool TPipeProtocolServer::SendHello(TPipeId pipe) { return SendData(pipe, PrepareHelloMessage()); }

bool TPipeProtocolServer::OnClientConnected(TPipeId) { return false; }

void TPipeProtocolServer::OnPipeConnect(TPipeId pipe)
{
    auto lock = Lock();
    // The greeting is queued first, so whatever OnClientConnected sends follows it. A pipe it
    // turns down stays connected but unlisted.
    if (SendHello(pipe) && OnClientConnected(pipe))
        FPipesClients.push_back(pipe);
}

void TPipeProtocolServer::OnPipeDisconnect(TPipeId pipe)
{
    auto lock = Lock();
    const auto it = std::find(FPipesClients.begin(), FPipesClients.end(), pipe);
    if (it != FPipesClients.end())
        FPipesClients.erase(it);
}

} // namespace quarn
