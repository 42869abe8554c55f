/*
 * Makes bundle folders and writes their Info.plist through libplist. writePlist turns the map into
 * a dictionary, with text as strings and numbers as unsigned integers. It encodes the dictionary,
 * copies the bytes out, frees libplist's buffer, and then writes the file. makeBundle creates the
 * folders and calls it.
 */
#include "Support/TestBundles.hpp"

#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vz::test {

void writePlist(const std::string& path, const PlistEntries& entries, PlistFormat format) {
    // The unique_ptr frees the dictionary, and with it every value set into it, also when encoding
    // throws.
    const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
    for (const auto& [key, value] : entries) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(text->c_str()));
        } else {
            plist_dict_set_item(dict.get(), key.c_str(),
                                plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(value))));
        }
    }
    char* data = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::xml) {
        plist_to_xml(dict.get(), &data, &length);
    } else {
        plist_to_bin(dict.get(), &data, &length);
    }
    if (data == nullptr) {
        throw std::runtime_error("cannot encode " + path);
    }
    // Copying into a string lets the buffer be freed with the free function that matches its
    // format, before any file operation that might throw.
    const std::string bytes(data, length);
    if (format == PlistFormat::xml) {
        plist_to_xml_free(data);
    } else {
        plist_to_bin_free(data);
    }
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string makeBundle(const std::string& path, const PlistEntries& entries, PlistFormat format) {
    fs::create_directories(path + "/Contents/MacOS");
    // With no entries the bundle gets no Info.plist at all.
    if (!entries.empty()) {
        writePlist(path + "/Contents/Info.plist", entries, format);
    }
    return path;
}

} // namespace vz::test
