/*
 * Plays the instrument's side of the link for the tests: it checks and unstuffs a request, splits
 * its data part into groups of text fields, looks up or stores values, and frames the answer with
 * its own CRC. Answer drives that path through the helpers above it, and the configured fault
 * changes the result at several points along the way. Values, fault, ID, queued answers and the
 * log of requests are shared state under one lock, which each public method takes for itself. That
 * lock is not recursive, so Answer reads the value map directly instead of calling Value.
 */
#include "tests/drivers/spbus/SpBusInstrument.h"

#include <charconv>

namespace quarn::test {

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, HT = 0x09, FF = 0x0C, DLE = 0x10, ISI = 0x1F;

// HT and FF are missing on purpose from this set: they separate fields and groups, and travel bare
// in the data part.
bool Special(uint8_t b) { return b == SOH || b == STX || b == ETX || b == DLE || b == ISI; }

// Unstuffs a request body (CRC removed): DLE drops, the byte after it stays.
// The exempt positions hold addresses and the function code.
TSpBytes Unstuff(const TSpBytes& body, bool pointToPoint)
{
    // Positions count in the stuffed body. Point-to-point 10 01 10 1F 1D puts the function at 4;
    // addressed 10 01 DAD SAD 10 1F 1D puts the addresses at 2 and 3 and the function at 6. A DLE
    // with nothing after it is kept as a plain byte.
    TSpBytes out;
    for (size_t i = 0; i < body.size(); ++i) {
        const bool exempt = pointToPoint ? i == 4 : (i == 2 || i == 3 || i == 6);
        if (body[i] == DLE && !exempt && i + 1 < body.size())
            out.push_back(body[++i]);
        else
            out.push_back(body[i]);
    }
    return out;
}

// The groups of a data part, each as its fields.
std::vector<std::vector<std::string>> Groups(const TSpBytes& data, size_t from)
{
    // Bytes 09 30 09 36 30 0C 03 give one group {"0", "60"}: each HT starts a field, FF closes the
    // group, and the ETX outside it is ignored.
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string>* group = nullptr;
    for (size_t i = from; i < data.size(); ++i) {
        const uint8_t b = data[i];
        if (b == HT) {
            // The vector grows only while no group is open, so the pointer taken here is not left
            // dangling by a reallocation.
            if (!group) {
                groups.emplace_back();
                group = &groups.back();
            }
            group->emplace_back();
        } else if (b == FF) {
            group = nullptr;
        } else if (group) {
            group->back().push_back(static_cast<char>(b));
        }
    }
    return groups;
}

int Number(const std::string& text)
{
    // Text without a leading number, or one too big for an int, leaves 0; a minus sign is read, so
    // "-2" gives -2.
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

// The seed is 0 and nothing is inverted at the end, so a frame summed together with its own
// high-byte-first CRC gives 0, which is how Answer checks a request. A single 01h gives 1021h.
uint16_t SpXmodem(const TSpBytes& bytes, size_t from)
{
    uint16_t crc = 0;
    for (size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<uint16_t>(bytes[i]) << 8;
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TSpBytes SpFrame(int dad, int sad, uint8_t function, const TSpBytes& data, bool pointToPoint)
{
    TSpBytes out = {DLE, SOH};
    if (pointToPoint) {
        out.insert(out.end(), {DLE, ISI, function});
    } else {
        out.insert(out.end(), {static_cast<uint8_t>(dad), static_cast<uint8_t>(sad), DLE, ISI, function});
        // The head must be five characters long, the length that Answer also assumes in a request.
        for (char c : std::string("Sim01"))
            out.push_back(static_cast<uint8_t>(c));
    }
    out.insert(out.end(), {DLE, STX});
    for (uint8_t b : data) {
        if (Special(b))
            out.push_back(DLE);
        out.push_back(b);
    }
    out.insert(out.end(), {DLE, ETX});
    // The sum is taken over the stuffed bytes, DLE ETX included, and the two CRC bytes are then
    // appended without stuffing.
    const uint16_t crc = SpXmodem(out);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

TSpBytes SpGroups(const std::vector<std::vector<std::string>>& groups)
{
    TSpBytes out;
    for (const auto& group : groups) {
        for (const std::string& field : group) {
            out.push_back(HT);
            out.insert(out.end(), field.begin(), field.end());
        }
        out.push_back(FF);
    }
    return out;
}

void TSpBusInstrument::SetValue(int channel, int param, int index, const std::string& value)
{
    std::lock_guard lock(FLock);
    // Index -1 stands for the plain parameter, 0 and up for array elements, so both kinds share
    // one map.
    FValues[{channel, param, index}] = value;
}

std::string TSpBusInstrument::Value(int channel, int param, int index) const
{
    std::lock_guard lock(FLock);
    const auto found = FValues.find({channel, param, index});
    // A missing value and a stored empty one look the same here; HasValue tells them apart.
    return found == FValues.end() ? std::string() : found->second;
}

bool TSpBusInstrument::HasValue(int channel, int param, int index) const
{
    std::lock_guard lock(FLock);
    return FValues.count({channel, param, index}) > 0;
}

void TSpBusInstrument::SetFault(TFault fault)
{
    std::lock_guard lock(FLock);
    FFault = fault;
}

void TSpBusInstrument::SetID(uint8_t id)
{
    std::lock_guard lock(FLock);
    FID = id;
}

void TSpBusInstrument::AnswerNextWith(const TSpBytes& answer)
{
    std::lock_guard lock(FLock);
    // Answers queue up and go out in order, one per readable request. An empty one makes the
    // instrument silent for that request.
    FNext.push_back(answer);
}

std::vector<TSpBusInstrument::TSeen> TSpBusInstrument::Seen() const
{
    std::lock_guard lock(FLock);
    return FSeen;
}

int TSpBusInstrument::Rejected() const
{
    std::lock_guard lock(FLock);
    return FRejected;
}

TSpBytes TSpBusInstrument::Answer(const TSpBytes& request)
{
    std::lock_guard lock(FLock);
    // DLE SOH, then DLE ISI at once (point-to-point) or after DAD and SAD.
    if (request.size() < 9 || request[0] != DLE || request[1] != SOH || SpXmodem(request) != 0) {
        ++FRejected;
        return {};
    }
    // The addressed form is tested first because DAD 10h with SAD 1Fh would look like the DLE ISI
    // of a point-to-point request.
    const bool addressed = request[4] == DLE && request[5] == ISI;
    const bool pointToPoint = !addressed && request[2] == DLE && request[3] == ISI;
    if (!addressed && !pointToPoint) {
        ++FRejected;
        return {};
    }
    const TSpBytes raw = Unstuff(TSpBytes(request.begin(), request.end() - 2), pointToPoint);
    // Addressed, STX lands at index 10 (SOH, DAD, SAD, ISI, FNC, five of head), so data starts at
    // 11; point-to-point, STX is at 3.
    const size_t dataAt = pointToPoint ? 4 : 11; // after SOH [DAD SAD] ISI FNC [head] STX
    if (raw.size() < dataAt) {
        ++FRejected;
        return {};
    }
    const uint8_t function = pointToPoint ? raw[2] : raw[4];
    const int dad = pointToPoint ? -1 : raw[1];
    const int sad = pointToPoint ? -1 : raw[2];
    // Logged before the queue, address and silence tests, so requests that get no answer are still
    // in Seen().
    FSeen.push_back({request, pointToPoint, function});
    if (!FNext.empty()) {
        TSpBytes next = FNext.front();
        FNext.erase(FNext.begin());
        return next;
    }
    if (!pointToPoint && dad != FID)
        return {}; // another instrument's request
    if (FFault == fSilent)
        return {};
    const auto groups = Groups(raw, dataAt);

    // Writes leave this value as it is: 7Fh, the acknowledgement without data.
    uint8_t answerFunction = 0x7F;
    TSpBytes data;
    const auto add = [&data](const std::vector<std::string>& fields) {
        const TSpBytes bytes = SpGroups({fields});
        data.insert(data.end(), bytes.begin(), bytes.end());
    };
    const auto valueGroup = [&](const std::string& value) {
        if (FFault == fUnit)
            return std::vector<std::string>{value, "кг/ч"};
        return std::vector<std::string>{value};
    };
    switch (function) {
    case 0x1D: // plain parameters
        answerFunction = 0x03;
        for (const auto& group : groups) {
            if (group.size() < 2)
                continue;
            const int channel = Number(group[0]);
            const int param = Number(group[1]);
            // Each value group is preceded by an echo of the channel and number asked for; a
            // parameter never set reads as "0".
            add({group[0], group[1]});
            const auto found = FValues.find({channel, param, -1});
            add(valueGroup(found == FValues.end() ? "0" : found->second));
        }
        break;
    case 0x0C: { // array elements
        answerFunction = 0x14;
        if (groups.empty() || groups[0].size() < 4)
            break;
        const auto& head = groups[0];
        const int channel = Number(head[0]);
        const int param = Number(head[1]);
        const int start = Number(head[2]);
        int count = Number(head[3]);
        if (FFault == fExtraElement)
            ++count;
        if (FFault == fFewerElements)
            --count;
        // The echoed count is the altered one, so under a count fault the answer agrees with
        // itself and differs only from the request.
        add({head[0], head[1], head[2], std::to_string(count)});
        for (int i = 0; i < count; ++i) {
            const auto found = FValues.find({channel, param, start + i});
            add(valueGroup(found == FValues.end() ? "0" : found->second));
        }
        break;
    }
    case 0x03: // write a parameter: HT ch HT param FF HT value FF
        if (groups.size() >= 2 && groups[0].size() >= 2 && !groups[1].empty())
            FValues[{Number(groups[0][0]), Number(groups[0][1]), -1}] = groups[1][0];
        break;
    case 0x14: // write an element: HT ch HT param HT index HT 1 FF HT value FF
        if (groups.size() >= 2 && groups[0].size() >= 3 && !groups[1].empty())
            FValues[{Number(groups[0][0]), Number(groups[0][1]), Number(groups[0][2])}] = groups[1][0];
        break;
    default:
        return {};
    }
    // From here on the faults only change the answer; a write has already been stored.
    if (FFault == fAcknowledgeRead)
        answerFunction = 0x7F;
    if (FFault == fUnknownFunction)
        answerFunction = 0x55;
    const int sender = FFault == fOtherSender ? FID + 1 : FID;
    // The request's SAD becomes the answer's DAD, and the answer keeps the request's form.
    TSpBytes answer = SpFrame(sad, sender, answerFunction, answerFunction == 0x7F ? TSpBytes{} : data, pointToPoint);
    if (FFault == fBadCRC)
        answer.back() ^= 0x5A;
    if (FFault == fFFPrefix)
        answer.insert(answer.begin(), {0xFF, 0xFF, 0xFF});
    if (FFault == fLoneDLE) {
        // The old CRC comes off, a DLE is added after DLE ETX, and a new CRC makes the stuffing
        // the only thing wrong.
        answer.resize(answer.size() - 2);
        answer.push_back(DLE);
        const uint16_t crc = SpXmodem(answer);
        answer.push_back(static_cast<uint8_t>(crc >> 8));
        answer.push_back(static_cast<uint8_t>(crc));
    }
    return answer;
}

} // namespace quarn::test
