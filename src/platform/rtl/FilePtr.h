// An owning pointer for a C stream: the stream is closed when the pointer lets it go.
#pragma once

#include <cstdio>
#include <memory>

namespace rtl {

struct TFileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileClose>;

}  // namespace rtl
