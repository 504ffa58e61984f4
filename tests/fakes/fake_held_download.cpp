/*
 * Backs a held download with an ordinary file that is reopened for each read or write, so no
 * handle stays open between calls. Writing ends once finish() has moved the file, while reading
 * goes on at the new path.
 */
#include "fakes/fake_held_download.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace varto::testing {

namespace fs = std::filesystem;

FakeHeldDownload::~FakeHeldDownload() {
    std::error_code ignored;
    // discard() only sets the flag; removal waits until here and follows `path_`, so after
    // finish() it hits the final file.
    if (discarded_) fs::remove(path_, ignored);
}

std::string FakeHeldDownload::content() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::uint64_t FakeHeldDownload::size() const { return content().size(); }

bool FakeHeldDownload::read_at(std::uint64_t offset, char* buffer, std::size_t count) const {
    const std::string all = content();
    // Subtracting after the first check avoids overflow in offset + count: for 10 bytes, offset 8
    // and count 3, 2 < 3 refuses the read.
    if (offset > all.size() || all.size() - offset < count) return false;
    all.copy(buffer, count, static_cast<std::size_t>(offset));
    return true;
}

std::optional<std::string> FakeHeldDownload::write(std::string_view bytes) {
    if (finished_) return "the file is no longer open for writing";
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return "cannot write to " + path_;
    return std::nullopt;
}

std::optional<std::string> FakeHeldDownload::finish(const std::string& final_path) {
    std::error_code error;
    fs::rename(path_, final_path, error);
    if (error) return "cannot move the download to " + final_path + ": " + error.message();
    path_ = final_path;
    finished_ = true;
    return std::nullopt;
}

HeldDownloadResult FakeHeldDownloads::create(const std::string& path) {
    if (!create_error.empty()) return {nullptr, create_error};
    std::error_code ignored;
    fs::remove(path, ignored);
    if (!std::ofstream(path, std::ios::binary)) return {nullptr, "cannot create " + path};
    return {std::make_unique<FakeHeldDownload>(path), {}};
}

}  // namespace varto::testing
