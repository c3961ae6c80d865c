// A settings store of a test's own in place of the process's store (gMemRegistry). The guard
// sets the process's store aside while it lives and puts it back when it goes; the stores it
// opened are freed without saving, as the station frees its store at the end.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/TTerMemRegistry.h"

class TSettingsStoreGuard {
public:
    // Sets the process's store aside; gMemRegistry stays empty until Open.
    TSettingsStoreGuard() : fSaved(std::move(gMemRegistry)) {}
    // Sets it aside and opens a store over FileName (no legacy import).
    explicit TSettingsStoreGuard(const std::string& FileName) : TSettingsStoreGuard() { Open(FileName); }
    ~TSettingsStoreGuard() {
        gMemRegistry.reset();
        gMemRegistry = std::move(fSaved);
    }
    TSettingsStoreGuard(const TSettingsStoreGuard&) = delete;
    TSettingsStoreGuard& operator=(const TSettingsStoreGuard&) = delete;

    // Frees the store in place and opens a fresh one over FileName: what the next start reads.
    TTerMemRegistry& Open(const std::string& FileName) {
        gMemRegistry.reset();
        gMemRegistry = std::make_unique<TTerMemRegistry>(FileName, false);
        return *gMemRegistry;
    }

private:
    std::unique_ptr<TTerMemRegistry> fSaved;
};
