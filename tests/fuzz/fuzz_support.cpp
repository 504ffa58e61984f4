/*
 * Produces damaged text and JSON for the fuzz tests, each test case from a seeded generator of its
 * own. Random choices pass through below(), which advances rng_, so what a call returns depends on
 * the draws made before it: adding, dropping or reordering a draw changes the rest of the case.
 * mutate_bytes damages raw text, while mutate_json changes a parsed value in place with results of
 * hostile_value; both reach the same table of texts through hostile_text. The two depth functions
 * at the end draw nothing and measure nesting, one in a value and one in raw text.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace varto::fuzz {
namespace {

// Base 0 lets the text be decimal, hexadecimal or octal: "0x10" is 16 and "010" is 8. Unset, empty
// or partly numeric text such as "12x" gives the fallback.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return end != nullptr && *end == '\0' ? value : fallback;
}

// Built once, on the first call, so the reference stays valid afterwards. The text with a zero
// byte needs its length of 10, or it would end after "nul". A new entry changes which text a given
// seed draws.
const std::vector<std::string>& hostile_texts() {
    static const std::vector<std::string> texts = {
        "",
        " ",
        "\"",
        "\"\"\"",
        "'",
        "\\",
        "C:\\dir\\",
        "a\"b",
        "line\r\nbreak",
        "lone\rreturn",
        "lone\nfeed",
        std::string("nul\0inside", 10),
        "%PATH%",
        "a & calc.exe",
        "^&^|",
        "!VAR!",
        "a | b > c < d",
        "$(Get-Item x); `whoami`",
        "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x94\xA5",
        "\xFF\xFE\xFD",
        "\xC0\xAF",
        "\xED\xA0\x80",  // a surrogate written as UTF-8
        "\xE2\x80\xA8",  // line separator
        "\xC2\x85",      // next line
        "\\u0000",
        "\\ud800",
        "CON",
        "NUL.exe",
        "COM1:",
        "trailing dot.",
        "trailing blank ",
        "\\\\?\\C:\\Program Files\\x.exe",
        "\\\\server\\share\\x.exe",
        "..\\..\\Windows\\System32",
        "# ===== VARTO FIREWALL BLOCKED SITES START =====",
        "# ===== VARTO FIREWALL BLOCKED SITES END =====",
        "127.0.0.1  injected.example",
        "1e400",
        "-0",
        "18446744073709551616",
        "true",
        "null",
    };
    return texts;
}

}  // namespace

int case_count(int default_count) {
    const std::uint64_t count = env_number("VARTO_FUZZ_CASES", static_cast<std::uint64_t>(default_count));
    // Capped before the cast, because a larger count would not fit an int: 3000000000 becomes
    // 2147483647. A count of 0 runs no cases.
    return static_cast<int>(std::min<std::uint64_t>(count, std::numeric_limits<int>::max()));
}

std::uint64_t run_seed() { return env_number("VARTO_FUZZ_SEED", DEFAULT_SEED); }

// The multiplier is odd, so different case numbers give different generator seeds within a run.
// Without the + 1, case 0 would use the run's seed unmixed.
Mutator::Mutator(std::uint64_t seed, int case_number)
    : rng_(seed ^ (0x9E3779B97F4A7C15ULL * (static_cast<std::uint64_t>(case_number) + 1))) {}

std::size_t Mutator::below(std::size_t n) {
    // Without this, n - 1 would wrap to the largest value and the range would be everything. The
    // generator does not advance here.
    if (n == 0) return 0;
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
}

bool Mutator::one_in(std::size_t n) { return below(n) == 0; }

std::string Mutator::mutate_bytes(std::string text, const std::vector<std::string>& donors) {
    const std::size_t steps = 1 + below(4);
    for (std::size_t step = 0; step < steps; ++step) {
        // May equal text.size(), a valid place to insert but not to remove or copy from, hence the
        // checks in cases 3 and 5.
        const std::size_t at = below(text.size() + 1);
        switch (below(9)) {
            case 0:  // flip one bit
                if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1u << below(8));
                break;
            case 1: {  // set a byte to an edge value
                static const char edges[] = {'\0', '\r', '\n', '"', '\\', '{', '[', ',', ':', '\x7F', '\x80', '\xFF'};
                // The edge values are single bytes in an array without a terminator, so sizeof is
                // their number.
                if (!text.empty()) text[below(text.size())] = edges[below(sizeof edges)];
                break;
            }
            case 2:  // cut the end off
                text.resize(below(text.size() + 1));
                break;
            case 3:  // remove a run
                if (at < text.size()) text.erase(at, 1 + below(std::min<std::size_t>(64, text.size() - at)));
                break;
            case 4: {  // splice in a piece of a donor (or of the text itself)
                const std::string& donor = donors.empty() ? text : pick(donors);
                if (donor.empty()) break;
                const std::size_t from = below(donor.size());
                // Copied out before the insert, since the donor may be the text being changed.
                const std::string piece = donor.substr(from, 1 + below(std::min<std::size_t>(256, donor.size() - from)));
                text.insert(std::min(at, text.size()), piece);
                break;
            }
            case 5:  // repeat a stretch
                if (at < text.size()) {
                    const std::string piece = text.substr(at, 1 + below(std::min<std::size_t>(128, text.size() - at)));
                    // Each copy goes in at the same place: "abc" with piece "b" inserted twice
                    // becomes "abbbc".
                    for (std::size_t i = 1 + below(8); i > 0; --i) text.insert(at, piece);
                }
                break;
            case 6: {  // invalid UTF-8
                static const char* bad[] = {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\x80"};
                text.insert(at, bad[below(std::size(bad))]);
                break;
            }
            case 7: {  // line breaks of every kind
                static const char* breaks[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\n\n\n"};
                // The 6 is the number of entries in `breaks` and has to follow it.
                for (std::size_t i = 1 + below(4); i > 0; --i) text.insert(std::min(at, text.size()), breaks[below(6)]);
                break;
            }
            default:  // a hostile text
                text.insert(at, hostile_text());
                break;
        }
    }
    return text;
}

std::string Mutator::hostile_text() {
    switch (below(6)) {
        // 1 to 40000 copies of one of the seven characters; a run of the last is invalid UTF-8.
        case 0: return std::string(1 + below(40000), "aZ\\ .\"\xC3"[below(7)]);
        case 1: {
            std::string text;
            for (std::size_t i = 1 + below(64); i > 0; --i) text += static_cast<char>(below(256));
            return text;
        }
        default: return pick(hostile_texts());
    }
}

// Built from the inside out, moving the value into each new level instead of copying it. nested(0)
// is the bare number 0, and nested(2) may be [{"k":2}].
Json Mutator::nested(int depth) {
    Json value = static_cast<std::int64_t>(depth);
    for (int i = 0; i < depth; ++i) {
        Json outer = one_in(2) ? Json::array() : Json::object();
        if (outer.is_array()) {
            outer.push_back(std::move(value));
        } else {
            outer["k"] = std::move(value);
        }
        value = std::move(outer);
    }
    return value;
}

std::string Mutator::utf8_text() {
    // The JSON reader refuses invalid UTF-8, so no value in memory holds it.
    std::string text = hostile_text();
    // dump() serves only as the check: it throws on invalid UTF-8, which building the value does
    // not.
    try {
        (void)Json(text).dump();
        return text;
    } catch (const Json::exception&) {
        return "\xEF\xBF\xBD";
    }
}

Json Mutator::hostile_value() {
    switch (below(14)) {
        case 0: return nullptr;
        case 1: return one_in(2);
        case 2: return std::numeric_limits<std::int64_t>::min();
        case 3: return std::numeric_limits<std::uint64_t>::max();
        case 4: return -1;
        case 5: return 1e308 * (one_in(2) ? 1 : -1);
        case 6: return 0.5;
        case 7: return -0.0;
        case 8: return utf8_text();
        case 9: return Json::array({utf8_text(), 18446744073709551615ULL, nullptr, Json::object()});
        case 10: return Json::object({{"path", 7}, {"allowed", "yes"}, {"name", nullptr}});
        case 11: return nested(static_cast<int>(100 + below(60)));
        case 12: return Json::array();
        default: return Json::object();
    }
}

void Mutator::mutate_json(Json& value, const std::vector<std::string>& known) {
    // Each step starts again from the root, so a later one can change what an earlier one put in.
    for (std::size_t step = 1 + below(4); step > 0; --step) {
        // Walk down a few levels at random, then change one member there.
        Json* at = &value;
        for (std::size_t level = below(4); level > 0 && at->is_structured() && !at->empty(); --level) {
            auto it = at->begin();
            std::advance(it, static_cast<std::ptrdiff_t>(below(at->size())));
            // Stopping at the container keeps `at` on an array or object, so the last branch below
            // runs only when `value` itself is a scalar.
            if (!it->is_structured()) break;
            at = &*it;
        }
        if (at->is_object()) {
            std::string key;
            if (!at->empty() && one_in(2)) {
                auto it = at->begin();
                std::advance(it, static_cast<std::ptrdiff_t>(below(at->size())));
                key = it.key();
            } else if (!known.empty()) {
                key = pick(known);
            } else {
                // Keys have to be valid UTF-8 as well, or a later dump() of the value would throw.
                key = utf8_text();
            }
            if (one_in(5)) {
                // Erasing an absent key does nothing, while the assignment below adds it, so known
                // names also turn up in objects that never had them.
                at->erase(key);
            } else {
                (*at)[key] = hostile_value();
            }
        } else if (at->is_array()) {
            if (!at->empty() && one_in(3)) {
                (*at)[below(at->size())] = hostile_value();
            } else {
                at->push_back(hostile_value());
            }
        } else {
            *at = hostile_value();
        }
    }
}

// An empty array or object counts as one level, and {"a":[1]} as two.
int depth_of(const Json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
    return deepest + 1;
}

int text_depth(std::string_view json_text) {
    int depth = 0, deepest = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_text) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the text. Brackets inside a
                // text do not count: {"a":"[["} is one level deep.
                ++i;
            } else if (c == '"') {
                in_text = false;
            }
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace varto::fuzz
