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
