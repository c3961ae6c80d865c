// The station's language: the language file in use, single texts by key, the translation
// generation that forms compare against, and message boxes with texts, captions and button
// captions from the file, optionally closing themselves after a countdown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/TMyCriticalSection.h"
#include "platform/rtl/TMemIniFile.h"

class QTimer;

// Modal results.
enum : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrHelp = 11
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Message-box buttons as a bit set; each button's bit is 1 << (its modal result - 1).
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons MsgButton(int modalResult) { return 1u << (modalResult - 1); }
constexpr TMsgDlgButtons mbOK = MsgButton(mrOk);
constexpr TMsgDlgButtons mbCancel = MsgButton(mrCancel);
constexpr TMsgDlgButtons mbAbort = MsgButton(mrAbort);
constexpr TMsgDlgButtons mbRetry = MsgButton(mrRetry);
constexpr TMsgDlgButtons mbIgnore = MsgButton(mrIgnore);
constexpr TMsgDlgButtons mbYes = MsgButton(mrYes);
constexpr TMsgDlgButtons mbNo = MsgButton(mrNo);
constexpr TMsgDlgButtons mbAll = MsgButton(mrAll);
constexpr TMsgDlgButtons mbNoToAll = MsgButton(mrNoToAll);
constexpr TMsgDlgButtons mbYesToAll = MsgButton(mrYesToAll);
constexpr TMsgDlgButtons mbHelp = MsgButton(mrHelp);
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// What a message box shows. Line breaks in texts are CR.
struct TMessageBoxSpec {
    std::string text;
    TMsgDlgType type = TMsgDlgType::mtInformation;
    TMsgDlgButtons buttons = mbOK;
    // Caption per modal result present in `buttons`; empty keeps the built-in caption.
    std::vector<std::pair<int, std::string>> buttonCaptions;
    std::string caption;  // empty keeps the built-in caption of the dialog type
};

// One message box on screen, implemented by the user interface (tests fake it).
class TMessageBoxView {
public:
    virtual ~TMessageBoxView() = default;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Repaint() = 0;
    // Ends the modal show with this result.
    virtual void CloseWithResult(int modalResult) = 0;
    // Shows the box centred on the screen and returns its modal result.
    virtual int ShowModal() = 0;
};
using TMessageBoxFactory = std::function<std::unique_ptr<TMessageBoxView>(const TMessageBoxSpec&)>;
void SetMessageBoxFactory(TMessageBoxFactory factory);

// A plain message box (no icon, one OK button) with Text, its "\n" marks as line breaks;
// traced when there is no display.
void ShowPlainMessage(const std::string& text);

// Turns each "\n" mark into CR.
std::string LangLineBreaks(std::string_view text);
// Formats a language text with one string argument through the checked Format; a text
// that does not fit one string argument gets the argument in place of its first "%s".
std::string FormatLangText(const std::string& text, const std::string& arg);

class TInterface {
public:
    explicit TInterface(const std::string& langCode);
    ~TInterface();
    TInterface(const TInterface&) = delete;
    TInterface& operator=(const TInterface&) = delete;

    void SetLanguage(const std::string& code);
    std::string LangFile() const;
    std::string LangCode() const;
    int LCID() const;
    // Raised whenever SetLanguage loads a different file or different texts; a form whose
    // stored generation differs is translated again.
    uint32_t Generation() const;

    std::string ReadLangText(std::string_view section, std::string_view key) const;
    std::string ReadMessageText(std::string_view key) const;
    std::string ReadMessageTextDef(std::string_view key, std::string_view def) const;

    int ShowMessageKey(std::string_view key, TMsgDlgType type, TMsgDlgButtons buttons);
    int ShowMessageKeyFmt(std::string_view key, const std::string& arg, TMsgDlgType type, TMsgDlgButtons buttons,
                          int autoResult, int seconds);
    // The countdown step, run every second by the timer while a counting box is shown.
    void OnMessageTimer();
    bool TimerEnabled() const;
    int TimerTag() const { return fTimerTag; }

    // The languages offered: every "Skins\Interface.*" with an extension of three or more
    // characters and a "Description" "Language" name.
    struct TLanguageEntry {
        std::string name;
        std::string code;      // upper-case extension
        std::string flagFile;  // "Skins\flag-<code>.ico" in the program folder
    };
    // `index` < 0 selects the entry of the language in use; `code` receives the selected code.
    std::vector<TLanguageEntry> LanguageList(int& index, std::string& code) const;

    static std::string LanguageFileName(const std::string& code);
    // The three-letter language abbreviation of the default locale (upper case).
    static std::string LocaleLanguageCode();

private:
    mutable TMyCriticalSection fCS{"TInterface.fCS"};
    std::string fLangFile;
    std::string fLangCode;
    int fLCID = 0;
    uint32_t fGeneration = 1;
    std::unique_ptr<rtl::TMemIniFile> fTexts;
    std::unique_ptr<QTimer> fTimer;
    int fTimerTag = 0;
    int fAutoResult = mrNone;
    TMessageBoxView* fMsgForm = nullptr;
};

extern TInterface* gInterface;
