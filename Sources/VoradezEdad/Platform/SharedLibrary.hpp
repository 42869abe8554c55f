#pragma once

namespace vz::SharedLibrary {

// System libraries that only some runs need (HTTP, HEIC pictures) are loaded when first used rather than
// when the program starts: loading them and everything they pull in costs a short run (a clean, a
// listing) more than its own work. Their file names, with the interface version our headers describe.
#if defined(__APPLE__)
inline constexpr const char* curl = "libcurl.4.dylib";
inline constexpr const char* heif = "libheif.1.dylib";
#else
inline constexpr const char* curl = "libcurl.so.4";
inline constexpr const char* heif = "libheif.so.1";
#endif

// Loads the library `name` (found as the dynamic linker finds a program's own libraries); null when it
// cannot be loaded. A library stays loaded until the process ends, and loading it again is cheap.
void* load(const char* name) noexcept;

// The address of the library's function `name`; null when it has none.
void* address(void* library, const char* name) noexcept;
// Sets `function` to the library's function `name`; false (and null) when it has none.
template <class Function>
bool bind(void* library, Function*& function, const char* name) noexcept {
    function = reinterpret_cast<Function*>(address(library, name));
    return function != nullptr;
}

} // namespace vz::SharedLibrary
