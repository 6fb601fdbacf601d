/*
 * Runs the item server, its class factory and the unit that owns them inside the test process.
 * Clients are created either straight from the factory or by class id, which works only while the
 * unit offers its class object. The tests follow the connected-client count and the log through
 * connection, naming, group creation and disconnection. They also cover exceptions from posted
 * tasks, the COM security set-up that succeeds once per process, and the unit's global
 * registration, which ends with the unit.
 */
#include "OpcServerFixture.h"

#include "opc/BaseOpcServer.h"
#include "opc/OpcServerUnit.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Security.h"
#include "tests/support/AppLogCapture.h"

namespace quarn::test {

namespace {

TComPtr<IOPCServer> Activate(IClassFactory& factory)
{
    TComPtr<IOPCServer> server;
    // A fatal assertion needs a void function, so this only records a failure and the caller may
    // then get an empty pointer.
    EXPECT_EQ(factory.CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
    return server;
}

} // namespace

TEST(BaseOpcServer, ClientsAndGroupsAreLoggedAndCountedOncePerClient)
{
    TAppLogCapture log;
    TMainThreadQueue queue;
    TBaseOpcServer itemServer(queue);
    EXPECT_EQ(itemServer.Options(), 0x11u);
    TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), itemServer);

    TComPtr<IOPCServer> named = Activate(*factory);
    TComPtr<IOPCServer> unnamed = Activate(*factory);
    EXPECT_EQ(ConnectedClientsCount(), 2);
    // Line breaks and ";" stay inside one log line.
    EXPECT_EQ(named.As<IOPCCommon>()->SetClientName(W("Клиент;1\nвторая").c_str()), S_OK);
    IUnknown* group = nullptr;
    OPCHANDLE handle = 0;
    uint32_t revised = 0;
    ASSERT_EQ(named->AddGroup(W("Насосы").c_str(), true, 500, 1, nullptr, nullptr, 0, &handle, &revised,
                              IUnknown::IID, &group),
              S_OK);
    // Releasing this reference does not remove the group: its removal is logged only after the
    // client itself has disconnected.
    group->Release();
    named.Reset();
    EXPECT_EQ(ConnectedClientsCount(), 1);

    // A forced disconnection and the end that follows it count once.
    itemServer.ClientInfo(0)->ForceDisconnect();
    // The named client is gone, so the unnamed one has moved to index 0 and is the one
    // disconnected here.
    EXPECT_EQ(ConnectedClientsCount(), 0);
    unnamed.Reset();
    EXPECT_EQ(ConnectedClientsCount(), 0);

    // The line break in the name is written as a backslash and "n", while ";" stays as it is. The
    // connection lines carry no name because it is set only afterwards.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Подключение OPC клиента",
                               "Подключение OPC клиента",
                               "Имя OPC клиента: Клиент;1\\nвторая",
                               "Добавление OPC группы: Насосы",
                               "Отключение OPC клиента: Клиент;1\\nвторая",
                               "Удаление OPC группы: Насосы",
                               "Отключение OPC клиента",
                           }));
}

TEST(BaseOpcServer, ExceptionsOfHooksAndTasksAreLogged)
{
    TAppLogCapture log;
    TMainThreadQueue queue;
    TBaseOpcServer itemServer(queue);
    itemServer.PostTask([] { throw std::runtime_error("задача не выполнена"); });
    // The posted task runs here, on the calling thread. Its exception has to end up in the log and
    // not leave this call, or the test would fail.
    queue.ProcessPending();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"задача не выполнена"});
}

TEST(OpcServerUnit, AFailedSecuritySetUpGivesItsReason)
{
    const TGUID appId = QuarnServerIdentity().ClassId;
    // The result is ignored on purpose: it is a success or the "already set" error, depending on
    // which tests ran before in this process.
    InitComSecurity(appId); // this process may have set it already
    EXPECT_EQ(ProcessSecurityAppId(), appId);
    EXPECT_EQ(InitComSecurity(appId), "Ошибка настройки безопасности COM: 0x80010119"); // once per process
    EXPECT_EQ(InitComSecurity(TGUID{}), "Ошибка настройки безопасности COM: One or more arguments are invalid.");
    TMainThreadQueue queue;
    // The unit sets up security in its constructor. A failure there does not throw but is kept as
    // text for the caller to show.
    EXPECT_EQ(TOpcServerUnit(queue).SecurityProblem(), "Ошибка настройки безопасности COM: 0x80010119");
}

TEST(OpcServerUnit, TheClassObjectIsOfferedOnceAndWithdrawn)
{
    TMainThreadQueue queue;
    // Kept outside the block so that the lookup can be repeated after the unit has ended.
    std::string progId;
    {
        TOpcServerUnit unit(queue);
        EXPECT_EQ(FindOpcServerUnit(), &unit);
        EXPECT_EQ(&GetItemServer(), &unit.ItemServer());
        EXPECT_EQ(unit.ItemServer().VendorInfo(), "Quarn Quarn DA/HDA Server");
        const TOpcServerIdentity& server = unit.Factory().Server();
        progId = ProgID(server);
        TComPtr<IOPCServer> client;
        EXPECT_EQ(CreateInstance(server.ClassId, client), REGDB_E_CLASSNOTREG); // not offered yet

        unit.OfferClassObject();
        // Offering twice must register only once, since the single withdrawal below has to be
        // enough to make the class unknown again.
        unit.OfferClassObject();
        EXPECT_TRUE(unit.ClassObjectOffered());
        TCLSID classId;
        ASSERT_EQ(CLSIDFromProgID(progId, &classId), S_OK);
        EXPECT_EQ(CreateInstance(classId, client), S_OK);
        client.Reset();

        unit.WithdrawClassObject();
        EXPECT_EQ(CreateInstance(server.ClassId, client), REGDB_E_CLASSNOTREG);
        unit.OfferClassObject(); // the unit's end withdraws it too
    }
    TCLSID classId;
    EXPECT_EQ(CLSIDFromProgID(progId, &classId), CO_E_CLASSSTRING);
    EXPECT_EQ(FindOpcServerUnit(), nullptr);
}

} // namespace quarn::test
