/*
 * Checks a received Modbus answer against what the request expects and puts failures into words.
 * CheckModbusAnswer lets the framing rules locate the frame, then CheckFrame tests unit id,
 * function code and byte count in that order, and the first mismatch becomes the result. Frame and
 * Data are views into the received bytes, so the buffer must outlive the answer. The text
 * functions work from the result alone.
 */
#include "drivers/modbus/ModbusAnswer.h"

#include "drivers/modbus/ModbusRequest.h"

namespace quarn {

namespace {

TModbusAnswerResult FrameFaultResult(TModbusFrameFault fault)
{
    switch (fault) {
    case mffCRC: return marCRC;
    case mffTransactionId: return marTransactionId;
    case mffTooShort: return marTooShort;
    case mffMBAPLength: return marMBAPLength;
    case mffNone: break;
    }
    return marGood;
}

// The checks on the frame itself (unit id, function code, PDU); Frame holds
// at least the unit id and the function code.
TModbusAnswer CheckFrame(std::span<const uint8_t> frame, const TModbusAnswerExpectation& expected)
{
    TModbusAnswer answer;
    answer.Frame = frame;
    const auto fail = [&](TModbusAnswerResult result) {
        answer.Result = result;
        return answer;
    };
    if (frame[0] != expected.UnitId)
        return fail(marUnitId);
    // Bit 7 marks an exception: 83h answers a request with function 03h. This must come before the
    // function comparison, which would otherwise report a mismatch.
    if (frame[1] & 0x80) {
        // An exception answer carries its code after the function code.
        if (frame.size() < 3)
            return fail(marByteCount);
        answer.ExceptionCode = frame[2];
        return fail(marException);
    }
    if (frame[1] != expected.Function)
        return fail(marFunction);
    // For other functions a matching unit id and function code suffice, and Data stays empty.
    if (!IsModbusReadFunction(expected.Function))
        return answer;

    if (frame.size() < 3)
        return fail(marByteCount);
    const size_t byteCount = frame[2];
    // Unit id, function code and the count byte make the 3: two registers give a count of 4 and a
    // frame of 7 bytes.
    if (frame.size() != byteCount + 3)
        return fail(marByteCount);
    const bool bits = expected.Function == kModbusReadCoils || expected.Function == kModbusReadDiscreteInputs;
    // Bits are packed eight to a byte and rounded up: 10 coils need (10 + 7) / 8 = 2 bytes. With
    // AnyRegisterCount the expected count is ignored and the byte count need only be even.
    const bool countFits = bits                       ? byteCount == (size_t{expected.Count} + 7) / 8
                           : expected.AnyRegisterCount ? byteCount % 2 == 0
                                                       : byteCount / 2 == expected.Count;
    if (!countFits)
        return fail(marByteCount);
    answer.Data = frame.subspan(3, byteCount);
    return answer;
}

} // namespace

TModbusAnswer CheckModbusAnswer(std::span<const uint8_t> answer, const TModbusAnswerExpectation& expected)
{
    const TModbusFrameLocation location =
        ModbusFramingRules(expected.Framing).LocateFrame(answer, expected.TransactionId);
    // A framing fault ends the check early, with no frame or data in the answer.
    if (location.Fault != mffNone) {
        TModbusAnswer failed;
        failed.Result = FrameFaultResult(location.Fault);
        return failed;
    }
    TModbusAnswer checked = CheckFrame(answer.subspan(location.Offset, location.Length), expected);
    // A CRC with a 0x00 high byte (or 0x0000) makes the frame look one (or
    // two, or more) bytes short; when the short frame does not fit, one of
    // the longer ones over the zero bytes that follow may.
    for (size_t extra = 1; checked.Result == marByteCount && extra <= location.ZeroBytesAfter; ++extra) {
        // A located length of 6 with a count byte of 4 fails, since 7 bytes are needed; one extra
        // zero byte makes it fit. Only a byte count mismatch is tried again, as the other results
        // do not depend on the length in this way.
        TModbusAnswer longer = CheckFrame(answer.subspan(location.Offset, location.Length + extra), expected);
        if (longer.Result != marByteCount)
            return longer;
    }
    // When no longer frame fits, the verdict on the short one stands.
    return checked;
}

std::string ModbusAnswerFailureText(const TModbusAnswer& answer)
{
    switch (answer.Result) {
    case marCRC: return "Несовпадение контрольной суммы!";
    case marTransactionId: return "Несовпадение идентификаторов Modbus TCP пакетов!";
    case marTooShort: return "Слишком маленький пакет с данными!";
    case marMBAPLength: return "Несоответствие размера данных размеру в Modbus TCP пакете!";
    case marUnitId: return "Пришел ответ от устройства с другим номером!";
    case marException: return "Устройство ответило кодом ошибки \"" + ModbusExceptionText(answer.ExceptionCode) + "\"";
    case marFunction: return "Несовпадение команд в запросе и ответе!";
    case marGood:
    // A byte count mismatch gives an empty text just like a good answer, so test Result, not the
    // text, for success.
    case marByteCount: break;
    }
    return {};
}

std::string ModbusAnswerPlainText(const TModbusAnswer& answer)
{
    switch (answer.Result) {
    case marCRC: return "Несовпадение контрольной суммы!";
    case marTransactionId: return "Несовпадение идентификаторов Modbus TCP пакетов!";
    case marTooShort: return "Слишком маленький пакет с данными!";
    case marMBAPLength: return "Несоответствие размера данных размеру в Modbus TCP пакете";
    case marUnitId: return "Пришел ответ от устройства с другим номером";
    case marFunction: return "Несовпадение команд в запросе и ответе";
    case marGood:
    // Unlike ModbusAnswerFailureText, an exception gives no text here; a caller that needs it can
    // use ModbusExceptionText.
    case marException:
    case marByteCount: break;
    }
    return {};
}

std::string ModbusExceptionText(uint8_t code)
{
    const char* name = nullptr;
    switch (code) {
    case 1: name = "ILLEGAL FUNCTION"; break;
    case 2: name = "ILLEGAL DATA ADDRESS"; break;
    case 3: name = "ILLEGAL DATA VALUE"; break;
    case 4: name = "SLAVE DEVICE FAILURE"; break;
    case 5: name = "ACKNOWLEDGE"; break;
    case 6: name = "SERVER DEVICE BUSY"; break;
    case 8: name = "MEMORY PARITY ERROR"; break;
    case 10: name = "GATEWAY PATH UNAVAILABLE"; break;
    case 11: name = "GATEWAY TARGET DEVICE FAILED TO RESPOND"; break;
    // A code without a name is shown as the bare number: 7 gives "7", while 2 gives "ILLEGAL DATA
    // ADDRESS (2)".
    default: return std::to_string(code);
    }
    return std::string(name) + " (" + std::to_string(code) + ")";
}

} // namespace quarn
