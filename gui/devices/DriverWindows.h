#pragma once
// Each driver family's frames and tag editors, registered into the frame
// and editor tables (RegisterFrame, RegisterTagEditor) once per run.

namespace quarn {

void RegisterDriverWindows();

void RegisterFieldDeviceWindows(); // DCON, IVTM-7M, Pulsar, VKT-7, RT-2010, VSE, SNMP
void RegisterMeterWindows();       // electricity meters and SPBus
void RegisterModbusWindows();      // Modbus, Omni, PR6100, Abak+

} // namespace quarn
