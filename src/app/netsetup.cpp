// tervo_netsetup <program folder>: lays out the simulated IP recorder of a program folder
// that has no scenario yet. The recorder's account gets a random password, written once
// into the scenario "Ini/netdevices.ini" (mode 0600) and once, scrambled, into the device
// table of "Ini/setup.ini", so the station logs in with it and no password ships with the
// sources. A folder that already has a scenario is left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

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

// The scenario: a four-channel recorder of the third family (model code 4, D1 and CIF).
std::string Scenario(const std::string& password) {
    return "; The simulated IP devices of this program folder (made by tervo_netsetup).\n"
           "[General]\n"
           "RealTime=1\n"
           "\n"
           "[Recorder]\n"
           "Family=3\n"
           "Address=127.0.0.2\n"
           "Port=34567\n"
           "Type=4\n"
           "Serial=BH0001\n"
           "Mac=00:12:34:56:78:9A\n"
           "Channels=4\n"
           "Audio=0\n"
           "AlarmIn=4\n"
           "AlarmOut=1\n"
           "Firmware=V3.1.0\n"
           "User0=" +
           std::string(kUser) + "\nPassword0=" + password +
           "\n"
           "Main=704x576\n"
           "Sub=352x288\n";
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

// The device table's record of the recorder: all four channels, connected at start, the
// stream chosen by the cell's width one at a time.
bool WriteDeviceRecord(const std::string& setupFile, const std::string& password) {
    TTerMemRegistry reg(setupFile, false);
    if (reg.Unreadable()) return false;
    // The record of an earlier lay-out is replaced; the operator's own devices stay.
    int index = 0;
    char name[32];
    for (; index < 255; ++index) {
        std::snprintf(name, sizeof name, "IPDev %.3d", index);
        const std::string s = TTerMemRegistry::BuildPath("\\IPDevices", name);
        if (!reg.SectionExists(s) || reg.ReadString(s, "Name", "") == "Recorder") break;
    }
    const std::string sec = TTerMemRegistry::BuildPath("\\IPDevices", name);
    reg.CreateKey("\\IPDevices", name);
    reg.WriteString(sec, "Name", "Recorder");
    reg.WriteInteger(sec, "Type", 3);
    reg.WriteString(sec, "IPAddr", "127.0.0.2");
    reg.WriteInteger(sec, "IPPort", 34567);
    reg.WriteScrambledString(sec, "User", kUser);
    reg.WriteScrambledString(sec, "Password", password);
    reg.WriteString(sec, "DnsIP", "");
    reg.WriteInteger(sec, "DnsPort", 0);
    reg.WriteInteger(sec, "Stream", 3);
    reg.WriteInteger(sec, "Channel1x32", 15);
    reg.WriteInteger(sec, "ChAutoLink1x32", 15);
    reg.WriteInteger(sec, "ChCtrlPTZ1x32", 15);
    reg.WriteInteger(sec, "ChCtrlSMD1x32", 0);
    reg.WriteBool(sec, "EnSMDMain", false);
    reg.WriteInteger(sec, "DTimeAutoSync", 0);
    reg.WriteBool(sec, "DevAutoCheck", false);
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
    const std::string password = RandomPassword();
    if (!WriteDeviceRecord(os::ProgramPath("Ini\\setup.ini"), password)) {
        std::fprintf(stderr, "tervo_netsetup: cannot write the device table of %s\n", argv[1]);
        return 1;
    }
    if (!WritePrivate(scenario, Scenario(password))) {
        std::fprintf(stderr, "tervo_netsetup: cannot write %s\n", scenario.c_str());
        return 1;
    }
    return 0;
}
