/*
 * Lists the copies set aside next to a store file by their name prefix, and lengthens files
 * without writing data.
 */
#include "Support/StoreFiles.hpp"

#include <algorithm>
#include <filesystem>

namespace vz::test {

std::vector<std::string> keptAside(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".damaged-";
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        // An rfind at position 0 is a prefix test: for "log.db", only names starting with
        // "log.db.damaged-" count. A missing folder sets error and yields an empty list.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            out.push_back(entry.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void growSparse(const std::string& path, std::int64_t bytes) {
    // resize_file fills the new length with zero bytes without writing them.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + static_cast<std::uintmax_t>(bytes));
}

} // namespace vz::test
