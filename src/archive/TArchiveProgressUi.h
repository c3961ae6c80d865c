// What the archive files need from the user interface while they repair or rebuild a disk:
// the start window (shown, and a text on it) and the message pump. The interface sets its
// own object; without one nothing is shown. Calls reach it only on the main thread, so a
// repair started by the archive engine's thread never touches the interface.
#pragma once

#include <string>

class TArchiveProgressUi {
public:
    virtual ~TArchiveProgressUi() = default;
    virtual bool StartFormShown() { return false; }
    // key: the language key of the text ("StartForm_RestoreDBFile"); detail: the file name.
    virtual void ShowStartFormText(const std::string& key, const std::string& detail) {
        (void)key;
        (void)detail;
    }
    virtual void ProcessMessages() {}
};

// nullptr puts the no-op object back. The object must outlive its use.
void SetArchiveProgressUi(TArchiveProgressUi* ui);
// The object set now (the no-op object when none is).
TArchiveProgressUi* CurrentArchiveProgressUi();

void ArchiveShowStartForm(const std::string& key, const std::string& detail);
void ArchiveProcessMessages();
