/*
 * Parses ini text into an ordered list of sections, each with an ordered vector of name and value
 * pairs, and writes it back in that order. Hash indexes keyed by folded names lead to a section's
 * list node and to a value's position in its vector, so a change must keep index and container in
 * step. Lookups use Find and add nothing, while WriteString and AddSection use Obtain, which
 * creates a missing section. Changes stay in memory until UpdateFile or SaveToFile rewrites the
 * whole file.
 */
#include "platform/rtl/TMemIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/rtl/SysUtils.h"

namespace rtl {

// A failed load is not reported here. The name is kept, so a later UpdateFile can create the file.
TMemIniFile::TMemIniFile(const std::string& fileName) : fFileName(fileName) { LoadFromFile(fileName); }

std::string TMemIniFile::Fold(std::string_view s) { return LowerCase(s); }

TMemIniFile::Section* TMemIniFile::Find(std::string_view section) {
    auto it = fIndex.find(Fold(section));
    return it == fIndex.end() ? nullptr : &*it->second;
}

const TMemIniFile::Section* TMemIniFile::Find(std::string_view section) const {
    auto it = fIndex.find(Fold(section));
    return it == fIndex.end() ? nullptr : &*it->second;
}

// Compares folded names but stores the first spelling: after [Main], a request for MAIN returns
// the same section and GetText still writes [Main].
TMemIniFile::Section& TMemIniFile::Obtain(std::string_view section) {
    std::string key = Fold(section);
    auto it = fIndex.find(key);
    if (it != fIndex.end()) return *it->second;
    fSections.push_back(Section{std::string(section), {}, {}});
    // List iterators stay valid while other sections are added or erased, which is what lets the
    // index hold them.
    auto li = std::prev(fSections.end());
    fIndex.emplace(std::move(key), li);
    return *li;
}

void TMemIniFile::Clear() {
    fSections.clear();
    fIndex.clear();
}

// Lines before the first section header and lines starting with a semicolon are not stored, so
// GetText does not bring them back.
void TMemIniFile::SetText(std::string_view text) {
    Clear();
    Section* cur = nullptr;
    size_t pos = 0;
    // A UTF-8 byte order mark at the start is not part of the first line.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        pos = 3;
    while (pos <= text.size()) {
        size_t e = text.find('\n', pos);
        // Without a further newline e is the end of the text, and the checks on e stop the loop
        // after this line.
        if (e == std::string_view::npos) e = text.size();
        std::string line = Trim(text.substr(pos, e - pos));
        pos = e + 1;
        if (line.empty() || line[0] == ';') {
            if (e >= text.size()) break;
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            // A repeated header reopens the section already stored, so its values are merged.
            cur = &Obtain(line.substr(1, line.size() - 2));
        } else if (cur) {
            size_t eq = line.find('=');
            // The first equals sign splits the line: "a=b=c" gives the name a and the value "b=c".
            // A line without one becomes a name with an empty value, and GetText writes it with
            // the sign.
            std::string name = eq == std::string::npos ? line : Trim(line.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            std::string key = Fold(name);
            auto it = cur->index.find(key);
            if (it == cur->index.end()) {
                cur->index.emplace(std::move(key), cur->values.size());
                cur->values.emplace_back(std::move(name), std::move(value));
            } else {
                // A repeated name keeps its first position and spelling but takes the last value.
                cur->values[it->second].second = std::move(value);
            }
        }
        if (e >= text.size()) break;
    }
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (const auto& s : fSections) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const auto& [n, v] : s.values) {
            out += n;
            out += '=';
            out += v;
            out += "\r\n";
        }
        // SetText skips this blank line, so repeated loads and saves do not pile them up.
        out += "\r\n";
    }
    return out;
}

bool TMemIniFile::LoadFromFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    // A file that cannot be opened still clears the document, so no values of the earlier one
    // remain.
    if (!in) {
        Clear();
        return false;
    }
    std::ostringstream ss;
    // An empty file sets the failbit of ss, which does no harm: str() is then empty, and so is the
    // document.
    ss << in.rdbuf();
    SetText(ss.str());
    return true;
}

bool TMemIniFile::SaveToFile(const std::string& fileName) const {
    // Settings files may hold device accounts: only the station's user may read them.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // The mode given to open applies only to a new file, so an existing one owned by this user is
    // narrowed here: 0644 & 0700 gives 0600.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    const std::string t = GetText();
    size_t done = 0;
    bool ok = true;
    while (ok && done < t.size()) {
        // write may take only part of the text, so done marks where the next call goes on.
        ssize_t n = ::write(fd, t.data() + done, t.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // close runs even after a failed write, and its own failure counts too, since some file
    // systems report write errors only then.
    return (::close(fd) == 0) && ok;
}

bool TMemIniFile::UpdateFile() const { return !fFileName.empty() && SaveToFile(fFileName); }

bool TMemIniFile::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view name) const {
    const Section* s = Find(section);
    return s && s->index.count(Fold(name)) != 0;
}

// out stays unchanged when the section or name is missing, and the result tells a missing entry
// from an empty one.
bool TMemIniFile::TryReadString(std::string_view section, std::string_view name, std::string& out) const {
    const Section* s = Find(section);
    if (!s) return false;
    auto it = s->index.find(Fold(name));
    if (it == s->index.end()) return false;
    out = s->values[it->second].second;
    return true;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view name, std::string_view def) const {
    std::string v;
    return TryReadString(section, name, v) ? v : std::string(def);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view name, std::string_view value) {
    Section& s = Obtain(section);
    std::string key = Fold(name);
    auto it = s.index.find(key);
    if (it == s.index.end()) {
        // The size before the append is the position the new pair will get, so the index entry is
        // made first.
        s.index.emplace(std::move(key), s.values.size());
        s.values.emplace_back(std::string(name), std::string(value));
    } else {
        s.values[it->second].second = std::string(value);
    }
}

long long TMemIniFile::ReadInteger(std::string_view section, std::string_view name, long long def) const {
    std::string v;
    if (!TryReadString(section, name, v)) return def;
    return StrToIntDef(v, def);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view name, long long value) {
    WriteString(section, name, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view name, bool def) const {
    // Any non-zero number counts as true, and def passes through ReadInteger as 1 or 0.
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

void TMemIniFile::AddSection(std::string_view section) { Obtain(section); }

void TMemIniFile::EraseSection(std::string_view section) {
    auto it = fIndex.find(Fold(section));
    if (it == fIndex.end()) return;
    // The list node goes first, because erasing the index entry would destroy the iterator that
    // leads to it.
    fSections.erase(it->second);
    fIndex.erase(it);
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view name) {
    Section* s = Find(section);
    if (!s) return;
    auto it = s->index.find(Fold(name));
    if (it == s->index.end()) return;
    s->values.erase(s->values.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing moves the later pairs down, so positions are rebuilt: of A, B, C, deleting A leaves
    // B at 0 and C at 1.
    s->index.clear();
    for (size_t i = 0; i < s->values.size(); ++i) s->index.emplace(Fold(s->values[i].first), i);
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> r;
    r.reserve(fSections.size());
    for (const auto& s : fSections) r.push_back(s.name);
    return r;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> r;
    if (const Section* s = Find(section))
        for (const auto& v : s->values) r.push_back(v.first);
    return r;
}

std::vector<std::pair<std::string, std::string>> TMemIniFile::ReadSectionValues(std::string_view section) const {
    // The caller gets a copy, which later changes to the document do not touch.
    if (const Section* s = Find(section)) return s->values;
    return {};
}

}  // namespace rtl
