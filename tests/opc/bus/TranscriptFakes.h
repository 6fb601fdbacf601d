#pragma once
// Objects behind the transcript tests: every OPC interface served by a
// fake that writes what each call brought it and hands back fixed values,
// so that both ends of every method show in the transcript.
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/opc/OpcErrors.h"
#include "platform/com/ComObject.h"

#include <string>

namespace quarn::test {

// The transcript lines, in order.
extern std::string gTranscript;
void Note(const std::string& line);

// What the next call of a fake answers (then S_OK again), and whether the
// fakes hand out no elements where the count is theirs to choose.
extern HRESULT gNextResult;
extern bool gHandOutNone;

TComPtr<IUnknown> MakeFakeServer(); // IOPCServer ... the HDA interfaces
TComPtr<IUnknown> MakeFakeGroup(); // the group interfaces
TComPtr<IUnknown> MakeFakeItemEnum();
TComPtr<IUnknown> MakeFakeHdaBrowser();
TComPtr<IUnknown> MakeFakeSinks(); // IOPCShutdown and both data callbacks

} // namespace quarn::test
