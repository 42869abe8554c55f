#include "VoradezEdad/Platform/SharedLibrary.hpp"

#include <dlfcn.h>

namespace vz::SharedLibrary {

void* load(const char* name) noexcept {
    // Every function bound at once, so that a missing one shows here and not in the middle of a call; its
    // names kept to itself, so that they never stand in for another library's.
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* address(void* library, const char* name) noexcept {
    return library != nullptr ? ::dlsym(library, name) : nullptr;
}

} // namespace vz::SharedLibrary
