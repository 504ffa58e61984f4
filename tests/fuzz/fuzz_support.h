// A seeded mutator for the fuzzed-input tests. Every case draws from its own
// generator, seeded from the run's seed and the case's number, so a failing case is
// named by those two numbers and comes out the same on every run.
//
// VARTO_FUZZ_CASES sets how many cases each fuzz test runs (the regular test run keeps
// its short default; scripts/soak-fuzz asks for thousands); VARTO_FUZZ_SEED changes
// the seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varto::fuzz {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t DEFAULT_SEED = 0x5EED'2026'0017ULL;

int case_count(int default_count);
std::uint64_t run_seed();

class Mutator {
public:
    Mutator(std::uint64_t seed, int case_number);

    std::size_t below(std::size_t n);  // 0 <= result < n; 0 when n is 0
    bool one_in(std::size_t n);
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

    // One to four byte-level steps: flipped bits, bytes set to edge values, cuts,
    // inserted or removed runs, a piece of `donors` spliced in, a stretch repeated,
    // invalid UTF-8 and line-break storms.
    std::string mutate_bytes(std::string text, const std::vector<std::string>& donors = {});

    // A text meant to hurt: empty, very long, control characters and line breaks,
    // quotes and shell characters, invalid UTF-8, non-ASCII, device names, lone
    // surrogates in escaped form...
    std::string hostile_text();
    // A hostile text that is valid UTF-8 (U+FFFD when the drawn one is not).
    std::string utf8_text();
    // Any JSON value a hand-edited or crafted file could hold in place of another:
    // null, booleans, edge and huge numbers, fractions, hostile texts, arrays and
    // objects, nesting near and beyond the readers' depth limit.
    Json hostile_value();
    // `depth` levels of arrays or objects around a scalar.
    Json nested(int depth);

    // Replaces, removes or retypes members named in `known` (and members found at
    // random) anywhere in `value`, a few times.
    void mutate_json(Json& value, const std::vector<std::string>& known);

private:
    std::mt19937_64 rng_;
};

// The deepest nesting of arrays and objects in `value` (a scalar is 0).
int depth_of(const Json& value);
// The same, read from JSON text, where a member given twice may hide deeper nesting
// than the value read from it holds.
int text_depth(std::string_view json_text);

}  // namespace varto::fuzz
