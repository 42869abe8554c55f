#pragma once

#include <optional>
#include <string>

namespace vz::PathText {

// Lexical standardisation: removes "." and empty components, resolves ".." against what precedes
// it ("/.." stays "/"), drops a trailing "/". A relative path stays relative.
std::string standardize(const std::string& path);
// The path with the links of every component resolved (realpath); absent when it cannot be.
std::optional<std::string> resolveLinks(const std::string& path);

} // namespace vz::PathText
