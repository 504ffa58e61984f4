// The installer download: https only, streamed into a temporary file beside the
// target, one replacing rename, and kept only with a valid signature.
#include <filesystem>
#include <fstream>

#include "core/config/config_manager.h"
#include "core/services/updater/updater.h"
#include "platform/diagnostics.h"
#include "platform/text.h"

namespace varto {
namespace {

namespace fs = std::filesystem;

enum class Outcome { Done, Cancelled, Failed };

struct StreamResult {
    Outcome outcome = Outcome::Done;
    std::string failure;
};

StreamResult failed(std::string text) { return {Outcome::Failed, std::move(text)}; }

StreamResult stream_to_file(HttpClient& http, const std::string& url, const fs::path& temp,
                            const DownloadProgress& progress_callback, const CancelCheck& cancel_check) {
    HttpOpenResult opened = http.get(HttpRequest{url, std::string(UPDATER_USER_AGENT), DOWNLOAD_TIMEOUT});
    if (!opened.response) return failed(opened.error);
    HttpResponse& response = *opened.response;
    if (response.status() < 200 || response.status() > 299) return failed("HTTP status " + std::to_string(response.status()));
    const std::optional<std::uint64_t> announced = response.content_length();
    const std::uint64_t total = announced.value_or(0);

    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return failed("cannot open " + path_to_utf8(temp) + " for writing");
    std::string block(DOWNLOAD_BLOCK_SIZE, '\0');
    std::uint64_t written = 0;
    for (;;) {
        if (cancel_check && cancel_check()) return {Outcome::Cancelled, {}};
        const HttpRead read = response.read(block.data(), block.size());
        if (read.failed()) return failed(read.error);
        if (read.count == 0) break;
        if (!out.write(block.data(), static_cast<std::streamsize>(read.count))) {
            return failed("cannot write to " + path_to_utf8(temp));
        }
        written += read.count;
        if (progress_callback) progress_callback(written, total);
    }
    out.close();
    if (out.fail()) return failed("cannot write to " + path_to_utf8(temp));
    // A connection that ends early looks like the end of the body to some transports;
    // the announced length tells a whole file from a cut one.
    if (announced && written != *announced) {
        return failed("the connection ended after " + std::to_string(written) + " of " + std::to_string(*announced) +
                      " bytes");
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

bool download_installer(HttpClient& http, const SignatureCheck& signature_valid, const std::string& download_url,
                        const std::string& dest_path, const DownloadProgress& progress_callback,
                        const CancelCheck& cancel_check) {
    if (download_url.empty() || !starts_with_icase(download_url, "https://")) {
        diagnostics::line() << "[ERROR] Rejecting unencrypted download URL.";
        return false;
    }

    const fs::path dest = path_from_utf8(dest_path);
    fs::path temp = dest;
    temp.replace_extension(fs::path(std::string(TEMP_DOWNLOAD_EXTENSION)));

    StreamResult result;
    std::error_code error;
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), error);
    if (error) {
        result = failed("cannot create " + path_to_utf8(dest.parent_path()) + ": " + error.message());
    } else {
        result = stream_to_file(http, download_url, temp, progress_callback, cancel_check);
    }
    if (result.outcome == Outcome::Done) {
        fs::rename(temp, dest, error);
        if (error) result = failed("cannot move the download to " + dest_path + ": " + error.message());
    }
    if (result.outcome != Outcome::Done) {
        if (result.outcome == Outcome::Failed) diagnostics::line() << "[ERROR] download_installer: " << result.failure;
        remove_quietly(temp);
        return false;
    }

    // A file that fails the check is never left where it could be started.
    if (!signature_valid || !signature_valid(dest_path)) {
        diagnostics::line() << "[WARN] download_installer: the installer has no valid signature and was deleted.";
        remove_quietly(dest);
        return false;
    }
    return true;
}

}  // namespace varto
