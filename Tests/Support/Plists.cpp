/*
 * Builds libplist trees for tests and writes them out. Each builder returns a new node, and
 * containers take in the nodes passed to them. writePlist encodes the root as XML or binary, frees
 * the tree, and then writes the bytes.
 */
#include "Support/Plists.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vz::test {

plist_t plistText(const std::string& text) {
    return plist_new_string(text.c_str());
}

plist_t plistFlag(bool value) {
    return plist_new_bool(value ? 1 : 0);
}

plist_t plistList(std::initializer_list<plist_t> elements) {
    plist_t list = plist_new_array();
    for (plist_t element : elements) {
        // After this call the list holds the element, so the caller must not free it on its own.
        plist_array_append_item(list, element);
    }
    return list;
}

plist_t plistDict(std::initializer_list<std::pair<const char*, plist_t>> entries) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : entries) {
        plist_dict_set_item(dict, key, value);
    }
    return dict;
}

std::int64_t writePlist(const std::string& path, plist_t root, PlistFormat format) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    // The tree is freed before the encoding is checked, so the root is consumed even when this
    // throws.
    plist_free(root);
    if (bytes == nullptr) {
        throw std::runtime_error("cannot encode " + path);
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes, length);
    if (format == PlistFormat::xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    // This is the encoded length, which is the file's size once the write has gone through.
    return static_cast<std::int64_t>(length);
}

} // namespace vz::test
