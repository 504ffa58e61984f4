#include "core/services/url_blocker/url_blocker.h"

#include <algorithm>
#include <set>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {
namespace {

constexpr std::string_view BLOCK_COMMENT = "# Do not edit this block manually :  managed by Varto Firewall";
constexpr std::string_view KEYWORD_HEADING = "# Keyword-blocked domains (auto-generated)";
constexpr std::string_view KEYWORDS_ACTIVE = "# Keywords active: ";
constexpr std::string_view KEYWORD_NOTE = "# Note: keyword blocking requires DNS re-query after adding new entries.";

std::string empty_block() {
    return std::string(VARTO_MARKER_START) + "\n" + std::string(BLOCK_COMMENT) + "\n" + std::string(VARTO_MARKER_END);
}

void drop_trailing_line_feeds(std::string& text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Dotted-decimal IPv4 as the standard address parser takes it: four parts of one to
// three digits, each at most 255, without leading zeros.
bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Every IPv6 address holds a colon, which no host name label may hold; naming the
// case keeps the rule readable where it is used.
bool looks_like_ipv6(std::string_view text) { return text.find(':') != std::string_view::npos; }

bool is_valid_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (!is_ascii_alnum(label.front()) || !is_ascii_alnum(label.back())) return false;
    for (char c : label) {
        if (!is_ascii_alnum(c) && c != '-') return false;
    }
    return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

std::mutex UrlBlocker::_lock;

HostsLocations hosts_locations_in(const std::string& system32) {
    return {winpath::join(winpath::join(winpath::join(system32, "drivers"), "etc"), "hosts"),
            winpath::join(system32, "ipconfig.exe")};
}

UrlBlocker::UrlBlocker(ProcessRunner& processes, SystemInfo& system, files::FileSystem& file_system)
    : UrlBlocker(processes, file_system, hosts_locations_in(system.system32_dir())) {}

UrlBlocker::UrlBlocker(ProcessRunner& processes, files::FileSystem& file_system, HostsLocations locations)
    : processes_(processes), files_(file_system), locations_(std::move(locations)) {}

std::string UrlBlocker::temp_path() const {
    const std::string& path = locations_.hosts_file;
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind('.');
    // A dot that starts the name (".hosts") is part of the name, not an extension.
    if (dot != std::string::npos && dot > name_start) return path.substr(0, dot) + ".tmp_varto";
    return path + ".tmp_varto";
}

std::string UrlBlocker::to_line_feeds(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

std::string UrlBlocker::to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string UrlBlocker::_strip_varto_block(std::string_view content) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = content.find(VARTO_MARKER_START, pos);
        if (start == std::string_view::npos) break;
        const std::size_t end_marker = content.find(VARTO_MARKER_END, start + VARTO_MARKER_START.size());
        if (end_marker == std::string_view::npos) break;  // an unfinished block stays as it is
        std::size_t cut_from = start;
        if (cut_from > pos && content[cut_from - 1] == '\n') --cut_from;
        std::size_t cut_to = end_marker + VARTO_MARKER_END.size();
        if (cut_to < content.size() && content[cut_to] == '\n') ++cut_to;
        out.append(content.substr(pos, cut_from - pos));
        out += '\n';
        pos = cut_to;
    }
    out.append(content.substr(pos));
    drop_trailing_line_feeds(out);
    out += '\n';
    return out;
}

std::string UrlBlocker::normalise_domain(std::string_view entry) {
    std::string domain = ascii_lower(trim(entry));
    if (domain.starts_with("https://")) {
        domain.erase(0, 8);
    } else if (domain.starts_with("http://")) {
        domain.erase(0, 7);
    }
    domain = domain.substr(0, domain.find('/'));
    domain = domain.substr(0, domain.find(':'));
    return trim(domain);
}

bool UrlBlocker::_is_valid_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    if (is_ipv4(domain) || looks_like_ipv6(domain)) return false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = domain.find('.', start);
        parts.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2) return false;
    for (std::string_view part : parts) {
        if (!part.empty() && !is_valid_label(part)) return false;
    }
    return true;
}

std::vector<std::string> UrlBlocker::_domain_variants(const std::string& domain) {
    if (domain.starts_with("www.")) return {domain, domain.substr(4)};
    return {domain, "www." + domain};
}

bool UrlBlocker::is_acceptable_entry(std::string_view entry) {
    const std::u16string units = utf8_to_utf16(entry);
    if (utf16_to_utf8(units) != entry) return false;  // not UTF-8: it would not survive as text
    if (entry.find(VARTO_MARKER_START) != std::string_view::npos || entry.find(VARTO_MARKER_END) != std::string_view::npos) {
        return false;
    }
    return std::none_of(units.begin(), units.end(), [](char16_t unit) {
        // C0 controls (CR and LF among them), DEL, C1 controls (NEL among them), and the
        // Unicode line and paragraph separators.
        return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
    });
}

std::string UrlBlocker::_build_block(const std::vector<std::string>& domains, const std::vector<std::string>& keywords) {
    std::string block = std::string(VARTO_MARKER_START) + "\n" + std::string(BLOCK_COMMENT) + "\n";
    std::set<std::string> written;
    for (const std::string& entry : domains) {
        if (!is_acceptable_entry(entry)) {
            diagnostics::line() << "[WARN] site blocker: a domain holding a control character or a marker line was left out";
            continue;
        }
        const std::string domain = normalise_domain(entry);
        if (!_is_valid_domain(domain)) continue;
        for (const std::string& name : _domain_variants(domain)) {
            if (!written.insert(name).second) continue;
            block += std::string(REDIRECT_IP) + "  " + name + "\n";
        }
    }
    std::vector<std::string_view> shown_keywords;
    for (const std::string& keyword : keywords) {
        if (is_acceptable_entry(keyword)) {
            shown_keywords.push_back(keyword);
        } else {
            diagnostics::line() << "[WARN] site blocker: a keyword holding a control character or a marker line was left out";
        }
    }
    if (!shown_keywords.empty()) {
        block += std::string(KEYWORD_HEADING) + "\n";
        block += std::string(KEYWORDS_ACTIVE);
        for (std::size_t i = 0; i < shown_keywords.size(); ++i) {
            if (i > 0) block += ", ";
            block += shown_keywords[i];
        }
        block += "\n";
        block += std::string(KEYWORD_NOTE) + "\n";
    }
    block += std::string(VARTO_MARKER_END);
    return block;
}

std::optional<std::string> UrlBlocker::_read_hosts() {
    const files::BoundedRead read = files_.read_bounded(locations_.hosts_file, HOSTS_FILE_SIZE_LIMIT);
    if (read.bytes) return to_line_feeds(*read.bytes);
    if (read.too_large) {
        diagnostics::line() << "[ERROR] hosts file read: " << locations_.hosts_file << " is larger than "
                  << HOSTS_FILE_SIZE_LIMIT / (1024 * 1024) << " MiB; left unchanged";
        return std::nullopt;
    }
    if (!files_.exists(locations_.hosts_file)) return std::string();
    // Writing now would replace the user's own entries with nothing.
    diagnostics::line() << "[ERROR] hosts file read: " << locations_.hosts_file << " exists but cannot be read; left unchanged";
    return std::nullopt;
}

bool UrlBlocker::_write_hosts(const std::string& content) {
    if (const auto error = files_.atomic_replace(locations_.hosts_file, temp_path(), to_crlf(content))) {
        diagnostics::line() << "[ERROR] hosts file write: " << *error;
        return false;
    }
    return true;
}

bool UrlBlocker::rewrite(const std::vector<std::string>* domains, const std::vector<std::string>* keywords) {
    try {
        const std::lock_guard<std::mutex> guard(_lock);
        const std::optional<std::string> current = _read_hosts();
        if (!current) return false;
        std::string content = _strip_varto_block(*current);
        if (domains != nullptr && keywords != nullptr) {
            const std::string block = _build_block(*domains, *keywords);
            if (block != empty_block() && !domains->empty()) {
                if (content.find(VARTO_MARKER_START) != std::string::npos) {
                    diagnostics::line() << "[ERROR] hosts file: " << locations_.hosts_file << " holds the line \""
                                        << VARTO_MARKER_START
                                        << "\" without its end line; left unchanged, because a new block after it "
                                           "would take the lines between into the block. Remove that line to block "
                                           "sites again.";
                    return false;
                }
                drop_trailing_line_feeds(content);
                content += "\n\n" + block + "\n";
            }
        }
        const bool written = _write_hosts(content);
        if (written) flush_dns();
        return written;
    } catch (const std::exception& error) {
        diagnostics::line() << "[ERROR] hosts file: " << error.what();
        return false;
    } catch (...) {
        diagnostics::line() << "[ERROR] hosts file: unknown failure";
        return false;
    }
}

bool UrlBlocker::apply_blocks(const std::vector<std::string>& blocked_domains,
                              const std::vector<std::string>& blocked_keywords) {
    return rewrite(&blocked_domains, &blocked_keywords);
}

bool UrlBlocker::remove_all_blocks() { return rewrite(nullptr, nullptr); }

void UrlBlocker::flush_dns() {
    try {
        RunOptions options;
        options.output = OutputMode::Capture;  // read and dropped, so the tool never blocks on a full pipe
        (void)processes_.run(locations_.ipconfig_exe, {"/flushdns"}, options);
    } catch (const std::exception& error) {
        diagnostics::line() << "[WARN] flush dns: " << error.what();
    } catch (...) {
        diagnostics::line() << "[WARN] flush dns: unknown failure";
    }
}

std::vector<std::string> UrlBlocker::get_current_blocked_domains() {
    try {
        return current_blocked_domains();
    } catch (const std::exception& error) {
        diagnostics::line() << "[ERROR] hosts file: " << error.what();
        return {};
    } catch (...) {
        diagnostics::line() << "[ERROR] hosts file: unknown failure";
        return {};
    }
}

std::vector<std::string> UrlBlocker::current_blocked_domains() {
    std::vector<std::string> domains;
    const files::BoundedRead read = files_.read_bounded(locations_.hosts_file, HOSTS_FILE_SIZE_LIMIT);
    if (!read.bytes) return domains;
    // Read as text: bytes that are not UTF-8 become U+FFFD.
    const std::string text = to_line_feeds(utf16_to_utf8(utf8_to_utf16(*read.bytes)));
    bool in_block = false;
    for (std::string_view line : split_lines(text)) {
        if (line.find(VARTO_MARKER_START) != std::string_view::npos) {
            in_block = true;
            continue;
        }
        if (line.find(VARTO_MARKER_END) != std::string_view::npos) break;
        if (!in_block || !line.starts_with(REDIRECT_IP)) continue;
        const auto fields = split_fields(line);
        if (fields.size() >= 2 && !fields[1].starts_with("www.")) domains.emplace_back(fields[1]);
    }
    return domains;
}

}  // namespace varto
