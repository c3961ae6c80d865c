// An ini document held in memory: sections and values keep their order, names compare
// without ASCII case through an index (no look-up scans), CR LF is written and LF accepted,
// lines may be of any length. Not thread-safe: its owner locks.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rtl {

class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads the file when it exists (a missing file gives an empty document).
    explicit TMemIniFile(const std::string& fileName);

    const std::string& FileName() const { return fFileName; }
    void SetFileName(const std::string& f) { fFileName = f; }

    void Clear();
    void SetText(std::string_view text);  // replaces the whole document
    std::string GetText() const;          // the document as written to disk (CR LF)
    bool LoadFromFile(const std::string& fileName);
    // Writes the whole document to FileName(); false when it cannot be written.
    bool UpdateFile() const;
    bool SaveToFile(const std::string& fileName) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view name) const;
    std::string ReadString(std::string_view section, std::string_view name, std::string_view def) const;
    bool TryReadString(std::string_view section, std::string_view name, std::string& out) const;
    void WriteString(std::string_view section, std::string_view name, std::string_view value);
    long long ReadInteger(std::string_view section, std::string_view name, long long def) const;
    void WriteInteger(std::string_view section, std::string_view name, long long value);
    bool ReadBool(std::string_view section, std::string_view name, bool def) const;
    void WriteBool(std::string_view section, std::string_view name, bool value);
    // Adds an empty section (no-op when it exists).
    void AddSection(std::string_view section);
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view name);

    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // value names
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
        std::unordered_map<std::string, size_t> index;  // folded name -> position in values
    };
    static std::string Fold(std::string_view s);
    Section* Find(std::string_view section);
    const Section* Find(std::string_view section) const;
    Section& Obtain(std::string_view section);

    std::string fFileName;
    std::list<Section> fSections;
    std::unordered_map<std::string, std::list<Section>::iterator> fIndex;
};

}  // namespace rtl
