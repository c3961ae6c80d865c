/*
 * Serves the texts of one language file by section and key, and builds message boxes from them.
 * SetLanguage chooses and parses a file without holding the lock, then swaps code, file name, LCID
 * and texts together under fCS, which the readers also take. Boxes come from an installed factory;
 * without one, or when it yields no box, the text goes to the trace. One timer serves the
 * countdown of whichever box is on top, so its state is saved and restored around each modal show.
 */
#include "core/TInterface.h"

#include <dirent.h>

#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

TInterface* gInterface = nullptr;

namespace {

// Guards gFactory only while it is set or copied; a box is built and shown without it, so code run
// by an open box can show another.
std::mutex gFactoryMutex;
TMessageBoxFactory gFactory;

const char* ButtonKey(int modalResult) {
    switch (modalResult) {
        case mrOk: return "MsgButton_Ok";
        case mrCancel: return "MsgButton_Cancel";
        case mrAbort: return "MsgButton_Abort";
        case mrRetry: return "MsgButton_Retry";
        case mrIgnore: return "MsgButton_Ignore";
        case mrYes: return "MsgButton_Yes";
        case mrNo: return "MsgButton_No";
        case mrAll: return "MsgButton_All";
        case mrNoToAll: return "MsgButton_NotToAll";
        case mrYesToAll: return "MsgButton_YesToAll";
        default: return "MsgButton_Help";
    }
}

}  // namespace

void SetMessageBoxFactory(TMessageBoxFactory factory) {
    std::lock_guard<std::mutex> l(gFactoryMutex);
    gFactory = std::move(factory);
}

void ShowPlainMessage(const std::string& text) {
    TMessageBoxSpec spec;
    spec.type = TMsgDlgType::mtCustom;
    spec.buttons = mbOK;
    // The mark is the two characters backslash and n as typed in the file, not a line feed.
    spec.text = rtl::ReplaceAll(text, "\\n", "\r");
    TMessageBoxFactory factory;
    {
        std::lock_guard<std::mutex> l(gFactoryMutex);
        factory = gFactory;
    }
    std::unique_ptr<TMessageBoxView> view = factory ? factory(spec) : nullptr;
    if (!view) {
        TraceLine(0, "Message box without a display: ", spec.text);
        return;
    }
    view->ShowModal();
}

std::string LangLineBreaks(std::string_view text) { return rtl::ReplaceAll(std::string(text), "\\n", "\r"); }

// When Format rejects "%s in %d", the argument "D:" still gives "D: in %d". A rejected text
// without "%s" comes back unchanged.
std::string FormatLangText(const std::string& text, const std::string& arg) {
    try {
        return rtl::Format(rtl::RuntimeFormat(text), arg);
    } catch (const rtl::EConvertError&) {
        // The text holds conversions other than one "%s": it is never handed on as a format.
        std::string r = text;
        size_t p = r.find("%s");
        if (p != std::string::npos) r.replace(p, 2, arg);
        return r;
    }
}

// fTexts starts as an empty file object because SetLanguage compares the new texts with it. A
// QTimer can only be started and stopped in its own thread, so keyed message boxes belong to the
// thread that creates this object.
TInterface::TInterface(const std::string& langCode)
    : fTexts(std::make_unique<rtl::TMemIniFile>()), fTimer(std::make_unique<QTimer>()) {
    fTimer->setInterval(1000);
    QObject::connect(fTimer.get(), &QTimer::timeout, [this] { OnMessageTimer(); });
    SetLanguage(langCode);
}

// Defined here because the header only declares QTimer, and unique_ptr needs the complete type to
// delete it.
TInterface::~TInterface() = default;

std::string TInterface::LanguageFileName(const std::string& code) {
    return os::ProgramPath("Skins\\Interface." + code);
}

// Uses the terminological ISO 639-2 codes: a German locale gives "DEU", not "GER".
std::string TInterface::LocaleLanguageCode() {
    QLocale loc;
    QString c = QLocale::languageToCode(loc.language(), QLocale::ISO639Part2T);
    return rtl::UpperCase(c.toStdString());
}

// Each step runs only if the ones before left no usable choice. A code that is empty, already in
// use or without a file keeps the current language, yet its file is read again, so edited texts
// are picked up.
void TInterface::SetLanguage(const std::string& code) {
    std::string langCode, langFile;
    {
        std::lock_guard<TMyCriticalSection> l(fCS);
        langCode = fLangCode;
        langFile = fLangFile;
    }
    // 1. the asked language when its file exists
    if (!code.empty() && !rtl::SameText(code, langCode) && rtl::FileExists(LanguageFileName(code))) {
        langCode = code;
        langFile = LanguageFileName(code);
    }
    // 2. the language of the default locale
    if (langCode.empty()) {
        langCode = LocaleLanguageCode();
        langFile = LanguageFileName(langCode);
    }
    // 3. the link file's replacement for the code, then its code of last resort
    if (!rtl::FileExists(langFile)) {
        rtl::TMemIniFile link(LanguageFileName("link"));
        std::string alt = rtl::Trim(link.ReadString("UseIfNotExist", langCode, ""));
        // Only the file is replaced here, langCode stays: if "UKR" has no file and the link file
        // maps it to "RUS", the RUS texts are used under the code UKR.
        langFile = alt.empty() ? std::string() : LanguageFileName(alt);
        if (!rtl::FileExists(langFile)) {
            std::string last = rtl::Trim(link.ReadString("UseIfNotExist", "*", ""));
            langFile = last.empty() ? std::string() : LanguageFileName(last);
        }
    }
    // 4. English
    if (!rtl::FileExists(langFile)) {
        langCode = "ENG";
        langFile = LanguageFileName(langCode);
    }
    auto texts = std::make_unique<rtl::TMemIniFile>();
    int lcid = 0;
    if (rtl::FileExists(langFile)) {
        texts->LoadFromFile(langFile);
        lcid = static_cast<int>(texts->ReadInteger("Description", "LCID", 0));
    } else {
        // With no file at all the texts are empty: reads return empty strings and
        // ShowMessageKeyFmt throws.
        langFile.clear();
    }
    std::lock_guard<TMyCriticalSection> l(fCS);
    // Must be worked out before the members are overwritten. The constructor's first successful
    // load takes the generation from 1 to 2; reloading an unchanged file leaves it alone.
    bool changed = langFile != fLangFile || texts->GetText() != fTexts->GetText();
    fLangCode = langCode;
    fLangFile = langFile;
    fLCID = lcid;
    fTexts = std::move(texts);
    if (changed) ++fGeneration;
}

std::string TInterface::LangFile() const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return fLangFile;
}
std::string TInterface::LangCode() const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return fLangCode;
}
int TInterface::LCID() const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return fLCID;
}
uint32_t TInterface::Generation() const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return fGeneration;
}

std::string TInterface::ReadLangText(std::string_view section, std::string_view key) const {
    std::lock_guard<TMyCriticalSection> l(fCS);
    return LangLineBreaks(fTexts->ReadString(section, key, ""));
}

std::string TInterface::ReadMessageText(std::string_view key) const { return ReadLangText("Messages", key); }

// A key that is present but empty also gets the default.
std::string TInterface::ReadMessageTextDef(std::string_view key, std::string_view def) const {
    std::string s = ReadMessageText(key);
    return s.empty() ? std::string(def) : s;
}

int TInterface::ShowMessageKey(std::string_view key, TMsgDlgType type, TMsgDlgButtons buttons) {
    return ShowMessageKeyFmt(key, std::string(), type, buttons, mrNone, 0);
}

// A missing or empty text throws. With seconds 0 the box has no countdown, and autoResult is
// ignored.
int TInterface::ShowMessageKeyFmt(std::string_view key, const std::string& arg, TMsgDlgType type,
                                  TMsgDlgButtons buttons, int autoResult, int seconds) {
    std::string raw, file;
    {
        std::lock_guard<TMyCriticalSection> l(fCS);
        raw = fTexts->ReadString("Messages", key, "");
        file = fLangFile;
    }
    if (raw.empty())
        throw rtl::Exception(rtl::Format("Message string [%s]\r\nin file %s\r\nnot found", std::string(key), file));
    TMessageBoxSpec spec;
    spec.type = type;
    spec.buttons = buttons;
    std::string text = raw;
    // "Disk><Disk is full" gives the caption "Disk" and the text "Disk is full"; only the first
    // "><" splits.
    if (size_t p = text.find("><"); p != std::string::npos) {
        spec.caption = text.substr(0, p);
        text = text.substr(p + 2);
    }
    text = rtl::ReplaceAll(text, "\\n", "  \r");
    // The second replacement catches marks that came in with the argument. An empty argument
    // leaves "%s" in the text.
    if (text.find("%s") != std::string::npos && !arg.empty())
        text = rtl::ReplaceAll(FormatLangText(text, arg), "\\n", "  \r");
    spec.text = text;
    // For mbYesNo, 32 + 64 = 96, the loop adds captions for 6 (mrYes) and 7 (mrNo).
    for (int mr = mrOk; mr <= mrHelp; ++mr) {
        if (!(buttons & MsgButton(mr))) continue;
        spec.buttonCaptions.emplace_back(mr, ReadMessageText(ButtonKey(mr)));
    }

    TMessageBoxFactory factory;
    {
        std::lock_guard<std::mutex> l(gFactoryMutex);
        factory = gFactory;
    }
    std::unique_ptr<TMessageBoxView> view = factory ? factory(spec) : nullptr;
    if (!view) {
        TraceLine(0, "Message box without a display: " + spec.caption, spec.text);
        return seconds != 0 ? autoResult : mrNone;
    }
    // A box may open while another is shown. The outer box's countdown is set aside here and
    // continues from the same number once the inner one closes.
    TMessageBoxView* outer = fMsgForm;
    int outerTag = fTimerTag, outerAuto = fAutoResult;
    bool outerRunning = fTimer->isActive();
    fMsgForm = view.get();
    if (seconds != 0) {
        fAutoResult = autoResult;
        fTimerTag = seconds;
        fTimer->start();
    } else {
        fTimer->stop();
    }
    int result = view->ShowModal();
    fTimer->stop();
    // fMsgForm does not own the box, so it must stop pointing at this view before the return
    // destroys it.
    fMsgForm = outer;
    fTimerTag = outerTag;
    fAutoResult = outerAuto;
    if (outerRunning && outer) fTimer->start();
    return result;
}

bool TInterface::TimerEnabled() const { return fTimer->isActive(); }

// Counts fTimerTag down and shows it before each decrement: starting at 2, the ticks show 2, then
// 1, and the third closes the box, which makes ShowModal return fAutoResult.
void TInterface::OnMessageTimer() {
    if (!fMsgForm) return;
    if (fTimerTag < 1) {
        fTimer->stop();
        fMsgForm->CloseWithResult(fAutoResult);
        return;
    }
    std::string cap = fMsgForm->Caption();
    // Drops the previous count but keeps the bracket: with the unit "sec", "[5 sec] Disk" is cut
    // to "] Disk" and then becomes "[4 sec] Disk". A first tick turns "Disk" into "] Disk".
    if (!cap.empty() && cap[0] == '[') {
        size_t p = cap.find(']');
        if (p != std::string::npos) cap = cap.substr(p);
    }
    if (cap.find(']') == std::string::npos) cap = "] " + cap;
    fMsgForm->SetCaption(rtl::Format("[%d %s%s", fTimerTag, ReadMessageText("MeasurmentSec"), cap));
    fMsgForm->Repaint();
    rtl::ProcessMessages();
    --fTimerTag;
}

std::vector<TInterface::TLanguageEntry> TInterface::LanguageList(int& index, std::string& code) const {
    std::vector<std::string> names;
    std::string skins = os::ProgramPath("Skins");
    if (DIR* d = ::opendir(skins.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // "Interface." is ten characters long. "Interface.link" passes this test as well and
            // is listed only if it names a language.
            if (n.size() > 10 && rtl::SameText(n.substr(0, 10), "Interface.") && n.size() - 10 >= 3) names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order; sorting keeps list indexes stable between calls.
    std::sort(names.begin(), names.end());
    std::string current = LangCode();
    std::vector<TLanguageEntry> list;
    for (const auto& n : names) {
        std::string path = skins + "/" + n;
        if (!rtl::FileExists(path)) continue;
        rtl::TMemIniFile ini(path);
        std::string lang = rtl::Trim(ini.ReadString("Description", "Language", ""));
        if (lang.empty()) continue;
        std::string ext = rtl::UpperCase(n.substr(10));
        // The list size before the push is the index this entry is about to get.
        if (index < 0 && ext == rtl::UpperCase(current)) index = static_cast<int>(list.size());
        list.push_back({lang, ext, os::ProgramPath("Skins\\flag-" + ext + ".ico")});
    }
    // An index outside the list leaves code as the caller passed it.
    if (index >= 0 && index < static_cast<int>(list.size())) code = list[static_cast<size_t>(index)].code;
    return list;
}
