// The program folder's simulated IP recorder: tervo_netsetup gives the account a random
// password, in the private scenario and scrambled in the device table, and leaves a folder
// with a scenario alone.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <iterator>
#include <set>
#include <string>

#include "common/TestHelpers.h"
#include "core/TTerMemRegistry.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TMemIniFile.h"

// Runs the tervo_netsetup program as a child process on temporary program folders and reads back
// the two files it leaves: Ini/netdevices.ini with the password in clear and Ini/setup.ini with it
// scrambled. The passwords are random, so the tests compare the files with each other rather than
// with a constant. RunNetSetup has to answer 0 before either file is read. The child receives this
// process's environment through environ, which POSIX leaves to the program to declare.
extern char** environ;

namespace {

// Answers the child's exit code, or -1 when it could not be started, could not be waited for or
// was ended by a signal, so a comparison with 0 covers all of these.
int RunNetSetup(const std::string& folder) {
    // posix_spawn wants an argv of non-const char pointers; the local string provides a writable
    // copy of the path for argv[0].
    std::string program = TERVO_NETSETUP;
    char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    // Waiting also guarantees that the child has finished writing before the caller opens its
    // files. WEXITSTATUS has a meaning only after WIFEXITED.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(NetSetup, TheRecordersAccountGetsARandomPasswordInBothPlaces) {
    TTempProgramFolder folder(true);
    ASSERT_EQ(0, RunNetSetup(folder.Path()));
    const std::string scenario = folder.File("Ini/netdevices.ini");
    struct stat st {};
    ASSERT_EQ(0, ::stat(scenario.c_str(), &st));
    // The scenario holds the password in clear, so only the owner may read or write it. The mask
    // drops the file type bits from st_mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    rtl::TMemIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(scenario));
    const std::string password = ini.ReadString("Recorder", "Password0", "");
    EXPECT_GE(password.size(), 16u);
    EXPECT_EQ("admin", ini.ReadString("Recorder", "User0", ""));
    EXPECT_EQ(3, ini.ReadInteger("Recorder", "Family", 0));
    // The device table holds the same account, scrambled: the password is nowhere in clear.
    const std::string setup = ReadWholeFile(folder.File("Ini/setup.ini"));
    // An empty password would be found at position 0, so it fails here too.
    EXPECT_EQ(std::string::npos, setup.find(password));
    {
        TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
        const std::string sec = TTerMemRegistry::BuildPath("\\IPDevices", "IPDev 000");
        std::string user, pw;
        reg.ReadScrambledString(sec, "User", user, "");
        reg.ReadScrambledString(sec, "Password", pw, "");
        EXPECT_EQ("admin", user);
        EXPECT_EQ(password, pw);
        EXPECT_EQ("127.0.0.2", reg.ReadString(sec, "IPAddr", ""));
        EXPECT_EQ(3, reg.ReadInteger(sec, "Stream", 0));
    }
    // A second lay-out keeps the scenario and its password; a new one gets another password.
    ASSERT_EQ(0, RunNetSetup(folder.Path()));
    // Reads through a fresh object because ini still holds what was loaded before the second run.
    EXPECT_EQ(password, [&] {
        rtl::TMemIniFile again;
        again.LoadFromFile(scenario);
        return again.ReadString("Recorder", "Password0", "");
    }());
    TTempProgramFolder other(true);
    ASSERT_EQ(0, RunNetSetup(other.Path()));
    rtl::TMemIniFile second;
    ASSERT_TRUE(second.LoadFromFile(other.File("Ini/netdevices.ini")));
    EXPECT_NE(password, second.ReadString("Recorder", "Password0", ""));
}

// One recorder of each family: the third family's four channels, the first family's model 9 and
// the second family's model 1 with two channels each, every account with its own password.
TEST(NetSetup, EveryFamilyGetsARecorderOfItsOwnInBothPlaces) {
    TTempProgramFolder folder(true);
    ASSERT_EQ(0, RunNetSetup(folder.Path()));
    rtl::TMemIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(folder.File("Ini/netdevices.ini")));
    TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
    struct TCase {
        const char* Name;
        int Family, Type, Channels, Port;
        const char* Address;
    };
    // The order of the rows matters: row i is expected in the device table as section "IPDev 00i".
    const TCase cases[] = {{"Recorder", 3, 4, 4, 34567, "127.0.0.2"},
                           {"Recorder 1", 1, 9, 2, 37777, "127.0.0.3"},
                           {"Recorder 2", 2, 1, 2, 8000, "127.0.0.4"}};
    std::set<std::string> passwords;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Family, ini.ReadInteger(c.Name, "Family", 0));
        EXPECT_EQ(c.Type, ini.ReadInteger(c.Name, "Type", 0));
        EXPECT_EQ(c.Channels, ini.ReadInteger(c.Name, "Channels", 0));
        // ReadString gives a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(c.Address, ini.ReadString(c.Name, "Address", ""));
        EXPECT_EQ(c.Port, ini.ReadInteger(c.Name, "Port", 0));
        const std::string password = ini.ReadString(c.Name, "Password0", "");
        EXPECT_GE(password.size(), 16u);
        passwords.insert(password);
        // The precision pads with zeros: i = 1 gives "IPDev 001".
        const std::string sec = TTerMemRegistry::BuildPath("\\IPDevices", rtl::Format("IPDev %.3d", int(i)));
        EXPECT_EQ(c.Name, reg.ReadString(sec, "Name", ""));
        // The table's Type is the scenario's Family, not its Type: for "Recorder 1" it is 1, not
        // 9.
        EXPECT_EQ(c.Family, reg.ReadInteger(sec, "Type", 0));
        EXPECT_EQ(c.Address, reg.ReadString(sec, "IPAddr", ""));
        EXPECT_EQ(c.Port, reg.ReadInteger(sec, "IPPort", 0));
        // One bit per channel from bit 0: four channels give 16 - 1 = 15, two give 4 - 1 = 3.
        EXPECT_EQ((1 << c.Channels) - 1, reg.ReadInteger(sec, "Channel1x32", 0));
        EXPECT_EQ((1 << c.Channels) - 1, reg.ReadInteger(sec, "ChAutoLink1x32", 0));
        std::string pw;
        reg.ReadScrambledString(sec, "Password", pw, "");
        EXPECT_EQ(password, pw);
    }
    // A set drops duplicates, so its size reaches three only when the passwords all differ.
    EXPECT_EQ(std::size(cases), passwords.size());
    EXPECT_FALSE(reg.SectionExists(TTerMemRegistry::BuildPath("\\IPDevices", "IPDev 003")));
}

}  // namespace
