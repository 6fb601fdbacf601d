#pragma once
// The frames and tag editors of the field devices, by driver family.

namespace quarn {

void RegisterDCONFrames();       // I-7017, I-7041, I-7043, I-7012, I-7050, IVTM-7M
void RegisterPulsarWindows();    // the three Pulsar frames and their two tag editors
void RegisterVKT7RT2010Windows(); // VKT-7 and RT-2010 frames and tag editors
void RegisterVSESNMPWindows();   // VSE and SNMP frames, the SNMP tag editor
void RegisterDLMSFrame();        // the DLMS device's settings

} // namespace quarn
