// The installer download: https from the service's own hosts only, streamed into a
// file created new and held, moved into place through that handle, and kept only
// with our publisher's signature, read through that same handle.
#include <filesystem>

#include "core/config/config_manager.h"
#include "core/services/updater/updater.h"
#include "platform/diagnostics.h"
#include "platform/text.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

// Cancelled is kept apart from Failed because both discard the file but only a failure is logged.
enum class Outcome { Done, Cancelled, Failed };

struct StreamResult {
    Outcome outcome = Outcome::Done;
    std::string failure;
};

StreamResult failed(std::string text) { return {Outcome::Failed, std::move(text)}; }

// Copies the response body into `file` block by block. On a failure or a cancel the part already
// written stays there; the caller discards it.
StreamResult stream_to_file(HttpClient& http, const std::string& url, HeldDownload& file,
                            const DownloadProgress& progress_callback, const CancelCheck& cancel_check) {
    HttpOpenResult opened = http.get(HttpRequest{url, std::string(UPDATER_USER_AGENT), DOWNLOAD_TIMEOUT});
    if (!opened.response) return failed(opened.error);
    HttpResponse& response = *opened.response;
    if (response.status() < 200 || response.status() > 299) return failed("HTTP status " + std::to_string(response.status()));
    const std::optional<std::uint64_t> announced = response.content_length();
    // The progress callback gets a total of 0 when the server announced no length.
    const std::uint64_t total = announced.value_or(0);

    std::string block(DOWNLOAD_BLOCK_SIZE, '\0');
    std::uint64_t written = 0;
    for (;;) {
        // Asked before each read, so a cancel takes effect after at most one more block.
        if (cancel_check && cancel_check()) return {Outcome::Cancelled, {}};
        const HttpRead read = response.read(block.data(), block.size());
        if (read.failed()) return failed(read.error);
        if (read.count == 0) break;
        if (auto error = file.write(std::string_view(block.data(), read.count))) return failed(*error);
        written += read.count;
        if (progress_callback) progress_callback(written, total);
    }
    // A connection that ends early looks like the end of the body to some transports;
    // the announced length tells a whole file from a cut one.
    if (announced && written != *announced) {
        return failed("the connection ended after " + std::to_string(written) + " of " + std::to_string(*announced) +
                      " bytes");
    }
    return {};
}

}  // namespace

// Returns the held installer, or null after a refused address, a cancel, a failure or a bad
// signature. The address checks come before anything touches the disk.
std::unique_ptr<HeldDownload> download_installer(const InstallerDownloadParts& parts, const std::string& download_url,
                                                 const std::string& dest_path,
                                                 const DownloadProgress& progress_callback,
                                                 const CancelCheck& cancel_check) {
    if (download_url.empty() || !starts_with_icase(download_url, "https://")) {
        diagnostics::line() << "[ERROR] Rejecting unencrypted download URL.";
        return nullptr;
    }
    if (!is_own_https_address(download_url, parts.hosts)) {
        diagnostics::line() << "[ERROR] Rejecting download URL outside the update service: " << download_url;
        return nullptr;
    }

    const fs::path dest = path_from_utf8(dest_path);
    fs::path temp = dest;
    // Only the extension differs, so the temporary file lies in the same folder as the
    // destination.
    temp.replace_extension(fs::path(std::string(TEMP_DOWNLOAD_EXTENSION)));

    StreamResult result;
    std::unique_ptr<HeldDownload> file;
    std::error_code error;
    // A bare file name has no folder to create, and one that already exists is no error; `error`
    // stays clear in both cases.
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), error);
    if (error) {
        result = failed("cannot create " + path_to_utf8(dest.parent_path()) + ": " + error.message());
    } else {
        HeldDownloadResult created = parts.files.create(path_to_utf8(temp));
        file = std::move(created.file);
        result = file ? stream_to_file(parts.http, download_url, *file, progress_callback, cancel_check)
                      : failed(created.error);
    }
    // Only a complete stream gets its final name. A failed move turns the result into a failure,
    // so the cleanup below handles it as well.
    if (result.outcome == Outcome::Done) {
        if (auto moved = file->finish(dest_path)) result = failed(*moved);
    }
    if (result.outcome != Outcome::Done) {
        if (result.outcome == Outcome::Failed) diagnostics::line() << "[ERROR] download_installer: " << result.failure;
        // `file` is null when the folder or the temporary file could not be created.
        if (file) file->discard();
        return nullptr;
    }

    // Read through the held handle: nothing can change the file between this check
    // and the installer's start.
    const SignatureVerdict verdict = parts.signatures.verify(*file, parts.signer_key_sha256);
    if (!verdict.valid) {
        diagnostics::line() << "[WARN] download_installer: the installer has no valid signature and was deleted ("
                            << verdict.reason << ").";
        file->discard();
        return nullptr;
    }
    return file;
}

void HeldInstaller::keep(std::unique_ptr<HeldDownload> installer) {
    // Replaces an installer kept earlier, whose handle object is destroyed under the lock; passing
    // null empties the slot.
    std::lock_guard hold(lock_);
    installer_ = std::move(installer);
}

std::unique_ptr<HeldDownload> HeldInstaller::take(const std::string& path) {
    std::lock_guard hold(lock_);
    // A different path returns null and leaves the kept installer where it is.
    if (!installer_ || installer_->path() != path) return nullptr;
    // Moving out empties the slot, so an installer is handed over once and a second call gets
    // null. The explicit move is needed because a member is not moved implicitly on return.
    return std::move(installer_);
}

}  // namespace varto
