/*
 * Sends one SNMP request over UDP through net-snmp and waits for a reply, a report, a timeout, an
 * abort or a socket error. SetTarget resolves the agent; SendRequest then clears the last outcome,
 * runs Exchange and closes the session when its state must not carry over. Exchange reuses or
 * builds the session, codes and sends the PDU, then alternates between poll without gLibraryLock
 * and library calls under it. During such calls gCurrent tells the transport hooks which session
 * they serve, and Callback stores the outcome in that session, which ends the wait.
 */
#include "platform/SNMPSend.h"

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/Network.h"
#include "platform/SystemError.h"

// net-snmp's headers must come in this order.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace quarn {

// One net-snmp session on a transport of its own, made for one set of
// security settings; the transport's send and receive pass through hooks
// that keep the datagrams.
struct TSNMPSend::TSession {
    // The Note methods write through this pointer: datagrams, pacing times and socket errors land
    // in the owner, where they outlast the session.
    TSNMPSend* Owner = nullptr;
    void* Handle = nullptr; // snmp_sess_* handle
    // A copy of the transport's descriptor for the hooks and poll. The transport owns it, so
    // nothing here closes it separately.
    int Socket = -1;
    // What the session was made for.
    int Version = SNMP_V1;
    TV3Flags Flags = NoAuthNoPriv;
    TV3Auth Auth = AuthMD5;
    TV3Priv Priv = PrivDES;
    std::string User;
    std::string Password;
    // The request being waited for.
    bool Waiting = false;
    // The id that snmp_sess_async_send returned; Callback compares it to tell this request's
    // answer from another's.
    int RequestId = 0;
    TResult Result = srNoReply;
    // Points at the record of the caller of the exchange now running, so it may be written only
    // while Waiting is true.
    TSNMPRec* Reply = nullptr;
    std::string ReportOID;

    void NoteSent(const void* bytes, int size);
    void NoteReceived(const void* bytes, int count, int error);
    void NoteSocketError(int error);

    // For versions 1 and 2c the version alone decides, because the community is put into each PDU.
    // Version 3 keys and user are fixed when the session is made, so a change in any of them needs
    // a new session.
    bool SameSettings(const TSNMPRec& query) const
    {
        if (query.Version != Version)
            return false;
        return Version != SNMP_V3 || (query.Flags == Flags && query.AuthMode == Auth && query.PrivMode == Priv &&
                                      query.UserName == User && query.Password == Password);
    }
};

namespace {

// net-snmp keeps process-wide state (its users, engine times, request ids)
// without locks of its own: every call into it is made under this lock.
// Waiting for the network happens outside it.
std::mutex gLibraryLock;
// The session whose library call runs on this thread, for the transport hooks.
thread_local TSNMPSend::TSession* gCurrent = nullptr;

// Sets the session for one scope of library calls. The destructor stores null rather than an
// earlier value, so these scopes must not be nested.
struct TCurrentSession {
    explicit TCurrentSession(TSNMPSend::TSession* session) { gCurrent = session; }
    ~TCurrentSession() { gCurrent = nullptr; }
};

void InitLibrary()
{
    // A plain flag is enough, because Exchange calls this with gLibraryLock held.
    static bool done = false;
    if (done)
        return;
    done = true;
    // No configuration files, no MIB files, no persistent state, no logging
    // to standard error, no signals for its alarms: the library only codes
    // messages and keeps the version 3 users of our sessions.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "quarn");
    // These options are set ahead of the start calls further down, since read_premib_configs and
    // read_configs look at them to decide whether files are read.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    // The parts of the library's start that clients need; its full start
    // would also load MIB files and change the process locale.
    {
        netsnmp_session unused;
        // The session is thrown away; the call is made for the library's basic setup, which
        // snmp_sess_init triggers.
        snmp_sess_init(&unused);
    }
    netsnmp_container_init_list();
    init_callbacks();
    init_snmp_transport();
    init_snmpv3("quarn");
    init_snmp_enum("quarn");
    read_premib_configs();
    read_configs();
}

std::string DottedOID(const oid* name, size_t length)
{
    // A dot and up to 20 digits per sub-identifier; no allocation per part.
    constexpr size_t kPartSize = 21;
    char buffer[MAX_OID_LEN * kPartSize];
    char* out = buffer;
    // Parts beyond MAX_OID_LEN are dropped, which keeps the text within the buffer: each part
    // takes at most one dot and the 20 digits of a 64-bit number. The parts 1, 3 and 6 give
    // "1.3.6", and a length of 0 gives an empty string.
    for (size_t i = 0; i < std::min<size_t>(length, MAX_OID_LEN); ++i) {
        if (i)
            *out++ = '.';
        out = std::to_chars(out, out + kPartSize - 1, static_cast<unsigned long>(name[i])).ptr;
    }
    return std::string(buffer, out);
}

// The sub-identifiers of an OID read from the network or typed in.
struct TParsedOID {
    oid Parts[MAX_OID_LEN];
    size_t Length = 0;
};

// "1.3.6.1.2.1.1.5.0" (a leading dot allowed); false for anything else.
bool ParseOID(const std::string& text, TParsedOID& result)
{
    result.Length = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && *p == '.')
        ++p;
    while (p != end) {
        uint32_t part = 0;
        const auto [next, error] = std::from_chars(p, end, part);
        // from_chars refuses an empty part, a sign and a number above 4294967295. In "1..3" the
        // second part starts at a dot and fails here. The length is checked before the store
        // below, so Parts cannot overflow.
        if (error != std::errc() || next == p || result.Length == MAX_OID_LEN)
            return false;
        result.Parts[result.Length++] = part;
        p = next;
        if (p != end) {
            // After a number only a dot with something behind it may follow: "1.3x" and "1.3."
            // both end here.
            if (*p != '.' || p + 1 == end)
                return false;
            ++p;
        }
    }
    // Two parts are the least that can be coded, because BER joins the first two sub-identifiers
    // into one number. This also turns away an empty text and a lone dot.
    return result.Length >= 2;
}

// Decimal text of a whole number in the type's range; 0 for anything else.
template <class TNumber>
TNumber ParseNumber(const std::string& text)
{
    TNumber value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a", " 5", an empty text and a number out of range all
    // give 0, and so does "-5" for an unsigned type.
    return error == std::errc() && next == text.data() + text.size() ? value : 0;
}

// Adds one binding to the PDU; false with Error for a value that cannot be coded.
bool AddBinding(netsnmp_pdu* pdu, const TSNMPMib& mib, std::string& error)
{
    TParsedOID parsed;
    // On false nothing has been added for this binding, but the PDU stays with the caller, who has
    // to free it.
    if (!ParseOID(mib.OID, parsed)) {
        error = "invalid OID \"" + mib.OID + "\"";
        return false;
    }
    const oid* name = parsed.Parts;
    const size_t nameLength = parsed.Length;
    netsnmp_variable_list* added = nullptr;
    switch (mib.ValueType) {
    case ASN1_NULL:
        added = snmp_add_null_var(pdu, name, nameLength);
        break;
    case ASN1_INT: {
        // The text is parsed in 32 bits and then widened to long, the type in which net-snmp takes
        // integers. "3000000000" does not fit int32_t and becomes 0.
        const long value = ParseNumber<int32_t>(mib.Value);
        added = snmp_pdu_add_variable(pdu, name, nameLength, ASN_INTEGER, &value, sizeof(value));
        break;
    }
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS: {
        // Parsed without a sign, so "3000000000" keeps its value here, unlike in the INTEGER case.
        const long value = ParseNumber<uint32_t>(mib.Value);
        added = snmp_pdu_add_variable(pdu, name, nameLength, static_cast<u_char>(mib.ValueType), &value,
                                      sizeof(value));
        break;
    }
    case ASN1_COUNTER64: {
        const uint64_t number = ParseNumber<uint64_t>(mib.Value);
        counter64 value{};
        // The library takes the number in two halves of 32 bits: 4294967298 is split into high 1
        // and low 2.
        value.high = number >> 32;
        value.low = number & 0xFFFFFFFFu;
        added = snmp_pdu_add_variable(pdu, name, nameLength, ASN_COUNTER64, &value, sizeof(value));
        break;
    }
    case ASN1_OBJID: {
        TParsedOID value;
        if (!ParseOID(mib.Value, value)) {
            error = "invalid OBJECT IDENTIFIER value of " + mib.OID;
            return false;
        }
        // The length is given in bytes, not in sub-identifiers; DecodeBinding divides by the same
        // size on the way back.
        added = snmp_pdu_add_variable(pdu, name, nameLength, ASN_OBJECT_ID, value.Parts, value.Length * sizeof(oid));
        break;
    }
    case ASN1_IPADDR: {
        // inet_pton leaves the four bytes in network order, which is the order they have in the
        // message.
        in_addr value{};
        if (inet_pton(AF_INET, mib.Value.c_str(), &value) != 1) {
            error = "invalid IpAddress value of " + mib.OID;
            return false;
        }
        added = snmp_pdu_add_variable(pdu, name, nameLength, ASN_IPADDRESS, &value, sizeof(value));
        break;
    }
    default:
        // The type must fit the single byte it is cast to below; without the check 0x104 would be
        // sent as 0x04, an octet string.
        if (mib.ValueType < 0 || mib.ValueType > 0xFF) {
            error = "invalid value type of " + mib.OID;
            return false;
        }
        added = snmp_pdu_add_variable(pdu, name, nameLength, static_cast<u_char>(mib.ValueType),
                                      mib.Value.data(), mib.Value.size());
        break;
    }
    if (!added)
        error = "the value of " + mib.OID + " cannot be coded";
    return added != nullptr;
}

// Turns one received binding into text, the reverse of AddBinding. The type is stored even when
// the value is missing or has an unexpected length; Value then stays empty.
TSNMPMib DecodeBinding(const netsnmp_variable_list& variable)
{
    TSNMPMib mib;
    mib.OID = DottedOID(variable.name, variable.name_length);
    mib.ValueType = variable.type;
    switch (variable.type) {
    case ASN_INTEGER:
        if (variable.val.integer)
            mib.Value = std::to_string(static_cast<int32_t>(*variable.val.integer));
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        // The library holds these in a long; the cast to uint32_t keeps values above 2147483647
        // positive.
        if (variable.val.integer)
            mib.Value = std::to_string(static_cast<uint32_t>(*variable.val.integer));
        break;
    case ASN_COUNTER64:
        // Each half sits in a u_long, which may be 64 bits wide, so both are masked before they
        // are joined: high 1 and low 2 give 4294967298.
        if (variable.val.counter64 && variable.val_len >= sizeof(counter64))
            mib.Value = std::to_string((static_cast<uint64_t>(variable.val.counter64->high & 0xFFFFFFFFu) << 32) |
                                       (variable.val.counter64->low & 0xFFFFFFFFu));
        break;
    case ASN_OBJECT_ID:
        if (variable.val.objid)
            mib.Value = DottedOID(variable.val.objid, variable.val_len / sizeof(oid));
        break;
    case ASN_IPADDRESS:
        // inet_ntop reads exactly four bytes for AF_INET, so another length must not reach it.
        if (variable.val.string && variable.val_len == 4) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, variable.val.string, text, sizeof(text)))
                mib.Value = text;
        }
        break;
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        if (variable.val.string)
            mib.Value.assign(reinterpret_cast<const char*>(variable.val.string), variable.val_len);
        break;
    default: // NULL, the exceptions of version 2, and types this client does not read
        break;
    }
    return mib;
}

void DecodePdu(const netsnmp_pdu& pdu, TSNMPRec& reply)
{
    reply.Clear();
    reply.Version = static_cast<int>(pdu.version);
    reply.PDUType = pdu.command;
    reply.ID = pdu.reqid;
    reply.ErrorStatus = static_cast<int>(pdu.errstat);
    reply.ErrorIndex = static_cast<int>(pdu.errindex);
    if (pdu.community)
        reply.Community.assign(reinterpret_cast<const char*>(pdu.community), pdu.community_len);
    for (const netsnmp_variable_list* v = pdu.variables; v; v = v->next_variable)
        reply.MIBs.push_back(DecodeBinding(*v));
}

// The socket is connected to the agent: a plain receive and send do what
// the library's own calls do, without asking the kernel for the local
// address and the route of every datagram.
int ReceiveHook(netsnmp_transport*, void* buffer, int size, void** opaque, int* opaqueLength)
{
    TSNMPSend::TSession* session = gCurrent;
    *opaque = nullptr;
    *opaqueLength = 0;
    // Without a current session there is no socket to use, so the call fails as it would on a bad
    // descriptor. This happens when a library call is made outside a TCurrentSession scope.
    if (!session) {
        errno = EBADF;
        return -1;
    }
    ssize_t count;
    do
        count = recv(session->Socket, buffer, static_cast<size_t>(size), 0);
    while (count < 0 && errno == EINTR);
    // errno is saved because NoteReceived allocates memory and reads clocks, which may change it,
    // and the library looks at errno after a failed receive.
    const int error = errno;
    session->NoteReceived(buffer, static_cast<int>(count), error);
    errno = error;
    return static_cast<int>(count);
}

int SendHook(netsnmp_transport*, const void* buffer, int size, void**, int*)
{
    TSNMPSend::TSession* session = gCurrent;
    if (!session) {
        errno = EBADF;
        return -1;
    }
    // Noted before the send, so a datagram is listed in FSent, and counts for the pacing, even
    // when the send then fails.
    session->NoteSent(buffer, size);
    ssize_t count;
    do
        count = send(session->Socket, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
    while (count < 0 && errno == EINTR);
    const int error = errno;
    // The error stored here is what lets Exchange answer srSocketError instead of srRefused when
    // the send call fails.
    if (count < 0)
        session->NoteSocketError(error);
    errno = error;
    return static_cast<int>(count);
}

int Callback(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu, void* magic)
{
    auto* session = static_cast<TSNMPSend::TSession*>(magic);
    // Events that arrive when nothing is awaited are dropped; a late one would otherwise write
    // through Reply into a record whose caller has already returned.
    if (!session || !session->Waiting)
        return 1;
    switch (operation) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
        if (!pdu)
            break;
        // A report is accepted without comparing request ids, since an agent that could not read
        // the request may not know its id.
        if (pdu->command == SNMP_MSG_REPORT) {
            // A refusal (wrong password, unknown user...) of this session's request.
            session->ReportOID =
                pdu->variables ? DottedOID(pdu->variables->name, pdu->variables->name_length) : std::string();
            session->Result = TSNMPSend::srReport;
            session->Waiting = false;
        } else if (requestId == session->RequestId) {
            // An answer with another id does not get here: Waiting stays true and the loop in
            // Exchange goes on.
            DecodePdu(*pdu, *session->Reply);
            session->Result = TSNMPSend::srReply;
            session->Waiting = false;
        }
        break;
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
        if (requestId == session->RequestId) {
            session->Result = TSNMPSend::srNoReply;
            session->Waiting = false;
        }
        break;
    case NETSNMP_CALLBACK_OP_SEND_FAILED:
        // No system error may be known at this point; Exchange then fills in EIO.
        session->Result = TSNMPSend::srSocketError;
        session->Waiting = false;
        break;
    default:
        break;
    }
    return 1;
}

bool SameBytes(const u_char* bytes, size_t length, const u_char* other, size_t otherLength)
{
    // Two empty ranges are equal even when the pointers are null, and memcmp is not called with a
    // null pointer.
    return length == otherLength && (length == 0 || (bytes && other && std::memcmp(bytes, other, length) == 0));
}

bool SameProtocol(const oid* protocol, size_t length, const oid* other, size_t otherLength)
{
    // A null pointer and a zero length both mean "no protocol"; that matches only another missing
    // one.
    if (!protocol || !other || !length || !otherLength)
        return (!protocol || !length) == (!other || !otherLength);
    return snmp_oid_compare(protocol, length, other, otherLength) == 0;
}

// Whether the user's key (localized to its engine) comes from the master key Ku.
bool SameLocalizedKey(const usmUser& user, const netsnmp_session& s, const u_char* ku, size_t kuLength,
                      const u_char* key, size_t keyLength)
{
    // A missing key matches only a missing key, as for a user without privacy.
    if (kuLength == 0 || keyLength == 0)
        return kuLength == 0 && keyLength == 0;
    u_char localized[SNMP_MAXBUF_SMALL];
    size_t localizedLength = sizeof(localized);
    if (generate_kul(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), user.engineID,
                     user.engineIDLen, ku, kuLength, localized, &localizedLength) != SNMPERR_SUCCESS)
        return false;
    // Only the stored key's length is compared, because that key may be shorter than the hash it
    // was cut from: a 16-byte privacy key is checked against the first 16 of the 20 bytes SHA-1
    // gives.
    return keyLength <= localizedLength && key && std::memcmp(localized, key, keyLength) == 0;
}

// The library keeps one user per engine and name for the whole process and
// never replaces its keys: a user left from a session with another password
// would be used instead of ours. Such users go; ours is made again when the
// agent's engine is known. Under the library lock.
void SettleUsmUser(netsnmp_session& s)
{
    if (!s.securityName)
        return;
    const bool engineKnown = s.securityEngineIDLen > 0;
    for (usmUser* user = usm_get_userList(); user;) {
        // Taken before the user may be freed below, after which its next pointer could no longer
        // be read.
        usmUser* next = user->next;
        const bool sameName = user->name && std::strcmp(user->name, s.securityName) == 0;
        const bool sameEngine = SameBytes(user->engineID, user->engineIDLen, s.securityEngineID, s.securityEngineIDLen);
        // While the agent's engine is unknown, every user of this name is checked, because any of
        // their engines may turn out to be the agent's. Once it is known, only that engine's user
        // matters.
        if (sameName && (!engineKnown || sameEngine)) {
            const bool sameKeys =
                SameProtocol(user->authProtocol, user->authProtocolLen, s.securityAuthProto,
                             s.securityAuthProtoLen) &&
                SameProtocol(user->privProtocol, user->privProtocolLen, s.securityPrivProto, s.securityPrivProtoLen) &&
                SameLocalizedKey(*user, s, s.securityAuthKey, s.securityAuthKeyLen, user->authKey, user->authKeyLen) &&
                SameLocalizedKey(*user, s, s.securityPrivKey, s.securityPrivKeyLen, user->privKey, user->privKeyLen);
            if (!sameKeys) {
                // The user is taken off the list before it is freed, or the list would keep a
                // pointer to released memory.
                usm_remove_user(user);
                usm_free_user(user);
            }
        }
        user = next;
    }
    if (engineKnown && !usm_get_user(s.securityEngineID, s.securityEngineIDLen, s.securityName)) {
        s.flags &= ~SNMP_FLAGS_USER_CREATED; // the library makes a session's user only once
        usm_create_user_from_session(&s);
    }
}

int LibraryVersion(int version)
{
    switch (version) {
    case SNMP_V1:
        return SNMP_VERSION_1;
    case SNMP_V2C:
        return SNMP_VERSION_2c;
    case SNMP_V3:
        return SNMP_VERSION_3;
    default:
        // A negative value marks an unsupported version, since SNMP_VERSION_1 itself is 0;
        // Exchange refuses such a request before it touches the library.
        return -1;
    }
}

} // namespace

// The pointer is kept, not the object, so the wakeup must outlive this sender. With null, waits
// cannot be cut short.
TSNMPSend::TSNMPSend(const TWakeup* abort) : FAbort(abort) {}

TSNMPSend::~TSNMPSend() { CloseSession(); }

void TSNMPSend::SetTarget(const std::string& host, const std::string& port)
{
    uint32_t number = 0;
    const auto [next, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole text must be a number from 1 to 65535: "161" passes, while "161x", "0" and "70000"
    // throw.
    if (port.empty() || error != std::errc() || next != port.data() + port.size() || number == 0 || number > 65535)
        throw Exception("invalid SNMP port \"" + port + "\"");
    std::string reason;
    // IPv4 is tried first and IPv6 only when that gives no address. If both fail, the message
    // carries the reason of the IPv4 attempt.
    std::string address = ResolveHostAddress(host, false, reason);
    bool ipv6 = false;
    if (address.empty()) {
        std::string reason6;
        address = ResolveHostAddress(host, true, reason6);
        ipv6 = true;
    }
    if (address.empty())
        throw Exception("host \"" + host + "\" not resolved: " + reason);
    // The same target keeps its session, and with it the version 3 engine already discovered. The
    // throws above come before any change, so a failed call leaves the old target in place.
    if (address != FAddress || ipv6 != FIPv6 || number != FPort)
        CloseSession();
    FAddress = address;
    FIPv6 = ipv6;
    FPort = static_cast<uint16_t>(number);
}

void TSNMPSend::CloseSession()
{
    if (!FSession)
        return;
    // The mutex is not recursive, so this must not be called with it held. Exchange calls it
    // before locking, and SendRequest after Exchange has returned and released the lock.
    std::lock_guard guard(gLibraryLock);
    TCurrentSession current(FSession.get());
    if (FSession->Handle)
        snmp_sess_close(FSession->Handle);
    FSession.reset();
}

void TSNMPSend::TSession::NoteSent(const void* bytes, int size)
{
    if (size <= 0)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    Owner->FSent.push_back({std::vector<uint8_t>(data, data + size), Now()});
    // The datagram's share of time at FMaxBandwidth bytes per second: 500 bytes at 1000 per second
    // put the next send 500 ms from now. A bandwidth of 0 means no pacing.
    if (Owner->FMaxBandwidth)
        Owner->FNextSend = TickCount64() + uint64_t(size) * 1000 / Owner->FMaxBandwidth;
}

void TSNMPSend::TSession::NoteReceived(const void* bytes, int count, int error)
{
    if (count < 0) {
        NoteSocketError(error);
        return;
    }
    if (count == 0)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    Owner->FReceived.push_back({std::vector<uint8_t>(data, data + count), Now()});
    if (Owner->FMaxBandwidth)
        Owner->FNextReceive = TickCount64() + uint64_t(count) * 1000 / Owner->FMaxBandwidth;
}

// Zero becomes EIO, so that a nonzero FSocketError can serve as the sign of a failure.
void TSNMPSend::TSession::NoteSocketError(int error) { Owner->FSocketError = error ? error : EIO; }

bool TSNMPSend::WaitAbortable(uint64_t untilTick)
{
    for (;;) {
        const uint64_t now = TickCount64();
        // The abort is looked at before the time, so a signalled abort gives false even when the
        // tick has already passed.
        if (FAbort && FAbort->Wait(0))
            return false;
        if (now >= untilTick)
            return true;
        const uint64_t left = untilTick - now;
        if (FAbort) {
            // Waits go in slices of at most 1000 ms, which also keeps the cast to int in range:
            // 2500 ms are waited as 1000, 1000 and 500.
            if (FAbort->Wait(static_cast<int>(std::min<uint64_t>(left, 1000))))
                return false;
        } else {
            // With no descriptors poll is simply a sleep; if a signal cuts it short, the loop
            // works out the rest again.
            poll(nullptr, 0, static_cast<int>(std::min<uint64_t>(left, 1000)));
        }
    }
}

TSNMPSend::TResult TSNMPSend::SendRequest(const TSNMPRec& query, TSNMPRec& reply)
{
    FSent.clear();
    FReceived.clear();
    FSocketError = 0;
    FErrorText.clear();
    FReportOID.clear();
    reply.Clear();
    if (FAbort && FAbort->Signalled())
        return srAborted;
    const TResult result = Exchange(query, reply);
    // A request the library may still hold (refused by a report, cut off
    // by a failure or an abort) must not answer a later one. A version 3
    // agent that went silent may have restarted with a new boot count, and
    // the old session's requests then go unanswered: the next request
    // discovers the agent again.
    if ((result != srReply && result != srNoReply && result != srRefused) ||
        (result == srNoReply && query.Version == SNMP_V3))
        CloseSession();
    return result;
}

TSNMPSend::TResult TSNMPSend::Exchange(const TSNMPRec& query, TSNMPRec& reply)
{
    const int version = LibraryVersion(query.Version);
    if (version < 0) {
        FErrorText = "unsupported SNMP version " + std::to_string(query.Version);
        return srRefused;
    }
    if (FAddress.empty()) {
        FErrorText = "no agent address";
        return srRefused;
    }
    if (query.Version == SNMP_V3 && query.Flags != NoAuthNoPriv) {
        // Checked here because net-snmp refuses to make a key from a shorter password, and this
        // gives a clearer message.
        if (query.Password.size() < USM_LENGTH_P_MIN) {
            FErrorText = "the password is shorter than " + std::to_string(USM_LENGTH_P_MIN) + " characters";
            return srRefused;
        }
        if (query.Flags == AuthPriv && query.PrivMode == Priv3DES) {
            FErrorText = "3DES privacy is not supported";
            return srRefused;
        }
    }
    if (FSession && !FSession->SameSettings(query))
        CloseSession();

    // A unique_lock, since the lock is dropped and taken again around each wait. A return lets go
    // of it whichever state it is in.
    std::unique_lock lock(gLibraryLock);
    InitLibrary();
    if (!FSession) {
        auto session = std::make_unique<TSession>();
        session->Owner = this;
        session->Version = query.Version;
        session->Flags = query.Flags;
        session->Auth = query.AuthMode;
        session->Priv = query.PrivMode;
        session->User = query.UserName;
        session->Password = query.Password;

        const std::string endpoint = FIPv6 ? "udp6:[" + FAddress + "]:" + std::to_string(FPort)
                                       : "udp:" + FAddress + ":" + std::to_string(FPort);
        // Cleared so that an old errno is not reported as the cause; if the library sets none, EIO
        // stands in.
        errno = 0;
        netsnmp_transport* transport = netsnmp_tdomain_transport(endpoint.c_str(), 0, FIPv6 ? "udp6" : "udp");
        if (!transport) {
            FSocketError = errno ? errno : EIO;
            FErrorText = SysErrorMessage(FSocketError);
            return srSocketError;
        }
        // Connected: the kernel passes on datagrams from the agent's address only.
        sockaddr_storage target{};
        socklen_t length = 0;
        if (FIPv6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(FPort);
            inet_pton(AF_INET6, FAddress.c_str(), &v6.sin6_addr);
            length = sizeof(v6);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(target);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(FPort);
            inet_pton(AF_INET, FAddress.c_str(), &v4.sin_addr);
            length = sizeof(v4);
        }
        if (connect(transport->sock, reinterpret_cast<const sockaddr*>(&target), length) < 0) {
            FSocketError = errno ? errno : EIO;
            FErrorText = SysErrorMessage(FSocketError);
            // Until snmp_sess_add takes the transport over, each failure has to close and free it
            // by hand.
            transport->f_close(transport);
            netsnmp_transport_free(transport);
            return srSocketError;
        }
        session->Socket = transport->sock;
        // The hooks replace the library's own functions before the session is added, so each
        // datagram of the session passes through them.
        transport->f_recv = ReceiveHook;
        transport->f_send = SendHook;

        netsnmp_session settings;
        snmp_sess_init(&settings);
        settings.version = version;
        // net-snmp counts in microseconds and FTimeout in milliseconds: 5000 becomes 5000000.
        settings.timeout = static_cast<long>(FTimeout) * 1000;
        // The library does not repeat a request by itself: one timeout ends the exchange with
        // srNoReply.
        settings.retries = 0;
        settings.callback = Callback;
        settings.callback_magic = session.get();
        // A local copy gives the library the writable pointer it asks for. It has to last until
        // snmp_sess_add, which duplicates the strings of the settings.
        std::string userName = query.UserName;
        if (query.Version == SNMP_V3) {
            settings.flags |= SNMP_FLAGS_DONT_PROBE; // the engine is found by the first request, without waiting here
            settings.securityName = userName.data();
            settings.securityNameLen = userName.size();
            settings.securityLevel = query.Flags == AuthPriv     ? SNMP_SEC_LEVEL_AUTHPRIV
                                     : query.Flags == AuthNoPriv ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                                 : SNMP_SEC_LEVEL_NOAUTH;
            if (query.Flags != NoAuthNoPriv) {
                const bool sha = query.AuthMode == AuthSHA1;
                oid* auth = sha ? usmHMACSHA1AuthProtocol : usmHMACMD5AuthProtocol;
                const size_t authLength = sha ? USM_AUTH_PROTO_SHA_LEN : USM_AUTH_PROTO_MD5_LEN;
                settings.securityAuthProto = auth;
                settings.securityAuthProtoLen = authLength;
                // generate_Ku reads this as the room in the key buffer and writes back the length
                // of the key it made, so it must be set before the call.
                settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
                std::string password = query.Password;
                if (generate_Ku(auth, static_cast<u_int>(authLength), reinterpret_cast<u_char*>(password.data()),
                                password.size(), settings.securityAuthKey,
                                &settings.securityAuthKeyLen) != SNMPERR_SUCCESS) {
                    FErrorText = "the authentication key cannot be made";
                    transport->f_close(transport);
                    netsnmp_transport_free(transport);
                    return srRefused;
                }
                if (query.Flags == AuthPriv) {
                    // Anything but AES becomes DES here; 3DES has been refused near the top.
                    settings.securityPrivProto = query.PrivMode == PrivAES ? usmAESPrivProtocol : usmDESPrivProtocol;
                    settings.securityPrivProtoLen =
                        query.PrivMode == PrivAES ? USM_PRIV_PROTO_AES_LEN : USM_PRIV_PROTO_DES_LEN;
                    settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
                    // The privacy key is derived with the authentication protocol's hash, as
                    // version 3 prescribes, hence auth and not the privacy protocol.
                    if (generate_Ku(auth, static_cast<u_int>(authLength), reinterpret_cast<u_char*>(password.data()),
                                    password.size(), settings.securityPrivKey,
                                    &settings.securityPrivKeyLen) != SNMPERR_SUCCESS) {
                        FErrorText = "the privacy key cannot be made";
                        transport->f_close(transport);
                        netsnmp_transport_free(transport);
                        return srRefused;
                    }
                }
            }
        }
        TCurrentSession current(session.get());
        // On failure the library frees the transport itself.
        session->Handle = snmp_sess_add(&settings, transport, nullptr, nullptr);
        if (!session->Handle) {
            FErrorText = snmp_api_errstring(snmp_errno);
            return srRefused;
        }
        // The member is set only when the session is complete, so a failed attempt leaves FSession
        // empty and the next request starts over.
        FSession = std::move(session);
    }

    TSession& session = *FSession;
    // Set again for each request, because a reused session still points at the previous caller's
    // record.
    session.Reply = &reply;
    session.Result = srNoReply;
    session.ReportOID.clear();

    netsnmp_pdu* pdu = snmp_pdu_create(query.PDUType);
    if (!pdu) {
        FErrorText = "no memory for the request";
        return srRefused;
    }
    if (query.Version != SNMP_V3) {
        // The PDU must own its community, because snmp_free_pdu frees it along with the rest.
        pdu->community = static_cast<u_char*>(netsnmp_memdup(query.Community.data(), query.Community.size()));
        pdu->community_len = query.Community.size();
    }
    for (const TSNMPMib& mib : query.MIBs) {
        if (!AddBinding(pdu, mib, FErrorText)) {
            snmp_free_pdu(pdu);
            return srRefused;
        }
    }

    // The lock is released during the pacing wait so that other senders can use the library. The
    // PDU still belongs to this method, so an abort has to free it.
    if (FMaxBandwidth && TickCount64() < FNextSend) {
        lock.unlock();
        if (!WaitAbortable(FNextSend)) {
            snmp_free_pdu(pdu);
            return srAborted;
        }
        lock.lock();
    }
    {
        TCurrentSession current(&session);
        // Done under the same hold of the lock as the send, so that no other session can change
        // the shared user list in between. It works on the library's copy of the session, which
        // holds the discovered engine id.
        if (query.Version == SNMP_V3)
            SettleUsmUser(*snmp_sess_session(session.Handle));
        // Set before the send, since Callback ignores events while it is false and a failed send
        // can be reported from within the call.
        session.Waiting = true;
        session.RequestId = snmp_sess_async_send(session.Handle, pdu, Callback, &session);
        // On 0 the library has not taken the PDU, so it is freed here; on success it belongs to
        // the library. The error text is allocated for the caller and must be freed too.
        if (session.RequestId == 0) {
            session.Waiting = false;
            int libraryError = 0, snmpError = 0;
            char* text = nullptr;
            snmp_sess_error(session.Handle, &libraryError, &snmpError, &text);
            FErrorText = text ? text : "the request cannot be sent";
            free(text);
            snmp_free_pdu(pdu);
            return FSocketError ? srSocketError : srRefused;
        }
    }

    netsnmp_large_fd_set readSet;
    // Sized for the socket's own number, as a plain fd_set ends at FD_SETSIZE and a process with
    // many open descriptors can go beyond that.
    netsnmp_large_fd_set_init(&readSet, session.Socket + 1);
    while (session.Waiting) {
        int numberOfFds = 0, block = 1;
        timeval wait{};
        // Called for the time left: with a request pending the library clears block and fills
        // wait. The descriptors it marks are not used, since poll watches the socket directly.
        snmp_sess_select_info2(session.Handle, &numberOfFds, &readSet, &wait, &block);
        lock.unlock();
        // Microseconds are rounded up: 1 s and 500 us give 1001 ms. Rounded down, poll would
        // return before the request is due and the loop would turn once more for nothing.
        int timeoutMs = block ? -1 : static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
        if (timeoutMs < 0 && block)
            timeoutMs = static_cast<int>(FTimeout) + 1000; // nothing left to time out: a safety net only
        pollfd fds[2] = {{session.Socket, POLLIN, 0}, {FAbort ? FAbort->Handle() : -1, POLLIN, 0}};
        int ready;
        do
            ready = poll(fds, FAbort ? 2 : 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        // The abort is tested first, so it wins over a datagram that arrived at the same moment.
        if (FAbort && (fds[1].revents & POLLIN)) {
            lock.lock();
            // Cleared under the lock so that the closing of the session, which follows in
            // SendRequest, cannot report into the caller's record.
            session.Waiting = false;
            netsnmp_large_fd_set_cleanup(&readSet);
            return srAborted;
        }
        // Paces what is received: the datagram stays in the socket's buffer until the time that
        // the previous one's size set.
        if (ready > 0 && FMaxBandwidth && TickCount64() < FNextReceive && !WaitAbortable(FNextReceive)) {
            lock.lock();
            session.Waiting = false;
            netsnmp_large_fd_set_cleanup(&readSet);
            return srAborted;
        }
        lock.lock();
        TCurrentSession current(&session);
        if (ready > 0) {
            // Cleared and given this socket alone, because snmp_sess_read2 reads only when the
            // session's descriptor is marked.
            NETSNMP_LARGE_FD_ZERO(&readSet);
            NETSNMP_LARGE_FD_SET(session.Socket, &readSet);
            snmp_sess_read2(session.Handle, &readSet);
            // A failed receive, such as ECONNREFUSED on the connected socket, does not have to
            // reach Callback; the error the hook stored ends the wait at once instead of at the
            // timeout.
            if (FSocketError && session.Waiting) {
                session.Waiting = false;
                session.Result = srSocketError;
            }
        } else if (ready == 0) {
            snmp_sess_timeout(session.Handle);
            // For a pending request snmp_sess_timeout reports through Callback. With block still
            // set the library had nothing to time out, so the wait has to be ended here.
            if (block && session.Waiting) {
                session.Waiting = false;
                session.Result = srNoReply;
            }
        } else {
            session.NoteSocketError(errno);
            session.Waiting = false;
            session.Result = srSocketError;
        }
    }
    netsnmp_large_fd_set_cleanup(&readSet);
    // Copied out because SendRequest may destroy the session as soon as this returns.
    FReportOID = session.ReportOID;
    if (session.Result == srSocketError) {
        if (!FSocketError)
            FSocketError = EIO;
        FErrorText = SysErrorMessage(FSocketError);
    }
    return session.Result;
}

} // namespace quarn
