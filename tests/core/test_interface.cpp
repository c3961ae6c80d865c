/*
 * Checks the interface texts against language files written to a temporary program folder: the
 * choice of file, the message box built from a text, the countdown, a language switch under a
 * concurrent reader and the language list. Tests that show a message install a fake box through
 * the process-wide factory, which keeps the spec and the caption changes for the assertions. That
 * factory captures the fixture, so TearDown has to remove it. The last test works on the shipped
 * language files and the source tree instead, and holds both against the key list.
 */
#include <gtest/gtest.h>

#include "core/TTerMemRegistry.h"

#include <QLocale>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "common/TestHelpers.h"
#include "core/InterfaceKeys.h"
#include "core/TInterface.h"
#include "core/TerClasses.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TMemIniFile.h"

namespace {

// The [Messages] section comes last, so the lines passed in simply continue it. Each needs its own
// CRLF, and an empty argument leaves a section without keys.
std::string LangFile(const std::string& name, int lcid, const std::string& messages = "") {
    return "[Description]\r\nLanguage=" + name + "\r\nLCID=" + std::to_string(lcid) + "\r\n[Messages]\r\n" + messages;
}

// The default locale belongs to the whole process, so it must not outlive the test. The destructor
// goes back to the system locale, not to the default found before, so these guards do not nest.
struct TLocaleGuard {
    explicit TLocaleGuard(QLocale::Language l) { QLocale::setDefault(QLocale(l)); }
    ~TLocaleGuard() { QLocale::setDefault(QLocale::system()); }
};

// A message box that records what it was asked to show and drives the countdown itself,
// one timer step per loop, as the one-second timer would.
struct TFakeBox : TMessageBoxView {
    TMessageBoxSpec spec;
    std::string caption;
    // Owned by the fixture, so the recorded captions can still be read after the box is gone.
    std::vector<std::string>* captions;
    TInterface* owner;
    int steps;
    // Negative means the box is still open. ShowModal tests the sign, so a closing result of 0
    // ends the loop as well.
    int result = -1;
    TFakeBox(const TMessageBoxSpec& s, std::vector<std::string>* c, TInterface* o, int n)
        : spec(s), caption(s.caption.empty() ? "Information" : s.caption), captions(c), owner(o), steps(n) {}
    std::string Caption() const override { return caption; }
    // Records changes alone: the caption set in the constructor is not in the list, which is why a
    // box without a countdown leaves the list empty.
    void SetCaption(const std::string& c) override {
        caption = c;
        captions->push_back(c);
    }
    void Repaint() override {}
    void CloseWithResult(int r) override { result = r; }
    // A timer step may call CloseWithResult, which ends the loop early. With 0 steps, or when the
    // steps run out first, the result is mrCancel, so a countdown that fails to close the box
    // cannot hang the test.
    int ShowModal() override {
        for (int i = 0; i < steps && result < 0; ++i) owner->OnMessageTimer();
        return result < 0 ? mrCancel : result;
    }
};

class InterfaceTest : public ::testing::Test {
protected:
    TTempProgramFolder folder;
    std::vector<std::string> captions;
    // A copy of the spec, since the box that received it does not outlive the call.
    TMessageBoxSpec lastSpec;
    void SetUp() override {
        // "\\n" in these literals puts a backslash and an n into the file, the line mark that the
        // interface has to translate. There is no MsgButton_No, so the No button has no text of
        // its own.
        folder.WriteFile("Skins/Interface.ENG",
                         LangFile("English", 1033,
                                  "Two=Title><L1\\nL2\r\nMsgButton_Yes=Yes!\r\nMeasurmentSec=sec\r\nArg=Name: %s\\nend\r\n"
                                  "Odd=%d of %s\r\nPercent=100%% %s\r\n"));
        folder.WriteFile("Skins/Interface.RUS", LangFile("Russian", 1049, "Two=Заголовок><Р1\\nР2\r\n"));
        folder.WriteFile("Skins/Interface.DEU", LangFile("Deutsch", 1031));
    }
    void TearDown() override { SetMessageBoxFactory(nullptr); }
    // The factory holds a reference to the interface, so it must not be called once that object is
    // gone. A test with another TInterface has to install its own fake.
    void InstallFake(TInterface& in, int steps) {
        SetMessageBoxFactory([this, &in, steps](const TMessageBoxSpec& s) {
            lastSpec = s;
            return std::make_unique<TFakeBox>(s, &captions, &in, steps);
        });
    }
    // For a name without a dot rfind gives npos, adding 1 wraps to 0, and the whole name is
    // returned.
    static std::string Ext(const std::string& file) { return file.empty() ? "" : file.substr(file.rfind('.') + 1); }
};

TEST_F(InterfaceTest, FallbackChainFromCodeToEnglish) {
    // The language code and the file can differ. With code XYZ, a Ukrainian locale and UKR=RUS,
    // the texts come from the RUS file but LangCode stays UKR. When the chain ends at English,
    // both are ENG.
    struct Case {
        const char* code;
        QLocale::Language locale;
        const char* link;
        const char* file;
        const char* langCode;
    } cases[] = {
        {"RUS", QLocale::French, "", "RUS", "RUS"},                                   // the asked code
        {"", QLocale::German, "", "DEU", "DEU"},                                      // the locale
        {"XYZ", QLocale::Ukrainian, "UKR=RUS\r\n", "RUS", "UKR"},                     // the link entry
        {"", QLocale::French, "FRA=XYZ\r\n*=DEU\r\n", "DEU", "FRA"},                  // the link's "*"
        {"", QLocale::French, "", "ENG", "ENG"},                                      // English
        {"", QLocale::French, "FRA=QQQ\r\n*=QQQ\r\n", "ENG", "ENG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + "/" + c.link);
        // The link file and the locale must be in place before the constructor runs, because the
        // language is chosen there. Writing the file on each pass also drops the entries of the
        // row before.
        folder.WriteFile("Skins/Interface.link", std::string("[UseIfNotExist]\r\n") + c.link);
        TLocaleGuard g(c.locale);
        TInterface in(c.code);
        EXPECT_EQ(Ext(in.LangFile()), c.file);
        EXPECT_EQ(in.LangCode(), c.langCode);
    }
    // The link file of the last row still redirects to QQQ, but a code with a file of its own does
    // not go through it.
    TInterface in("RUS");
    EXPECT_EQ(in.LCID(), 1049);
}

TEST_F(InterfaceTest, ReadLangTextTurnsLineMarksIntoCR) {
    TInterface in("ENG");
    // The mark becomes a lone CR, not CRLF, and "%s" stays because nothing is formatted here.
    EXPECT_EQ(in.ReadMessageText("Arg"), "Name: %s\rend");
    EXPECT_EQ(in.ReadMessageTextDef("Missing", "def"), "def");
    EXPECT_EQ(in.ReadLangText("Nowhere", "x"), "");
}

TEST_F(InterfaceTest, MessageWithCaptionTwoLinesAndButtonTexts) {
    TInterface in("ENG");
    InstallFake(in, 0);
    // Zero steps give mrCancel, although the box has no Cancel button: the result of the box is
    // handed back as it is.
    EXPECT_EQ(in.ShowMessageKey("Two", TMsgDlgType::mtConfirmation, mbYesNo), mrCancel);
    EXPECT_EQ(lastSpec.caption, "Title");
    // "><" splits the entry into caption and text. The two blanks before the CR are added on the
    // way to the box; ReadMessageText returns the same entry without them.
    EXPECT_EQ(lastSpec.text, "L1  \rL2");
    EXPECT_EQ(lastSpec.type, TMsgDlgType::mtConfirmation);
    ASSERT_EQ(lastSpec.buttonCaptions.size(), 2u);
    EXPECT_EQ(lastSpec.buttonCaptions[0], (std::pair<int, std::string>(mrYes, "Yes!")));
    EXPECT_EQ(lastSpec.buttonCaptions[1], (std::pair<int, std::string>(mrNo, "")));  // built-in kept
}

TEST_F(InterfaceTest, MissingMessageKeyRaises) {
    TInterface in("ENG");
    try {
        // Caught by hand instead of with EXPECT_THROW, because the message must name both the key
        // and the file in use.
        in.ShowMessageKey("NoSuchKey", TMsgDlgType::mtError, mbOK);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Message string [NoSuchKey]\r\nin file " + in.LangFile() + "\r\nnot found");
    }
}

TEST_F(InterfaceTest, ArgumentsAreNeverAFormat) {
    TInterface in("ENG");
    InstallFake(in, 0);
    // In "Odd" the leading %d stays as text while %s takes the argument, so no argument is read
    // that was not passed. In "Percent" the doubled sign shrinks to one, giving "100% y".
    struct Case {
        const char* key;
        std::string arg;
        std::string text;
    } cases[] = {
        {"Arg", "a\\nb %d %s", "Name: a  \rb %d %s  \rend"},  // the argument's own marks break lines, its % stays
        {"Arg", "", "Name: %s  \rend"},                       // empty argument leaves "%s"
        {"Odd", "x", "%d of x"},                              // a text that is not a one-string format
        {"Percent", "y", "100% y"},
    };
    for (const auto& c : cases) {
        in.ShowMessageKeyFmt(c.key, c.arg, TMsgDlgType::mtInformation, mbOK, mrNone, 0);
        EXPECT_EQ(lastSpec.text, c.text) << c.key;
    }
}

TEST_F(InterfaceTest, CountdownCountsDownAndClosesWithAutoResult) {
    TInterface in("ENG");
    // 100 steps are far more than the 20 seconds need, so a countdown that did not close the box
    // would show up as mrCancel.
    InstallFake(in, 100);
    // mrOk is not among the Yes and No buttons and not what the fake returns by itself, so it can
    // come from the countdown alone.
    int r = in.ShowMessageKeyFmt("Two", "", TMsgDlgType::mtConfirmation, mbYesNo, mrOk, 20);
    EXPECT_EQ(r, mrOk);
    // One caption per second from 20 down to 1. The box closes without a "[0 sec]" caption, and
    // the unit is the MeasurmentSec text of the language file.
    ASSERT_EQ(captions.size(), 20u);
    EXPECT_EQ(captions.front(), "[20 sec] Title");
    EXPECT_EQ(captions[1], "[19 sec] Title");
    EXPECT_EQ(captions.back(), "[1 sec] Title");
    EXPECT_FALSE(in.TimerEnabled());
    // without a countdown nothing counts
    captions.clear();
    // The same fake still drives its timer steps here, so an empty list shows that a step without
    // a countdown leaves the caption alone.
    in.ShowMessageKey("Two", TMsgDlgType::mtConfirmation, mbYesNo);
    EXPECT_TRUE(captions.empty());
}

TEST_F(InterfaceTest, GenerationChangesWithTheTextsOnly) {
    // With equal LCIDs a generation derived from the LCID would miss the switch from ENG to ENU,
    // and whoever caches texts by generation would keep the old ones.
    folder.WriteFile("Skins/Interface.ENU", LangFile("English (US)", 1033));  // same LCID as ENG
    TInterface in("ENG");
    uint32_t g = in.Generation();
    in.SetLanguage("ENG");
    EXPECT_EQ(in.Generation(), g);
    in.SetLanguage("ENU");
    EXPECT_NE(in.Generation(), g);
    EXPECT_EQ(in.LCID(), 1033);
}

TEST_F(InterfaceTest, SetLanguageSwapsTextsWhileOthersRead) {
    TInterface in("ENG");
    std::atomic<bool> stop{false};
    // Counted in the reader thread and asserted after the join, so the check itself runs on the
    // test's thread.
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            std::string t = in.ReadMessageText("Two");
            // Both files hold this key, so a read during a swap must give one whole text or the
            // other, not an empty or mixed one.
            if (t != "Title><L1\rL2" && t != "Заголовок><Р1\rР2") ++bad;
        }
    });
    // Starts with RUS while ENG is loaded and then alternates, so each call is a real change of
    // texts.
    for (int i = 0; i < 200; ++i) in.SetLanguage(i % 2 ? "ENG" : "RUS");
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(InterfaceTest, LanguageListSelectsTheLanguageInUse) {
    folder.WriteFile("Skins/Interface.link", "[UseIfNotExist]\r\n*=ENG\r\n");
    folder.WriteFile("Skins/Interface.XX", LangFile("Short", 1));  // extension too short
    TInterface in("RUS");
    // In and out: -1 asks for the position of the language in use, while a valid index, as in the
    // second call, is kept and its code returned.
    int index = -1;
    std::string code;
    auto list = in.LanguageList(index, code);
    ASSERT_EQ(list.size(), 3u);  // DEU, ENG, RUS; not the link file, not "XX"
    EXPECT_EQ(list[static_cast<size_t>(index)].name, "Russian");
    EXPECT_EQ(code, "RUS");
    index = 0;
    in.LanguageList(index, code);
    EXPECT_EQ(code, "DEU");
}

TEST(StartupLanguage, ReadFromTheSystemSection) {
    TTempProgramFolder folder;
    EXPECT_EQ(ReadStartupLanguage(), "");  // no settings store yet
    CreateMemRegistry(folder.File("Ini/setup.ini"));
    EXPECT_EQ(ReadStartupLanguage(), "");  // no "\\System" section
    FreeMemRegistry();
    // The value sits in doubled quotes in the file and comes back without them. The store is freed
    // before this and created again after it, so that the new content is read.
    folder.WriteFile("Ini/setup.ini", "[System]\r\nLanguage=\"\"RUS\"\"\r\n");
    CreateMemRegistry(folder.File("Ini/setup.ini"));
    EXPECT_EQ(ReadStartupLanguage(), "RUS");
    FreeMemRegistry();
}

// Every key the code asks for is in both shipped language files, and every key literal the
// sources hand to a language-text call is in the key list.
TEST(LanguageFiles, HoldEveryKeyTheCodeAsksFor) {
    for (const char* lang : {"ENG", "RUS"}) {
        rtl::TMemIniFile ini(std::string(TERVO_RESOURCES_DIR) + "/Skins/Interface." + lang);
        // The value is trimmed first, so a key holding nothing but blanks counts as missing.
        for (const auto& k : kInterfaceKeys)
            EXPECT_FALSE(rtl::Trim(ini.ReadString(k.section, k.key, "")).empty()) << lang << " " << k.section << "/" << k.key;
    }
    std::set<std::string> listed;
    for (const auto& k : kInterfaceKeys)
        if (std::string(k.section) == "Messages") listed.insert(k.key);
    // Literal keys handed to the language-text calls or to the local helpers that pass their
    // key on to them.
    std::regex call(
        R"(\b(ShowMessageKey|ShowMessageKeyFmt|ReadMessageText|ReadMessageTextDef|ShowStartForm|MessageText|)"
        R"(MessageTextDef|MessageTextOrKey)\(\s*\"([^\"]+)\"\s*[,)])");
    // Keys chosen at run time: every literal of an expression assigned to a key variable
    // (for instance a choice by state) is a key the code asks for.
    std::regex chosen(R"(\b[kK]ey\s*=\s*([^;{,]*\"[^;{,]*)[;,])");
    // Takes quoted words shaped like a key: a letter or underscore, then letters, digits,
    // underscores or dots. A literal with a blank in it is passed over.
    std::regex literal(R"(\"([A-Za-z_][A-Za-z0-9_.]*)\")");
    // Without these counts the test would pass unnoticed if a pattern stopped matching or the
    // source folder were empty.
    int found = 0, chosenFound = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(TERVO_RESOURCES_DIR) + "/../src")) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path());
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            ++found;
            EXPECT_TRUE(listed.count((*it)[2])) << (*it)[2] << " in " << e.path();
        }
        for (std::sregex_iterator it(text.begin(), text.end(), chosen), end; it != end; ++it) {
            // Needs a named string, because the iterator below points into it. For key = on ? "A"
            // : "B"; it holds the whole choice, and both A and B are checked.
            const std::string expr = (*it)[1];
            for (std::sregex_iterator l(expr.begin(), expr.end(), literal); l != end; ++l) {
                ++chosenFound;
                EXPECT_TRUE(listed.count((*l)[1])) << (*l)[1] << " chosen in " << e.path();
            }
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(chosenFound, 0);
}

}  // namespace
