#include "common/TestHelpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/ProgramFolder.h"

namespace fs = std::filesystem;

TTempProgramFolder::TTempProgramFolder(bool withResources) {
    std::string tmpl = (fs::temp_directory_path() / "tervo-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    fPath = tmpl + "/";
    if (withResources)
        fs::copy(TERVO_RESOURCES_DIR, fPath, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    os::SetProgramFolder(fPath);
}

TTempProgramFolder::~TTempProgramFolder() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
}

void TTempProgramFolder::WriteFile(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(fPath) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TTempProgramFolder::ReadFile(const std::string& rel) const { return ReadWholeFile(fPath + rel); }

std::string ReadWholeFile(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    std::ostringstream ss;
    ss << i.rdbuf();
    return ss.str();
}
