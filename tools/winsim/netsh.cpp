// netsh stand-in: the `advfirewall` commands this system sends, singly or as a
// `-f` script, applied to the simulated firewall state.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/firewall_state.h"
#include "common/handle.h"
#include "common/services.h"
#include "common/state.h"
#include "common/text.h"
#include "platform/text.h"

namespace {

using winsim::Json;
using winsim::iequals;

constexpr const char* OK_TEXT = "Ok.\r\n\r\n";

struct Outcome {
    int exit_code = 0;
    std::string text;
};

Outcome ok(std::string text = OK_TEXT) { return {0, std::move(text)}; }
Outcome fail(const std::string& message) { return {1, message + "\r\n\r\n"}; }

Outcome not_found(const std::vector<std::string>& words) {
    return fail("The following command was not found: " + winsim::join(words, " ") + ".");
}

// tag=value words, their quotes already gone: removed by Windows' argument splitting
// from a command line (an argument still holding one is refused before this), and by
// the script reader from a script line.
std::optional<std::map<std::string, std::string>> parse_tags(const std::vector<std::string>& words,
                                                            std::string& error) {
    std::map<std::string, std::string> tags;
    for (const auto& word : words) {
        const auto eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "Expected tag=value, found '" + word + "'.";
            return std::nullopt;
        }
        const std::string tag = varto::ascii_lower(word.substr(0, eq));
        const std::string value = word.substr(eq + 1);
        if (tags.count(tag) != 0) {
            error = "The tag '" + tag + "' was given more than once.";
            return std::nullopt;
        }
        tags[tag] = value;
    }
    return tags;
}

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* candidate : allowed) {
        if (iequals(value, candidate)) return true;
    }
    return false;
}

// Ports as netsh takes them: "any", or numbers and ranges separated by commas.
bool valid_ports(const std::string& value) {
    if (iequals(value, "any")) return true;
    if (value.empty()) return false;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) return false;
        for (char c : item) {
            if (!(c >= '0' && c <= '9') && c != '-') return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool valid_profiles(const std::string& value) {
    if (value.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        if (!one_of(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                    {"any", "domain", "private", "public"})) {
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The profiles a `set` names: allprofiles or one of the three; empty when unknown.
std::vector<std::string> named_profiles(const std::string& word) {
    const std::string which = varto::ascii_lower(word);
    if (which == "allprofiles") return {"domain", "private", "public"};
    if (which == "domainprofile" || which == "privateprofile" || which == "publicprofile") {
        return {which.substr(0, which.size() - 7)};
    }
    return {};
}

Outcome unknown_profile(const std::string& word) {
    return fail("Profile '" + word + "' is not simulated (allprofiles, domainprofile, privateprofile, publicprofile).");
}

// words: set <profile> state on|off|notconfigured. A profile that is off ignores its
// policy and every rule (see outbound_verdict).
Outcome set_profile_state(Json& state, const std::vector<std::string>& words) {
    const auto profiles = named_profiles(words[1]);
    if (profiles.empty()) return unknown_profile(words[1]);
    const std::string value = varto::ascii_lower(words[3]);
    if (!one_of(value, {"on", "off", "notconfigured"})) {
        return fail("The value '" + words[3] + "' of state is not valid (on, off, notconfigured).");
    }
    for (const auto& profile : profiles) winsim::set_profile_state(state, profile, value);
    return ok();
}

Outcome set_policy(Json& state, const std::vector<std::string>& words) {
    // words: set <profile> firewallpolicy <inbound>,<outbound>
    if (words.size() == 4 && iequals(words[2], "state")) return set_profile_state(state, words);
    if (words.size() != 4 || !iequals(words[2], "firewallpolicy")) {
        return fail("Only 'set <profile> firewallpolicy <inbound>,<outbound>' and 'set <profile> state <value>' are "
                    "simulated; got: advfirewall " + winsim::join(words, " "));
    }
    const auto profiles = named_profiles(words[1]);
    if (profiles.empty()) return unknown_profile(words[1]);
    const std::string policy = varto::ascii_lower(words[3]);
    const auto comma = policy.find(',');
    if (comma == std::string::npos ||
        !one_of(policy.substr(0, comma), {"blockinbound", "blockinboundalways", "allowinbound", "notconfigured"}) ||
        !one_of(policy.substr(comma + 1), {"allowoutbound", "blockoutbound", "notconfigured"})) {
        return fail("The firewall policy '" + words[3] +
                    "' is not valid: expected <blockinbound|blockinboundalways|allowinbound|notconfigured>,"
                    "<allowoutbound|blockoutbound|notconfigured>.");
    }
    for (const auto& profile : profiles) state["policy"][profile] = policy;
    return ok();
}

Outcome add_rule(Json& state, const std::vector<std::string>& tag_words) {
    std::string error;
    const auto tags = parse_tags(tag_words, error);
    if (!tags) return fail(error);
    for (const auto& [tag, value] : *tags) {
        if (!one_of(tag, {"name", "dir", "action", "program", "protocol", "remoteport", "enable", "profile"})) {
            return fail("The parameter '" + tag + "' of 'firewall add rule' is not simulated.");
        }
    }
    for (const char* required : {"name", "dir", "action"}) {
        if (tags->count(required) == 0) return fail(std::string("A required parameter is missing: ") + required + "=.");
    }
    const auto value_or = [&](const char* tag, const char* fallback) {
        const auto it = tags->find(tag);
        return it == tags->end() ? std::string(fallback) : it->second;
    };
    const std::string name = tags->at("name");
    const std::string dir = varto::ascii_lower(tags->at("dir"));
    const std::string action = varto::ascii_lower(tags->at("action"));
    const std::string program = value_or("program", "any");
    const std::string protocol = varto::ascii_lower(value_or("protocol", "any"));
    const std::string remoteport = varto::ascii_lower(value_or("remoteport", "any"));
    const std::string enable = varto::ascii_lower(value_or("enable", "yes"));
    const std::string profile = varto::ascii_lower(value_or("profile", "any"));

    if (name.empty() || iequals(name, "all")) return fail("The rule name '" + name + "' is not valid for a new rule.");
    if (!one_of(dir, {"in", "out"})) return fail("The value '" + tags->at("dir") + "' of dir= is not valid (in, out).");
    if (!one_of(action, {"allow", "block"})) {
        return fail("The value '" + tags->at("action") + "' of action= is not simulated (allow, block).");
    }
    if (program.empty()) return fail("The value of program= must not be empty.");
    if (!one_of(protocol, {"any", "tcp", "udp"})) {
        return fail("The value '" + value_or("protocol", "") + "' of protocol= is not simulated (any, tcp, udp).");
    }
    if (!valid_ports(remoteport)) return fail("The value '" + remoteport + "' of remoteport= is not a valid port list.");
    if (remoteport != "any" && protocol == "any") return fail("remoteport= needs protocol=tcp or protocol=udp.");
    if (!one_of(enable, {"yes", "no"})) return fail("The value '" + enable + "' of enable= is not valid (yes, no).");
    if (!valid_profiles(profile)) return fail("The value '" + profile + "' of profile= is not valid.");

    // Like the real firewall, a second rule with the same name is simply another rule,
    // and each gets an identifier of its own as its rule name.
    state["rules"].push_back({{"name", name},
                              {"id", winsim::new_rule_id()},
                              {"dir", dir},
                              {"action", action},
                              {"program", program},
                              {"protocol", protocol},
                              {"remoteport", remoteport},
                              {"enable", enable},
                              {"profile", profile}});
    return ok();
}

Outcome delete_rule(Json& state, const std::vector<std::string>& tag_words) {
    std::string error;
    const auto tags = parse_tags(tag_words, error);
    if (!tags) return fail(error);
    for (const auto& [tag, value] : *tags) {
        if (tag != "name") return fail("The parameter '" + tag + "' of 'firewall delete rule' is not simulated.");
    }
    const auto it = tags->find("name");
    if (it == tags->end()) return fail("A required parameter is missing: name=.");
    if (it->second.empty() || iequals(it->second, "all")) {
        return fail("Deleting by the name '" + it->second + "' is not simulated.");
    }
    Json& rules = state["rules"];
    Json kept = Json::array();
    std::size_t deleted = 0;
    for (const auto& rule : rules) {
        if (rule.value("name", std::string()) == it->second) {
            ++deleted;
        } else {
            kept.push_back(rule);
        }
    }
    if (deleted == 0) return {1, "\r\nNo rules match the specified criteria.\r\n\r\n"};
    rules = std::move(kept);
    return ok("\r\nDeleted " + std::to_string(deleted) + " rule(s).\r\nOk.\r\n\r\n");
}

// One netsh command as words, from the root context.
Outcome run_command(Json& state, const std::vector<std::string>& words) {
    if (words.empty() || !iequals(words[0], "advfirewall")) return not_found(words);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (rest.empty()) return fail("The interactive advfirewall context is not simulated.");
    // Every command simulated here changes the firewall, which takes administrator rights.
    if (!winsim::elevated(state)) return fail("The requested operation requires elevation (Run as administrator).");
    // Without its service the firewall takes no command at all.
    if (const auto service = winsim::find_service(state, "MpsSvc"); service && !winsim::is_running(state, *service)) {
        return fail("An error occurred while attempting to contact the Windows Defender Firewall service. Make sure "
                    "that the service is running and try your request again.");
    }
    if (iequals(rest[0], "set")) return set_policy(state, rest);
    if (rest.size() >= 3 && iequals(rest[0], "firewall") && iequals(rest[2], "rule")) {
        const std::vector<std::string> tags(rest.begin() + 3, rest.end());
        if (iequals(rest[1], "add")) return add_rule(state, tags);
        if (iequals(rest[1], "delete")) return delete_rule(state, tags);
    }
    return not_found(words);
}

// A script line split the way netsh does: blanks separate words except inside
// double quotes, and the quotes themselves are dropped.
std::vector<std::string> split_script_line(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool have_word = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            have_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (have_word) words.push_back(word);
            word.clear();
            have_word = false;
        } else {
            word += c;
            have_word = true;
        }
    }
    if (have_word) words.push_back(word);
    return words;
}

std::optional<std::string> read_script(const std::string& path) {
    winsim::Handle file(::CreateFileW(winsim::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return winsim::narrow(text);
    }
    // A script without the UTF-16 mark is read in a narrow code page that loses every
    // character outside ASCII: C:\Tools\Ünity\x.exe reaches the firewall as
    // C:\Tools\nity\x.exe. Modelled by dropping those bytes.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    std::erase_if(bytes, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return bytes;
}

// What netsh -f does after a failing line is not documented: the state's
// "script_errors" chooses between going on ("continue", the default) and ending
// the script there ("stop"); either way the exit code is 1.
bool stops_at_failing_line(const Json& state) { return state.value("script_errors", std::string("continue")) == "stop"; }

int run_script(winsim::Invocation& call, const std::string& path) {
    const auto text = read_script(path);
    if (!text) {
        call.out += "The system cannot find the file specified.\r\n\r\n";
        return 1;
    }
    Json lines = Json::array();
    bool any_failed = false;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = varto::trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const Outcome outcome = run_command(call.state, split_script_line(trimmed));
        call.out += outcome.text;
        any_failed = any_failed || outcome.exit_code != 0;
        lines.push_back({{"line", trimmed}, {"exit", outcome.exit_code}});
        if (outcome.exit_code != 0 && stops_at_failing_line(call.state)) break;
    }
    call.log_entry["script"] = std::move(lines);
    return any_failed ? 1 : 0;
}

// A quote inside an argument that Windows' argument splitting left (name=\"A\" sent as
// "name=\"A\"") is a form Microsoft does not document; the stand-in refuses it.
std::optional<std::string> argument_with_quote(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg.find('"') != std::string::npos) return arg;
    }
    return std::nullopt;
}

int netsh(winsim::Invocation& call) {
    const auto& args = call.args;
    if (!args.empty() && iequals(args[0], "-f")) {
        if (args.size() != 2) {
            call.out += "Usage: netsh -f <script file>\r\n\r\n";
            return 1;
        }
        return run_script(call, args[1]);
    }
    if (const auto quoted = argument_with_quote(args)) {
        call.out += "netsh stand-in: the argument '" + *quoted +
                    "' still holds a double quote after the command line was split; pass name=VALUE as one "
                    "plain argument\r\n";
        return 1;
    }
    const Outcome outcome = run_command(call.state, args);
    call.out += outcome.text;
    return outcome.exit_code;
}

// A test that needs a slow firewall (to act while a batch runs) names the pause in
// the state's "netsh_delay_ms"; it is taken before the state is locked, so others
// read and change the state meanwhile.
void pause_as_the_state_asks() {
    DWORD delay_ms = 0;
    std::string ignored;
    (void)winsim::update_state(
        [&delay_ms](Json& state) {
            const auto found = state.find("netsh_delay_ms");
            if (found != state.end() && found->is_number_unsigned())
                delay_ms = static_cast<DWORD>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 600000));
            return false;
        },
        ignored);
    if (delay_ms > 0) Sleep(delay_ms);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    pause_as_the_state_asks();
    return winsim::run_tool("netsh", argc, argv, netsh);
}
