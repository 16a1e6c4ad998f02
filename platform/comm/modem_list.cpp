/*
 * Asks udev for the tty devices, keeps those with hardware behind them and describes each by
 * model, vendor, driver and port name. InstalledModems does the scan, collects each entry with its
 * kernel name and sorts by that name before dropping it. LineDevices reduces the result to the
 * port names. Nothing is cached, so each call sees the devices present at that moment.
 */
#include "platform/comm/modem_list.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <tuple>

namespace ov::comm {

namespace {

// udev returns a null pointer for a property the device lacks, and a std::string must not be built
// from null.
std::string Property(udev_device* dev, const char* name) {
    const char* v = udev_device_get_property_value(dev, name);
    return v ? v : "";
}

// The database's name, else the device's own with its blanks, which udev writes as "_".
std::string Name(udev_device* dev, const char* from_database, const char* own) {
    std::string name = Property(dev, from_database);
    if (!name.empty()) return name;
    name = Property(dev, own);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// "ttyUSB10" sorts as ("ttyUSB", 10).
std::tuple<std::string, long> SortKey(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const std::string number = name.substr(digits);
    // A name with no number, or one of more than 9 digits, gets -1, which keeps std::stol in
    // range. Comparing numbers puts "ttyUSB2" before "ttyUSB10", where plain text order would
    // reverse them.
    return {name.substr(0, digits), number.empty() || number.size() > 9 ? -1 : std::stol(number)};
}

} // namespace

std::vector<ModemDevice> InstalledModems() {
    // The smart pointers release each udev reference on every return path, and the list goes
    // before the context because it was declared later.
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) return {};
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> list(udev_enumerate_new(context.get()),
                                                                          udev_enumerate_unref);
    if (!list || udev_enumerate_add_match_subsystem(list.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(list.get()) < 0)
        return {};

    // The kernel name is kept beside each entry because AttachedTo may be a "COM" name, which no
    // longer holds the sort key.
    std::vector<std::pair<std::string, ModemDevice>> found;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
        std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)), udev_device_unref);
        // A device can vanish between the scan and this lookup; it is skipped.
        if (!dev) continue;
        // Virtual terminals and pseudo-terminals have no hardware behind them.
        udev_device* parent = udev_device_get_parent(dev.get());
        // The parent and these strings belong to dev and must not be released here or used after
        // it.
        const char* sysname = udev_device_get_sysname(dev.get());
        const char* node = udev_device_get_devnode(dev.get());
        if (!parent || !sysname || !node) continue;
        const std::string name = sysname;
        if (name.starts_with("ttyS")) {
            // Every possible serial port has a node; only one with a UART (type not 0) is there.
            const char* type = udev_device_get_sysattr_value(dev.get(), "type");
            if (!type || std::string(type) == "0") continue;
        }
        ModemDevice modem;
        modem.Model = Name(dev.get(), "ID_MODEL_FROM_DATABASE", "ID_MODEL");
        const std::string vendor = Name(dev.get(), "ID_VENDOR_FROM_DATABASE", "ID_VENDOR");
        std::string driver = Property(dev.get(), "ID_USB_DRIVER");
        if (driver.empty())
            if (const char* d = udev_device_get_driver(parent)) driver = d;
        // With both parts known this gives "vendor (driver)"; with one it is that part alone, and
        // with neither it is empty.
        modem.DriverDesc = vendor.empty() ? driver : driver.empty() ? vendor : vendor + " (" + driver + ")";
        const auto [kind, number] = SortKey(name);
        // ttyS0 becomes "COM1", the numbering PortDevicePath turns back into a path; other kinds
        // keep their device node, such as "/dev/ttyUSB0".
        modem.AttachedTo =
            kind == "ttyS" && number >= 0 ? "COM" + std::to_string(number + 1) : std::string(node);
        found.emplace_back(name, std::move(modem));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return SortKey(a.first) < SortKey(b.first); });
    std::vector<ModemDevice> modems;
    for (auto& [name, modem] : found)
        modems.push_back(std::move(modem));
    return modems;
}

std::vector<std::string> LineDevices() {
    std::vector<std::string> devices;
    for (const ModemDevice& modem : InstalledModems())
        devices.push_back(modem.AttachedTo);
    return devices;
}

} // namespace ov::comm
