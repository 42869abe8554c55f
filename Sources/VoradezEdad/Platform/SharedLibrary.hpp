#pragma once

namespace vz::SharedLibrary {

// System libraries that only some runs need (HTTP, pictures) are loaded when first used rather than
// when the program starts: loading them and everything they pull in costs a short run (a clean, a
// listing) more than its own work. Their file names, with the interface version our headers describe.
#if defined(__APPLE__)
inline constexpr const char* curl = "libcurl.4.dylib";
inline constexpr const char* heif = "libheif.1.dylib";
inline constexpr const char* turbojpeg = "libturbojpeg.0.dylib";
inline constexpr const char* png = "libpng16.16.dylib";
inline constexpr const char* tiff = "libtiff.6.dylib";
inline constexpr const char* webp = "libwebp.7.dylib";
#else
inline constexpr const char* curl = "libcurl.so.4";
inline constexpr const char* heif = "libheif.so.1";
inline constexpr const char* turbojpeg = "libturbojpeg.so.0";
inline constexpr const char* png = "libpng16.so.16";
inline constexpr const char* tiff = "libtiff.so.6";
inline constexpr const char* webp = "libwebp.so.7";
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

// A table of one library's functions (a struct with a `loaded` flag beside them), filled once for the
// life of the process by `bindAll` from the library `name` at the first call: `loaded` is what
// `bindAll` answers, false when the library or a function is missing. One table type, one library.
template <class Calls>
const Calls& loadOnce(const char* name, bool (*bindAll)(void* library, Calls& calls)) {
    static const Calls calls = [&] {
        Calls bound;
        bound.loaded = bindAll(load(name), bound);
        return bound;
    }();
    return calls;
}

} // namespace vz::SharedLibrary
