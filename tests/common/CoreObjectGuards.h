// The interface texts (gInterface) and the users (gUser) of a test's own in place of the
// process's. The core module owns the station's objects and the global names only point at
// them; a guard sets the object the name points at aside while it lives and points the name
// back at it when it goes, also when the test stopped early on a failed assertion. The objects
// the guard made are freed first, as the station frees its own at the end.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/TInterface.h"
#include "core/TUser.h"

template <class T, T*& Name>
class TCoreObjectGuard {
public:
    // Sets the process's object aside; the name stays empty until Install.
    TCoreObjectGuard() : fSaved(Name) { Name = nullptr; }
    ~TCoreObjectGuard() {
        Free();
        Name = fSaved;
    }
    TCoreObjectGuard(const TCoreObjectGuard&) = delete;
    TCoreObjectGuard& operator=(const TCoreObjectGuard&) = delete;

    // Frees the object in place and makes a fresh one under the name: what the next start makes.
    template <class... Args>
    T& Install(Args&&... args) {
        Free();
        fOwned = std::make_unique<T>(std::forward<Args>(args)...);
        Name = fOwned.get();
        return *fOwned;
    }
    // Frees the object the guard made; the name stays empty.
    void Free() {
        fOwned.reset();
        Name = nullptr;
    }

private:
    T* fSaved;
    std::unique_ptr<T> fOwned;
};

// The interface texts; the constructor with a language code installs them in that language.
class TInterfaceGuard : public TCoreObjectGuard<TInterface, gInterface> {
public:
    TInterfaceGuard() = default;
    explicit TInterfaceGuard(const std::string& LangCode) { Install(LangCode); }
};

// The users, made over the settings store in place (gMemRegistry) by Install.
using TUserGuard = TCoreObjectGuard<TUser, gUser>;
