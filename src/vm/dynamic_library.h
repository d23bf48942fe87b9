// Shared libraries opened when first needed. The line editor (console/)
// and expat (debug/, for -k) are loaded only by a run that uses them, so
// that every other run starts without them.
#pragma once

#include <dlfcn.h>

#include <optional>
#include <type_traits>

namespace nurlo::core {

// A table of a library's functions has a member each(visit) that calls
// visit(pointer, name) for every function; load_library opens the library
// by its ABI name (libedit.so.2) and finds every function, or gives
// nothing when the library or any one of them cannot be had.
template <typename table>
std::optional<table> load_library(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    table functions{};
    bool found = true;
    functions.each([&](auto& pointer, const char* name) {
        void* address = found ? dlsym(handle, name) : nullptr;
        found = address != nullptr;
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(address);
    });
    if (found) return functions;
    dlclose(handle);
    return std::nullopt;
}

}  // namespace nurlo::core
