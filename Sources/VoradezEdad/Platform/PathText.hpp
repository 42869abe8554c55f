#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::PathText {

// Lexical standardisation: removes "." and empty components, resolves ".." against what precedes
// it ("/.." stays "/"), drops a trailing "/". A relative path stays relative.
std::string standardize(const std::string& path);
// The same, handing back `path` itself when it is already in standard form.
std::string standardize(std::string&& path);
// Whether standardising leaves `path` as it is: no empty, "." or ".." component and no trailing "/". Most
// paths a clean handles are such, and are then taken as they are without being split.
bool isStandard(std::string_view path) noexcept;
// The path with the links of every component resolved (realpath); absent when it cannot be.
std::optional<std::string> resolveLinks(const std::string& path);
// The last component ("/" for "/"); a trailing "/" is ignored.
std::string lastComponent(const std::string& path);
// The folder holding `path`: "/" for top-level items, "" for a bare name.
std::string parentPath(const std::string& path);
// The same, as a view into `path`.
std::string_view parentView(std::string_view path) noexcept;
// `folder` + "/" + `name`, with no doubled slash between them.
std::string join(std::string_view folder, std::string_view name);
// The path without the slashes at its end; "/" stays "/" ("link/" would name the folder a link leads to).
std::string_view withoutTrailingSlashes(std::string_view path) noexcept;
// Whether `path` lies below `folder`, by their text: "/a/b" is inside "/a" and "/a/", "/ab" is not, and
// nothing is inside itself.
bool isInside(std::string_view path, std::string_view folder) noexcept;
// The same, or `path` is `folder` as written.
bool equalOrInside(std::string_view path, std::string_view folder) noexcept;

// A path for display: a leading `home` followed by "/" or the end becomes "~" ("/Users/ann/x" is "~/x");
// "/Users/anna/x" and "/srv/Users/ann/x" stay as they are.
std::string abbreviatingHome(const std::string& path, const std::string& home);
// The same inside a line of text where words may precede the path: only occurrences at the start or after
// a space, followed by "/" or the end, are shortened.
std::string abbreviatingHomeInText(const std::string& text, const std::string& home);

} // namespace vz::PathText
