// The site blocker: one managed block of loopback entries inside the Windows hosts
// file, always rebuilt whole from the configured domain and keyword lists.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"

namespace varto {

inline constexpr std::string_view VARTO_MARKER_START = "# ===== VARTO FIREWALL BLOCKED SITES START =====";
inline constexpr std::string_view VARTO_MARKER_END = "# ===== VARTO FIREWALL BLOCKED SITES END =====";
inline constexpr std::string_view REDIRECT_IP = "127.0.0.1";
// A hosts file larger than this is not ours to rewrite: it is left as it is.
inline constexpr std::size_t HOSTS_FILE_SIZE_LIMIT = 16 * 1024 * 1024;

// Where the hosts file and the resolver tool live; both are Windows paths in production.
struct HostsLocations {
    std::string hosts_file;
    std::string ipconfig_exe;
};

// System32\drivers\etc\hosts and System32\ipconfig.exe.
HostsLocations hosts_locations_in(const std::string& system32);

class UrlBlocker {
public:
    // System32 is looked up once, here.
    UrlBlocker(ProcessRunner& processes, SystemInfo& system, files::FileSystem& file_system);
    UrlBlocker(ProcessRunner& processes, files::FileSystem& file_system, HostsLocations locations);

    // Rewrites the hosts file with a fresh block; true when the file was written.
    // A hosts file that exists but cannot be read, or that is larger than
    // HOSTS_FILE_SIZE_LIMIT, is left alone (false). So is one that still holds a start
    // marker line without an end marker after it once the old blocks are gone: a block
    // added after it would close it, and the next rewrite would take every line between
    // the two for part of the block. Never throws.
    bool apply_blocks(const std::vector<std::string>& blocked_domains, const std::vector<std::string>& blocked_keywords);
    // Rewrites the hosts file without any block; true when the file was written. Never throws.
    bool remove_all_blocks();
    // Empties the Windows resolver cache; failures are ignored.
    void flush_dns();
    // The bare domains in the file's block, in file order (no lock taken); empty when
    // the file cannot be read or is too large. Never throws.
    std::vector<std::string> get_current_blocked_domains();

    // Whether a domain or keyword as the user entered it may be stored and written:
    // valid UTF-8 without a line break or any other control character, so that nothing
    // stored can ever add a line of its own to the hosts file, and without the text of
    // either marker line, which would end the block early on the next rewrite and leave
    // its rest behind as the user's lines. The site blocker refuses an entry that fails
    // this before it stores it; the block leaves such entries out.
    static bool is_acceptable_entry(std::string_view entry);

    const HostsLocations& locations() const { return locations_; }
    // "hosts.tmp_varto" beside the hosts file.
    std::string temp_path() const;

    // The text steps, public so that they can be checked one by one. Texts are in
    // line-feed form (see to_line_feeds).
    static std::string _strip_varto_block(std::string_view content);
    static std::string _build_block(const std::vector<std::string>& domains, const std::vector<std::string>& keywords);
    static std::vector<std::string> _domain_variants(const std::string& domain);
    static bool _is_valid_domain(std::string_view domain);
    // Trimmed, lower-cased host name without scheme, path or port; may be empty.
    static std::string normalise_domain(std::string_view entry);

    // CR LF, lone CR and lone LF all become LF; no other byte changes.
    static std::string to_line_feeds(std::string_view bytes);
    // Every LF written as CR LF.
    static std::string to_crlf(std::string_view text);

private:
    // LF text of the hosts file: empty when the file is missing, nothing (with the
    // reason printed) when it exists but cannot be read or is too large. Bytes are kept
    // as they are, valid UTF-8 or not, so that the user's own lines survive a rewrite
    // unchanged.
    std::optional<std::string> _read_hosts();
    bool _write_hosts(const std::string& content);
    bool rewrite(const std::vector<std::string>* domains, const std::vector<std::string>* keywords);
    std::vector<std::string> current_blocked_domains();

    ProcessRunner& processes_;
    files::FileSystem& files_;
    HostsLocations locations_;

    // One lock for the whole process: every read-change-write-flush of the hosts file
    // runs under it, whichever UrlBlocker object does the work.
    static std::mutex _lock;
};

}  // namespace varto
