#include "platform/net_table.h"

#include <array>
#include <cstring>

namespace varto {
namespace {

std::uint32_t field_from_bytes(const std::array<unsigned char, 4>& bytes) {
    std::uint32_t field = 0;
    std::memcpy(&field, bytes.data(), sizeof field);
    return field;
}

std::array<unsigned char, 4> bytes_from_field(std::uint32_t field) {
    std::array<unsigned char, 4> bytes{};
    std::memcpy(bytes.data(), &field, sizeof field);
    return bytes;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_hex(std::string& out, unsigned value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned nibble = (value >> shift) & 0xF;
        if (nibble != 0 || started || shift == 0) {
            out += DIGITS[nibble];
            started = true;
        }
    }
}

}  // namespace

std::optional<std::uint32_t> ipv4_to_field(std::string_view text) {
    std::array<unsigned char, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t length = pos - start;
        // A leading zero would read as octal to some parsers: such text is refused
        // rather than guessed at.
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return field_from_bytes(bytes);
}

std::uint32_t port_to_field(std::uint16_t port) {
    return field_from_bytes({static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF), 0, 0});
}

std::uint16_t port_from_field(std::uint32_t field) {
    const auto bytes = bytes_from_field(field);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::optional<TcpRow> delete_tcb_row(std::string_view local_address, int local_port,
                                     std::string_view remote_address, int remote_port) {
    if (local_port < 0 || local_port > 0xFFFF || remote_port < 0 || remote_port > 0xFFFF) return std::nullopt;
    const auto local = ipv4_to_field(local_address);
    const auto remote = ipv4_to_field(remote_address);
    if (!local || !remote) return std::nullopt;
    TcpRow row;
    row.state = MIB_TCP_STATE_DELETE_TCB;
    row.local_addr = *local;
    row.local_port = port_to_field(static_cast<std::uint16_t>(local_port));
    row.remote_addr = *remote;
    row.remote_port = port_to_field(static_cast<std::uint16_t>(remote_port));
    return row;
}

std::string ipv4_text(std::uint32_t field) {
    const auto bytes = bytes_from_field(field);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(bytes[i]);
    }
    return out;
}

std::string ipv6_text(const unsigned char (&bytes)[16]) {
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];

    // An IPv4-mapped address keeps its IPv4 part dotted: ::ffff:10.0.0.1.
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                        groups[5] == 0xFFFF;
    if (mapped) {
        return "::ffff:" + std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    }

    // The longest run of two or more zero groups (the first of equal runs) becomes "::".
    int best_start = -1;
    int best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    if (best_length < 2) best_start = -1;

    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        append_hex(out, groups[static_cast<std::size_t>(i)]);
    }
    return out;
}

std::string tcp_state_name(std::uint32_t state) {
    static constexpr std::array<const char*, 13> NAMES = {
        "",           "CLOSED",    "LISTEN",     "SYN_SENT", "SYN_RECV",  "ESTABLISHED", "FIN_WAIT1",
        "FIN_WAIT2", "CLOSE_WAIT", "CLOSING",    "LAST_ACK", "TIME_WAIT", "DELETE_TCB",
    };
    return state < NAMES.size() ? NAMES[state] : "";
}

}  // namespace varto
