/*
 * Keeps the one interface object that archive code reports to, in an atomic pointer.
 * SetArchiveProgressUi replaces nullptr with the no-op object, so the calls need no null check,
 * only the main thread test.
 */
#include "archive/TArchiveProgressUi.h"

#include <atomic>

#include "platform/rtl/MainThread.h"

namespace {
TArchiveProgressUi gNoUi;
std::atomic<TArchiveProgressUi*> gUi{&gNoUi};
}  // namespace

void SetArchiveProgressUi(TArchiveProgressUi* ui) { gUi.store(ui ? ui : &gNoUi); }
TArchiveProgressUi* CurrentArchiveProgressUi() { return gUi.load(); }

void ArchiveShowStartForm(const std::string& key, const std::string& detail) {
    if (!rtl::IsMainThread()) return;
    TArchiveProgressUi* ui = gUi.load();
    if (ui->StartFormShown()) ui->ShowStartFormText(key, detail);
}

void ArchiveProcessMessages() {
    if (!rtl::IsMainThread()) return;
    gUi.load()->ProcessMessages();
}
