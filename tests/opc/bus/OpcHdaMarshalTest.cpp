// History calls as they arrive from the bus: item records travel as
// parallel arrays whose counts must add up before anything is made.
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/com/ComObject.h"
#include "platform/dbus/ComBus.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Sends OnReadComplete calls, built by hand as bus messages, to a sink object and checks what
// reaches it. The sink writes a delivery down as text, one line for the call and then one for each
// item. A well-formed message must arrive with its samples dealt out to the right items, while the
// malformed ones must be answered with E_INVALIDARG and leave the sink untouched.
class TSink final : public TComObject<IOPCHDA_DataCallback> {
public:
    HRESULT OnDataChange(uint32_t, HRESULT, uint32_t, OPCHDA_ITEM*, HRESULT*) override { return E_NOTIMPL; }
    HRESULT OnReadComplete(uint32_t transaction, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        Calls.push_back(std::to_string(transaction) + " " + std::to_string(status));
        for (uint32_t i = 0; i < count; ++i) {
            std::string text = std::to_string(items[i].hClient) + ":" + std::to_string(errors[i]);
            // dwCount alone bounds the walk over the three sample arrays, so an item without
            // samples leaves just its handle and error, as in "4:0".
            for (uint32_t s = 0; s < items[i].dwCount; ++s)
                text += " " + items[i].pvDataValues[s].AsString() + "@" +
                        std::to_string(items[i].pftTimeStamps[s].Value()) + "/" + std::to_string(items[i].pdwQualities[s]);
            Calls.push_back(text);
        }
        return S_OK;
    }
    HRESULT OnReadAttributeComplete(uint32_t, HRESULT, OPCHANDLE, uint32_t, OPCHDA_ATTRIBUTE*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT OnCancelComplete(uint32_t) override { return E_NOTIMPL; }

    std::vector<std::string> Calls;
};

TBusValue UInts(std::vector<uint32_t> values)
{
    std::vector<TBusValue> items;
    for (const uint32_t v : values)
        items.push_back(TBusValue::UInt32(v));
    return TBusValue::Array("u", std::move(items));
}

TBusValue Stamps(size_t count)
{
    return TBusValue::Array("t", std::vector<TBusValue>(count, TBusValue::UInt64(7)));
}

TBusValue Values(size_t count)
{
    return TBusValue::Array(
        "(qv)", std::vector<TBusValue>(count, TBusValue::Struct({TBusValue::UInt16(VT_R8),
                                                                 TBusValue::Boxed(TBusValue::Double(1.5))})));
}

TBusValue Errors(size_t count) { return TBusValue::Array("i", std::vector<TBusValue>(count, TBusValue::Int32(0))); }

// OnReadComplete (transaction 9, status 0) of Count items whose sample counts are Counts.
TBusCall ReadComplete(uint32_t count, std::vector<uint32_t> counts, size_t samples, size_t errors)
{
    TBusCall call;
    call.Sender = ":1.5";
    call.Path = "/org/quarn/obj/1";
    call.Interface = BusInterfaceName("IOPCHDA_DataCallback");
    call.Member = "OnReadComplete";
    const size_t items = counts.size();
    // The count goes in as given, while the handle, aggregate and sample count arrays take their
    // length from counts, so a case can make the two disagree.
    call.Args = {TBusValue::UInt32(9), TBusValue::Int32(0), TBusValue::UInt32(count),
                 UInts(std::vector<uint32_t>(items, 4)), UInts(std::vector<uint32_t>(items, 0)), UInts(counts),
                 Stamps(samples), UInts(std::vector<uint32_t>(samples, 192)), Values(samples), Errors(errors)};
    // Worked out from the arguments, so a bad case has wrong counts but still a matching
    // signature.
    call.Signature = SignatureOf(call.Args);
    return call;
}

HRESULT Answer(const TBusReply& reply)
{
    // A failed expectation does not end the function, so the next line must not index into an
    // empty reply.
    EXPECT_TRUE(reply.Ok()) << reply.ErrorName;
    return reply.Ok() && !reply.Values.empty() ? static_cast<HRESULT>(reply.Values[0].Int) : E_UNEXPECTED;
}

TEST(OpcHdaMarshalTest, ItemRecordsAreRebuiltFromTheirArraysOnlyWhenTheCountsAddUp)
{
    RegisterOpcBusInterfaces();
    const TComPtr<TSink> sink = MakeObject<TSink>();
    ASSERT_EQ(Answer(InvokeBusCall(sink->Identity(), ReadComplete(2, {2, 0}, 2, 2), {})), S_OK);
    // Sample counts {2, 0} give both samples to the first item and none to the second.
    EXPECT_EQ(sink->Calls, (std::vector<std::string>{"9 0", "4:0 1.5@7/192 1.5@7/192", "4:0"}));

    // The overflow case adds up to the one sample sent if the sum is kept in 32 bits: 0xFFFFFFFF +
    // 2 wraps to 1.
    struct TCase {
        const char* Name;
        TBusCall Call;
    } bad[] = {
        {"more samples counted than sent", ReadComplete(2, {2, 1}, 2, 2)},
        {"fewer samples counted than sent", ReadComplete(2, {1, 0}, 2, 2)},
        {"a count the arrays do not have", ReadComplete(3, {2, 0}, 2, 2)},
        {"errors short of the count", ReadComplete(2, {2, 0}, 2, 1)},
        {"sample counts that overflow 32 bits", ReadComplete(2, {0xFFFFFFFFu, 2}, 1, 2)},
        {"more items than a call may carry", ReadComplete(70000, std::vector<uint32_t>(70000, 0), 0, 70000)},
    };
    for (TCase& c : bad) {
        SCOPED_TRACE(c.Name);
        // Drops the lines of the good call, so that an empty list proves this call never got
        // through.
        sink->Calls.clear();
        EXPECT_EQ(Answer(InvokeBusCall(sink->Identity(), c.Call, {})), E_INVALIDARG);
        EXPECT_TRUE(sink->Calls.empty());
    }
}

} // namespace
} // namespace quarn
