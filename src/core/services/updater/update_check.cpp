// Version parsing and the search for a newer release over the three sources.
#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/services/updater/updater.h"
#include "platform/diagnostics.h"
#include "platform/text.h"

namespace varto {
namespace {

using nlohmann::json;

// Whole reply bodies are read only for the small release documents, and only up to
// their size limit: a server cannot make the program hold more.
std::optional<json> fetch_json(HttpClient& http, const std::string& url, std::chrono::milliseconds timeout) {
    HttpOpenResult opened = http.get(HttpRequest{url, std::string(UPDATER_USER_AGENT), timeout});
    if (!opened.response || opened.response->status() != 200) return std::nullopt;
    const auto announced = opened.response->content_length();
    if (announced && *announced > UPDATE_REPLY_SIZE_LIMIT) return std::nullopt;
    std::string body;
    std::string block(DOWNLOAD_BLOCK_SIZE, '\0');
    for (;;) {
        const HttpRead read = opened.response->read(block.data(), block.size());
        if (read.failed()) return std::nullopt;
        if (read.count == 0) break;
        if (read.count > UPDATE_REPLY_SIZE_LIMIT - body.size()) return std::nullopt;
        body.append(block.data(), read.count);
    }
    // The parser accepts only valid UTF-8, so a body in another encoding counts as not JSON.
    json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

// A member counts only with the expected type; null (which the release service sends
// for an empty release text) counts as absent.
std::optional<std::string> text_member(const json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::int64_t size_member(const json& object, const char* name) {
    if (!object.is_object()) return 0;
    const auto found = object.find(name);
    if (found == object.end()) return 0;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return 0;
}

// The dialog hands the page to the shell: a page that is not on the service's own
// hosts is replaced by the service's default page.
std::string own_page(const std::optional<std::string>& page, const std::string& fallback, const UpdateSources& sources) {
    return page && is_own_https_address(*page, sources.hosts) ? *page : fallback;
}

// The first "...setup....exe" wins outright; failing that, the last program file of
// ours that is not the watchdog.
const json* choose_asset(const json& release) {
    const auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) return nullptr;
    const json* chosen = nullptr;
    for (const json& asset : *assets) {
        const std::string name = ascii_lower(text_member(asset, "name").value_or(""));
        if (!name.ends_with(".exe")) continue;
        if (name.find("setup") != std::string::npos) return &asset;
        if (name.find("varto") != std::string::npos && name.find("watchdog") == std::string::npos) chosen = &asset;
    }
    return chosen;
}

std::optional<UpdateInfo> from_release_source(HttpClient& http, const std::string& url, const Version& current,
                                              const std::string& current_version, const UpdateSources& sources) {
    const auto release = fetch_json(http, url, RELEASE_SOURCE_TIMEOUT);
    if (!release || !release->is_object()) return std::nullopt;
    const std::string tag = text_member(*release, "tag_name").value_or("");
    if (!(parse_version(tag) > current)) return std::nullopt;

    UpdateInfo info;
    info.current_version = current_version;
    info.latest_version = tag;
    if (const json* asset = choose_asset(*release)) {
        info.download_url = text_member(*asset, "browser_download_url");
        info.asset_name = text_member(*asset, "name").value_or("");
        info.asset_size = size_member(*asset, "size");
    }
    info.release_notes = text_member(*release, "body").value_or(std::string(RELEASE_NOTES_DEFAULT));
    info.published_at = text_member(*release, "published_at").value_or("");
    info.release_page = own_page(text_member(*release, "html_url"), sources.release_list_page, sources);
    return info;
}

std::optional<UpdateInfo> from_web_version(HttpClient& http, const Version& current, const std::string& current_version,
                                           const UpdateSources& sources) {
    const auto document = fetch_json(http, sources.web_version, WEB_VERSION_TIMEOUT);
    if (!document || !document->is_object()) return std::nullopt;
    const auto windows = document->find("windows");
    if (windows == document->end() || !windows->is_object()) return std::nullopt;
    const std::string latest = text_member(*windows, "latestVersion").value_or("");
    if (!(parse_version(latest) > current)) return std::nullopt;

    UpdateInfo info;
    info.current_version = current_version;
    info.latest_version = latest;
    info.download_url = text_member(*windows, "setupDownloadUrl");
    info.asset_name = std::string(DEFAULT_ASSET_NAME);
    info.asset_size = WEB_VERSION_ASSET_SIZE;
    info.release_notes = text_member(*windows, "changelog").value_or(std::string(WEB_NOTES_DEFAULT));
    info.published_at.clear();
    info.release_page = own_page(text_member(*windows, "repository"), sources.main_page, sources);
    return info;
}

}  // namespace

const UpdateSources& default_update_sources() {
    static const UpdateSources sources{
        "https://releases.vartofirewall.example/api/repos/varto/varto-firewall/releases/latest",
        "https://releases.vartofirewall.example/api/repos/varto/varto-firewall-releases/releases/latest",
        "https://www.vartofirewall.example/version.json",
        "https://releases.vartofirewall.example/varto/varto-firewall/releases",
        "https://releases.vartofirewall.example/varto/varto-firewall",
        {"releases.vartofirewall.example", "downloads.vartofirewall.example", "www.vartofirewall.example"},
    };
    return sources;
}

Version parse_version(std::string_view text) {
    std::string cleaned = trim(text);
    if (!cleaned.empty() && (cleaned.front() == 'v' || cleaned.front() == 'V')) cleaned.erase(0, 1);

    std::uint64_t numbers[3] = {0, 0, 0};
    std::size_t taken = 0;
    std::size_t start = 0;
    while (taken < 3) {
        const std::size_t end = std::min(cleaned.find_first_of("-+.", start), cleaned.size());
        const std::string_view part(cleaned.data() + start, end - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) break;
        std::uint64_t value = 0;
        const auto [last, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error == std::errc::result_out_of_range) value = std::numeric_limits<std::uint64_t>::max();
        numbers[taken++] = value;
        if (end == cleaned.size()) break;
        start = end + 1;
    }
    return Version{numbers[0], numbers[1], numbers[2]};
}

std::optional<UpdateInfo> check_for_updates(HttpClient& http, const std::string& current_version,
                                            const UpdateSources& sources) {
    // Whatever goes wrong while asking one source (a client that throws, a reply
    // that cannot be held) means that source did not answer.
    const auto ask = [](const char* source, auto&& query) -> std::optional<UpdateInfo> {
        try {
            return query();
        } catch (const std::exception& error) {
            diagnostics::line() << "[WARN] update check, " << source << ": " << error.what();
        } catch (...) {
            diagnostics::line() << "[WARN] update check, " << source << ": unknown failure";
        }
        return std::nullopt;
    };
    const Version current = parse_version(current_version);
    for (const std::string* url : {&sources.primary_release, &sources.fallback_release}) {
        auto info = ask("release source", [&] { return from_release_source(http, *url, current, current_version, sources); });
        if (info) return info;
    }
    return ask("web version", [&] { return from_web_version(http, current, current_version, sources); });
}

}  // namespace varto
