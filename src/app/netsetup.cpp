// tervo_netsetup <program folder>: lays out the simulated IP recorders of a program folder
// that has no scenario yet: one of each device family. Each recorder's account gets its own
// random password, written once into the scenario "Ini/netdevices.ini" (mode 0600) and once,
// scrambled, into the device table of "Ini/setup.ini", so the station logs in with it and no
// password ships with the sources. A folder that already has a scenario is left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/TTerMemRegistry.h"
#include "platform/os/ProgramFolder.h"

namespace {

constexpr const char* kUser = "admin";
constexpr int kPasswordLength = 20;

std::string RandomPassword() {
    static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device rd;  // the kernel's random source
    std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
    std::string s;
    for (int i = 0; i < kPasswordLength; ++i) s += kChars[pick(rd)];
    return s;
}

// One simulated recorder: its scenario section, its device-table record and its account.
struct TRecorder {
    const char* Name;     // scenario section and device-table name
    int Family;           // TIPDeviceFamily
    const char* Address;  // the farm's address text
    int Port;
    int Type;  // the device's model code
    const char* Serial;
    int Channels;
    int AlarmIn;
    int Ptz;  // the device table's pan-tilt-zoom mask
    std::string Password;
};

// A four-channel recorder of the third family (model code 4, D1 and CIF), a two-channel one
// of the first family (model code 9) and one of the second (model code 1), both D1 and CIF.
std::vector<TRecorder> Recorders() {
    return {{"Recorder", 3, "127.0.0.2", 34567, 4, "BH0001", 4, 4, 15, RandomPassword()},
            {"Recorder 1", 1, "127.0.0.3", 37777, 9, "DH0001", 2, 2, 0, RandomPassword()},
            {"Recorder 2", 2, "127.0.0.4", 8000, 1, "HK0001", 2, 2, 0, RandomPassword()}};
}

std::string Scenario(const std::vector<TRecorder>& recorders) {
    std::string s =
        "; The simulated IP devices of this program folder (made by tervo_netsetup).\n"
        "[General]\n"
        "RealTime=1\n";
    for (const TRecorder& r : recorders) {
        char head[512];
        std::snprintf(head, sizeof head,
                      "\n[%s]\nFamily=%d\nAddress=%s\nPort=%d\nType=%d\nSerial=%s\nChannels=%d\nAudio=0\n"
                      "AlarmIn=%d\nAlarmOut=1\n",
                      r.Name, r.Family, r.Address, r.Port, r.Type, r.Serial, r.Channels, r.AlarmIn);
        s += head;
        if (r.Family == 3) s += "Mac=00:12:34:56:78:9A\nFirmware=V3.1.0\n";
        s += std::string("User0=") + kUser + "\nPassword0=" + r.Password + "\nMain=704x576\nSub=352x288\n";
    }
    return s;
}

bool WritePrivate(const std::string& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok) ::unlink(file.c_str());
    return ok;
}

// The device table's record of a recorder: all its channels, connected at start, the stream
// chosen by the cell's width one at a time.
void WriteDeviceRecord(TTerMemRegistry& reg, const TRecorder& d) {
    // The record of an earlier lay-out is replaced; the operator's own devices stay.
    int index = 0;
    char name[32];
    for (; index < 255; ++index) {
        std::snprintf(name, sizeof name, "IPDev %.3d", index);
        const std::string s = TTerMemRegistry::BuildPath("\\IPDevices", name);
        if (!reg.SectionExists(s) || reg.ReadString(s, "Name", "") == d.Name) break;
    }
    const std::string sec = TTerMemRegistry::BuildPath("\\IPDevices", name);
    const int mask = (1 << d.Channels) - 1;
    reg.CreateKey("\\IPDevices", name);
    reg.WriteString(sec, "Name", d.Name);
    reg.WriteInteger(sec, "Type", d.Family);
    reg.WriteString(sec, "IPAddr", d.Address);
    reg.WriteInteger(sec, "IPPort", d.Port);
    reg.WriteScrambledString(sec, "User", kUser);
    reg.WriteScrambledString(sec, "Password", d.Password);
    reg.WriteString(sec, "DnsIP", "");
    reg.WriteInteger(sec, "DnsPort", 0);
    reg.WriteInteger(sec, "Stream", 3);
    reg.WriteInteger(sec, "Channel1x32", mask);
    reg.WriteInteger(sec, "ChAutoLink1x32", mask);
    reg.WriteInteger(sec, "ChCtrlPTZ1x32", d.Ptz);
    reg.WriteInteger(sec, "ChCtrlSMD1x32", 0);
    reg.WriteBool(sec, "EnSMDMain", false);
    reg.WriteInteger(sec, "DTimeAutoSync", 0);
    reg.WriteBool(sec, "DevAutoCheck", false);
}

bool WriteDeviceRecords(const std::string& setupFile, const std::vector<TRecorder>& recorders) {
    TTerMemRegistry reg(setupFile, false);
    if (reg.Unreadable()) return false;
    for (const TRecorder& r : recorders) WriteDeviceRecord(reg, r);
    return reg.UpdateFile();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    os::SetProgramFolder(argv[1]);
    const std::string scenario = os::ProgramPath("Ini\\netdevices.ini");
    struct stat st {};
    if (::stat(scenario.c_str(), &st) == 0) return 0;  // the folder's own scenario stays
    const std::vector<TRecorder> recorders = Recorders();
    if (!WriteDeviceRecords(os::ProgramPath("Ini\\setup.ini"), recorders)) {
        std::fprintf(stderr, "tervo_netsetup: cannot write the device table of %s\n", argv[1]);
        return 1;
    }
    if (!WritePrivate(scenario, Scenario(recorders))) {
        std::fprintf(stderr, "tervo_netsetup: cannot write %s\n", scenario.c_str());
        return 1;
    }
    return 0;
}
