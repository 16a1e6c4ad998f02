// The modem list read through libudev from a made-up computer: a sysfs tree and a udev database
// in a temporary folder, mounted over /sys and /run in a mount namespace of a child process, so
// that the real libudev reads them as it reads a real computer.
#include "platform/comm/modem_list.h"
#include "tests/support/test_support.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::comm {
namespace {
namespace fs = std::filesystem;

// One tty device of the made-up computer.
struct FakeTty {
    std::string name;   // "ttyACM0"
    std::string parent; // its hardware under sys/devices ("" for a virtual terminal)
    std::string bus;    // the parent's driver: sys/bus/<bus>/drivers/<driver>
    std::string driver;
    int major = 0, minor = 0;
    std::optional<std::string> type;                  // the UART type file of a ttyS port
    std::map<std::string, std::string> udev_database; // properties udev stored for it
};

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void RelativeLink(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    if (fs::is_symlink(link)) return; // ports on one controller share it
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

// Lays out the sysfs tree and the udev database of these devices under `root`.
void MakeComputer(const fs::path& root, const std::vector<FakeTty>& ttys) {
    const fs::path sys = root / "sys";
    fs::create_directories(sys / "class" / "tty");
    fs::create_directories(root / "run" / "udev" / "data");
    for (const FakeTty& t : ttys) {
        const fs::path parent = t.parent.empty() ? sys / "devices" / "virtual" : sys / "devices" / t.parent;
        const fs::path device = parent / "tty" / t.name;
        if (!t.parent.empty()) {
            Write(parent / "uevent", "DRIVER=" + t.driver + "\n");
            const fs::path driver = sys / "bus" / t.bus / "drivers" / t.driver;
            fs::create_directories(driver);
            RelativeLink(driver, parent / "driver");
        }
        const std::string number = std::to_string(t.major) + ":" + std::to_string(t.minor);
        Write(device / "uevent", "MAJOR=" + std::to_string(t.major) + "\nMINOR=" + std::to_string(t.minor) +
                                     "\nDEVNAME=" + t.name + "\n");
        Write(device / "dev", number + "\n");
        if (t.type) Write(device / "type", *t.type + "\n");
        RelativeLink(sys / "class" / "tty", device / "subsystem");
        RelativeLink(device, sys / "class" / "tty" / t.name);
        std::string db;
        for (const auto& [key, value] : t.udev_database)
            db += "E:" + key + "=" + value + "\n";
        Write(root / "run" / "udev" / "data" / ("c" + number), db);
    }
}

// InstalledModems() as a child process sees it with `root` mounted over /sys and /run. Nothing
// when this user may not make a mount namespace (`why` says what failed).
std::optional<std::vector<ModemDevice>> ModemsOf(const fs::path& root, std::string& why) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        auto say = [&](const std::string& line) { (void)!::write(pipe_fds[1], line.data(), line.size()); };
        auto fail = [&](const char* step) {
            say(std::string("!") + step + ": " + std::strerror(errno) + "\n");
            ::_exit(2);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of our own may still mount.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare");
            const std::pair<const char*, std::string> maps[] = {
                {"/proc/self/setgroups", "deny"},
                {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}};
            for (const auto& [file, text] : maps) {
                const int fd = ::open(file, O_WRONLY);
                if (fd < 0 || ::write(fd, text.data(), text.size()) < 0) fail(file);
                ::close(fd);
            }
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
        if (::mount((root / "sys").c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("mount /sys");
        if (::mount((root / "run").c_str(), "/run", nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("mount /run");
        // The tree is a plain folder, not sysfs: let libudev read it all the same.
        ::setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
        for (const ModemDevice& m : InstalledModems())
            say(m.Model + "\t" + m.DriverDesc + "\t" + m.AttachedTo + "\n");
        say(".\n");
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out.starts_with("!")) {
        why = out;
        return std::nullopt;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.ends_with(".\n")) << out;
    std::vector<ModemDevice> modems;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line) && line != ".") {
        ModemDevice m;
        std::istringstream fields(line);
        std::getline(fields, m.Model, '\t');
        std::getline(fields, m.DriverDesc, '\t');
        std::getline(fields, m.AttachedTo, '\t');
        modems.push_back(m);
    }
    return modems;
}

// What every computer has and no modem is: a virtual console, and a serial port without a UART.
const std::vector<FakeTty> kNoModems = {
    {"tty1", "", "", "", 4, 1, std::nullopt, {}},
    {"ttyS1", "platform/serial8250", "platform", "serial8250", 4, 65, "0", {}},
};

const FakeTty kUsbModem = {"ttyACM0",
                           "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0",
                           "usb",
                           "cdc_acm",
                           166,
                           0,
                           std::nullopt,
                           {{"ID_MODEL_FROM_DATABASE", "USR5637 56K Faxmodem"},
                            {"ID_MODEL", "USB_Modem"},
                            {"ID_VENDOR_FROM_DATABASE", "U.S. Robotics"},
                            {"ID_USB_DRIVER", "cdc_acm"}}};
// An adapter the hardware database does not know: its own names, with udev's "_" for blanks.
const FakeTty kUsbAdapter = {
    "ttyUSB0",    "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0",
    "usb-serial", "pl2303",
    188,          0,
    std::nullopt, {{"ID_MODEL", "USB-Serial_Controller"}, {"ID_VENDOR", "Prolific_Technology_Inc."}}};
const FakeTty kSerialPort = {"ttyS0", "platform/serial8250", "platform", "serial8250", 4, 64, "4", {}};

TEST(ModemList, FromAMadeUpComputerWithNoneOneAndThreeModems) {
    struct Case {
        const char* computer;
        std::vector<FakeTty> ttys;
        std::vector<std::array<std::string, 3>> expected; // model, driver description, port
    };
    std::vector<FakeTty> one = kNoModems, three = kNoModems;
    one.push_back(kUsbModem);
    three.insert(three.end(), {kUsbAdapter, kSerialPort, kUsbModem});
    const Case cases[] = {
        {"no modem", kNoModems, {}},
        {"a USB modem", one, {{"USR5637 56K Faxmodem", "U.S. Robotics (cdc_acm)", "/dev/ttyACM0"}}},
        // In the order of kind and number, whatever order the system lists them in.
        {"three modems",
         three,
         {{"USR5637 56K Faxmodem", "U.S. Robotics (cdc_acm)", "/dev/ttyACM0"},
          {"", "serial8250", "COM1"},
          {"USB-Serial Controller", "Prolific Technology Inc. (pl2303)", "/dev/ttyUSB0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.computer);
        test::TempDir root;
        MakeComputer(root.path(), c.ttys);
        std::string why;
        const std::optional<std::vector<ModemDevice>> modems = ModemsOf(root.path(), why);
        if (!modems) GTEST_SKIP() << "No mount namespace for a made-up /sys here: " << why;
        std::vector<std::array<std::string, 3>> got;
        for (const ModemDevice& m : *modems)
            got.push_back({m.Model, m.DriverDesc, m.AttachedTo});
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace ov::comm
