#pragma once
// The serial devices of this computer that a fax modem can be attached to, as udev knows them.
#include <string>
#include <vector>

namespace ov::comm {

struct ModemDevice {
    std::string Model;      // the device's model name from the hardware database or the device; may be ""
    std::string DriverDesc; // vendor and kernel driver, e.g. "U.S. Robotics (cdc_acm)"; may be ""
    std::string AttachedTo; // the port as the "ComPort" setting names it: "COM1" or "/dev/ttyACM0"
};

// Serial devices backed by hardware: USB modems and adapters (ttyACM*, ttyUSB*), and the serial
// ports that have a UART (ttyS* of a known port type). Ordered by kind, then number. Empty when
// udev cannot be asked.
std::vector<ModemDevice> InstalledModems();

// The line devices of this computer: the ports of InstalledModems(), as the "ComPort" setting names
// them; opening such a line opens that port.
std::vector<std::string> LineDevices();

} // namespace ov::comm
