/*
 * Loads the station's settings from the registry store into a TSystemParam and later writes back
 * just the values that changed. Loading checks the System and Display sections first, as the
 * station cannot do without them, and reads the optional sections only when both are complete.
 * Storing normalizes the new record, compares it field by field with the current one, flushes the
 * file, replaces the current record and then calls the hooks. The comparison is made against
 * memory and not the store, so a default taken while loading is not written until its value
 * changes. Key names must match between the readers and the writers.
 */
#include "engine/TSystemParam.h"

#include "platform/rtl/SysUtils.h"

namespace {

const char* const kSystem = "System";
const char* const kIPDevices = "IPDevices";
const char* const kDisplay = "Display";
const char* const kSkins = "Skins";
const char* const kDataBase = "DataBase";
const char* const kWorkPath = "WorkPath";
const char* const kIPDeviceCheck = "IPDeviceCheck";
const char* const kPresentation = "Presentation";

// Loading and normalizing share this limit, so an overlong text that was cut on loading does not
// look changed when it is stored.
std::string Short(const std::string& s) { return rtl::Utf8Truncate(s, 255); }

std::string NoBlanks(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

// A binary value of exactly 16 bytes as a rectangle.
bool ReadRect16(TTerMemRegistry& reg, const char* section, const char* name, TRect& r) {
    try {
        // An exception from the read is treated like a missing value: the rectangle is zeroed and
        // the caller reports its name.
        return reg.ReadRectData(section, name, r);
    } catch (const rtl::Exception&) {
        r = TRect{};
        return false;
    }
}

// Each default stands in for a missing value, so a freshly created section yields a complete set
// with all the switches off.
void ReadIPDeviceCheck(TTerMemRegistry& reg, TSystemParam& p) {
    const char* s = kIPDeviceCheck;
    p.EnAll = reg.ReadBool(s, "EnAll", false);
    p.ValDelay = reg.ReadInteger(s, "ValDelay", 24);
    p.EnCon = reg.ReadBool(s, "EnCon", false);
    p.EnTime = reg.ReadBool(s, "EnTime", false);
    p.EnTimeOp = reg.ReadBool(s, "EnTimeOp", false);
    p.ValTime = reg.ReadInteger(s, "ValTime", 1);
    p.EnHDD = reg.ReadBool(s, "EnHDD", false);
    p.EnArch = reg.ReadBool(s, "EnArch", false);
    p.EnArchOp = reg.ReadBool(s, "EnArchOp", false);
    p.ValArchNum = reg.ReadInteger(s, "ValArchNum", 10);
}

void ReadPresentation(TTerMemRegistry& reg, TPresentation& p, rtl::TDateTime now) {
    const char* s = kPresentation;
    p.EnRT = reg.ReadBool(s, "EnRT", false);
    p.EnPB = reg.ReadBool(s, "EnPB", false);
    p.EnSCH = reg.ReadBool(s, "EnSCH", false);
    p.EnFSc = reg.ReadBool(s, "EnFSc", false);
    p.SwTime = reg.ReadInteger(s, "SwTime", 5);
    // The default playback window is the hour that ended exactly one day ago: at noon it runs from
    // 11:00 to 12:00 of the previous day. It depends on now, so without stored values it moves
    // with the time of loading.
    p.PbTimmB = reg.ReadDateTime(s, "PbTimmB", rtl::IncMilliSecond(now, -(rtl::MSecsPerDay + 3600000)));
    p.PbTimeE = reg.ReadDateTime(s, "PbTimeE", rtl::IncMilliSecond(now, -rtl::MSecsPerDay));
    p.OSD = reg.ReadString(s, "OSD", "");
}

// Writers of one value when it changed.
struct TDiffWriter {
    // In each method a is the current value and b the new one; equal values leave the store
    // untouched.
    TTerMemRegistry& reg;
    const char* section;
    void Bool(const char* name, bool a, bool b) {
        if (a != b) reg.WriteBool(section, name, b);
    }
    // 64 bits hold the byte, enum, signed and unsigned 32-bit fields alike, so one method serves
    // them all without changing a value.
    void Int(const char* name, int64_t a, int64_t b) {
        if (a != b) reg.WriteInteger(section, name, b);
    }
    void Str(const char* name, const std::string& a, const std::string& b) {
        if (a != b) reg.WriteString(section, name, b);
    }
    void Time(const char* name, rtl::TDateTime a, rtl::TDateTime b) {
        if (a != b) reg.WriteDateTime(section, name, b);
    }
    void Rect(const char* name, const TRect& a, const TRect& b) {
        if (!(a == b)) reg.WriteRectData(section, name, b);
    }
};

}  // namespace

// Returns false when a required section or rectangle is missing. The fields read up to that point
// stay in p, so a caller must not take p for complete after false. The list of missing names is
// optional and may be null.
bool LoadSystemParams(TTerMemRegistry& reg, TSystemParam& p, rtl::TDateTime now, std::vector<std::string>* missing) {
    auto miss = [&](const std::string& what) {
        if (missing) missing->push_back(what);
    };
    bool ok = true;
    if (reg.SectionExists(kSystem)) {
        const char* s = kSystem;
        p.AutoRun = reg.ReadBool(s, "AutoRun", false);
        p.OnExitAction = static_cast<TShutdownMode>(static_cast<uint8_t>(reg.ReadInteger(s, "OnExitAction", 0)));
        p.AutoRebootT = reg.ReadDateTime(s, "AutoRebootT", 0);
        // The value is read as a signed integer and kept as unsigned 32 bits; StoreSystemParams
        // widens it from unsigned again.
        p.AutoRebootD = static_cast<uint32_t>(reg.ReadInteger(s, "AutoRebootD", 0));
        p.AutoPowerOffT = reg.ReadDateTime(s, "AutoPowerOffT", 0);
        p.AutoPowerOffD = static_cast<uint32_t>(reg.ReadInteger(s, "AutoPowerOffD", 0));
        p.Language = reg.ReadString(s, "Language", "");
    } else {
        miss("[\\System]");
        ok = false;
    }
    // Display is examined only when System was there, so without System the list names that one
    // section and nothing more.
    if (ok) {
        if (reg.SectionExists(kDisplay)) {
            const char* s = kDisplay;
            p.Overlay = reg.ReadBool(s, "Overlay", false);
            p.ViewRectMode = static_cast<uint8_t>(reg.ReadInteger(s, "ViewRectMode", 0));
            // A missing ViewRect does not end the block: SearchRect is still read, so one failed
            // load can name both rectangles.
            if (!ReadRect16(reg, s, "ViewRect", p.ViewRect)) {
                miss("[\\Display] ViewRect");
                ok = false;
            }
            p.ShowChIcon = reg.ReadBool(s, "ShowChIcon", true);
            p.UseIPMnSmt = static_cast<uint8_t>(reg.ReadInteger(s, "UseIPMnSmt", 0));
            p.UseIPMnSmtVal = reg.ReadInteger(s, "UseIPMnSmtVal", -1);
            if (!ReadRect16(reg, s, "SearchRect", p.SearchRect)) {
                miss("[\\Display] SearchRect");
                ok = false;
            }
        } else {
            miss("[\\Display]");
            ok = false;
        }
    }
    // These sections may be absent without failing the load; the fields of an absent one keep what
    // the caller had put in p.
    if (ok) {
        if (reg.SectionExists(kIPDevices)) {
            p.ReConntectTime = reg.ReadInteger(kIPDevices, "ReConntectTime", 5);
            p.ConntectTimeout = reg.ReadInteger(kIPDevices, "ConntectTimeout", 3000);
        }
        if (reg.SectionExists(kSkins)) p.Default = reg.ReadInteger(kSkins, "Default", 0);
        if (reg.SectionExists(kDataBase)) {
            p.DiskList = Short(rtl::UpperCase(reg.ReadString(kDataBase, "DiskList", "")));
            std::string a = rtl::UpperCase(reg.ReadString(kDataBase, "DiskActive", ""));
            // Only the first character is kept, and '\0' stands for no active disk.
            p.DiskActive = a.empty() ? '\0' : a[0];
            p.DiskRemaindSpace = rtl::UpperCase(reg.ReadString(kDataBase, "DiskRemaindSpace", ""));
        }
        if (reg.SectionExists(kWorkPath)) p.RealtimePhoto = Short(reg.ReadString(kWorkPath, "RealtimePhoto", ""));
    }
    // The device check's and the presentation's sections are made when missing; a new one is
    // read at once (its defaults), an existing one only when the required ones were there.
    bool newCheck = !reg.SectionExists(kIPDeviceCheck);
    if (newCheck) reg.CreateKey(std::string("\\") + kIPDeviceCheck);
    if (newCheck || ok) ReadIPDeviceCheck(reg, p);
    bool newPres = !reg.SectionExists(kPresentation);
    if (newPres) reg.CreateKey(std::string("\\") + kPresentation);
    // With a required setting missing, an existing section is passed over here and p.Presentation
    // keeps the caller's values.
    if (newPres || ok) ReadPresentation(reg, p.Presentation, now);
    return ok;
}

// Brings a record into the form that is compared and stored, so that differences in case or blanks
// alone cause no write: a disk list typed in lower case equals the same list in upper case.
TSystemParam NormalizeSystemParams(const TSystemParam& in) {
    TSystemParam p = in;
    p.DiskList = Short(rtl::UpperCase(p.DiskList));
    p.DiskActive = rtl::UpCase(p.DiskActive);
    // Loading leaves blanks in this text, so a stored "A B" differs from its normalized "AB" and
    // is rewritten by the next store, even if the operator changed nothing.
    p.DiskRemaindSpace = NoBlanks(p.DiskRemaindSpace);
    p.RealtimePhoto = Short(p.RealtimePhoto);
    return p;
}

void StoreSystemParams(TTerMemRegistry& reg, TSystemParam& current, const TSystemParam& nextIn,
                       const TSetParamsHooks& hooks) {
    // next is a copy of its own, so nextIn may even refer to the current record.
    const TSystemParam next = NormalizeSystemParams(nextIn);
    // An equal record ends here without flushing the file or calling a hook.
    if (next == current) return;
    // A reference and not a copy: c shows the old values only until current is assigned near the
    // end, so every comparison has to come before that.
    const TSystemParam& c = current;
    {
        TDiffWriter w{reg, kSystem};
        w.Bool("AutoRun", c.AutoRun, next.AutoRun);
        // The enum is stored as its number, the form in which loading reads it back.
        w.Int("OnExitAction", static_cast<int64_t>(c.OnExitAction), static_cast<int64_t>(next.OnExitAction));
        w.Time("AutoRebootT", c.AutoRebootT, next.AutoRebootT);
        w.Int("AutoRebootD", c.AutoRebootD, next.AutoRebootD);
        w.Time("AutoPowerOffT", c.AutoPowerOffT, next.AutoPowerOffT);
        w.Int("AutoPowerOffD", c.AutoPowerOffD, next.AutoPowerOffD);
        w.Str("Language", c.Language, next.Language);
    }
    {
        TDiffWriter w{reg, kIPDevices};
        w.Int("ReConntectTime", c.ReConntectTime, next.ReConntectTime);
        w.Int("ConntectTimeout", c.ConntectTimeout, next.ConntectTimeout);
    }
    {
        TDiffWriter w{reg, kDisplay};
        w.Bool("Overlay", c.Overlay, next.Overlay);
        w.Int("ViewRectMode", c.ViewRectMode, next.ViewRectMode);
        w.Rect("ViewRect", c.ViewRect, next.ViewRect);
        w.Bool("ShowChIcon", c.ShowChIcon, next.ShowChIcon);
        w.Int("UseIPMnSmt", c.UseIPMnSmt, next.UseIPMnSmt);
        w.Int("UseIPMnSmtVal", c.UseIPMnSmtVal, next.UseIPMnSmtVal);
        w.Rect("SearchRect", c.SearchRect, next.SearchRect);
    }
    TDiffWriter{reg, kSkins}.Int("Default", c.Default, next.Default);
    {
        TDiffWriter w{reg, kDataBase};
        w.Str("DiskList", c.DiskList, next.DiskList);
        // No active disk is written as an empty text, which loads back as '\0'; a one-character
        // string would hold a zero byte instead.
        w.Str("DiskActive", c.DiskActive ? std::string(1, c.DiskActive) : std::string(),
              next.DiskActive ? std::string(1, next.DiskActive) : std::string());
        w.Str("DiskRemaindSpace", c.DiskRemaindSpace, next.DiskRemaindSpace);
    }
    TDiffWriter{reg, kWorkPath}.Str("RealtimePhoto", c.RealtimePhoto, next.RealtimePhoto);
    {
        TDiffWriter w{reg, kIPDeviceCheck};
        w.Bool("EnAll", c.EnAll, next.EnAll);
        w.Int("ValDelay", c.ValDelay, next.ValDelay);
        w.Bool("EnCon", c.EnCon, next.EnCon);
        w.Bool("EnTime", c.EnTime, next.EnTime);
        w.Bool("EnTimeOp", c.EnTimeOp, next.EnTimeOp);
        w.Int("ValTime", c.ValTime, next.ValTime);
        w.Bool("EnHDD", c.EnHDD, next.EnHDD);
        w.Bool("EnArch", c.EnArch, next.EnArch);
        w.Bool("EnArchOp", c.EnArchOp, next.EnArchOp);
        w.Int("ValArchNum", c.ValArchNum, next.ValArchNum);
    }
    {
        // The presentation settings are a nested record, so old and new are taken from there and
        // not from c and next directly.
        const TPresentation &a = c.Presentation, &b = next.Presentation;
        TDiffWriter w{reg, kPresentation};
        w.Bool("EnRT", a.EnRT, b.EnRT);
        w.Bool("EnPB", a.EnPB, b.EnPB);
        w.Bool("EnSCH", a.EnSCH, b.EnSCH);
        w.Bool("EnFSc", a.EnFSc, b.EnFSc);
        w.Int("SwTime", a.SwTime, b.SwTime);
        w.Time("PbTimmB", a.PbTimmB, b.PbTimmB);
        w.Time("PbTimeE", a.PbTimeE, b.PbTimeE);
        w.Str("OSD", a.OSD, b.OSD);
    }
    // Both flags are computed before current is replaced; afterwards c would equal next and
    // neither hook would run.
    bool reconnectChanged = c.ReConntectTime != next.ReConntectTime;
    bool autoRunChanged = c.AutoRun != next.AutoRun;
    // Flushed before current changes: should this throw, current keeps the old values and the next
    // call finds the same differences to write again.
    reg.UpdateFile();
    current = next;
    // The hooks come last, so they run with the file updated and current already new. Either may
    // be unset, and each runs only when its own setting changed.
    if (reconnectChanged && hooks.ReconnectTimeChanged) hooks.ReconnectTimeChanged(next.ReConntectTime);
    if (autoRunChanged && hooks.AutoRunChanged) hooks.AutoRunChanged(next.AutoRun);
}
