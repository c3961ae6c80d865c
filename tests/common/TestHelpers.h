// Shared test support: a temporary program folder per test.
#pragma once

#include <string>

// Makes a fresh temporary folder, optionally fills it with the program folder's resource
// files, and makes it the program folder until destroyed (then removes it).
class TTempProgramFolder {
public:
    explicit TTempProgramFolder(bool withResources = false);
    ~TTempProgramFolder();
    const std::string& Path() const { return fPath; }  // ends in "/"
    std::string File(const std::string& rel) const { return fPath + rel; }
    void WriteFile(const std::string& rel, const std::string& content) const;
    std::string ReadFile(const std::string& rel) const;

private:
    std::string fPath;
};

std::string ReadWholeFile(const std::string& path);

// The settings text without the sections the shipped defaults add for recording (the two
// built-in schedules and the four simulated channels on the continuous one), for tests that
// start from settings in which nothing records.
std::string WithoutDefaultRecording(const std::string& ini);

// Runs probe in a child process under another user id than the test's own and returns its
// result (0..99). As root the child drops to the unprivileged user 65534; otherwise it cannot
// change users, and the result is kCannotSwitchUser (the caller skips with that reason).
constexpr int kCannotSwitchUser = 100;
int RunAsOtherUser(int (*probe)(const std::string& arg), const std::string& arg);
// Makes the folder and every folder above it up to the temporary folder passable for another
// user, so only the mode of the file itself decides whether that user may open it.
void OpenFoldersToOtherUsers(const std::string& folder);
