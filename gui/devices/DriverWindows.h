#pragma once
// Each driver family's device windows and tag editors, registered into the
// kind tables (RegisterKindWindows, RegisterTagEditor) once per run.

namespace quarn {

void RegisterDriverWindows();

void RegisterBuiltInWindows();     // service, simulation, MQTT device
void RegisterFieldDeviceWindows(); // DCON, IVTM-7M, Pulsar, VKT-7, RT-2010, VSE, SNMP, DLMS
void RegisterMeterWindows();       // electricity meters and SPBus
void RegisterModbusWindows();      // Modbus, Omni, PR6100, Abak+

} // namespace quarn
