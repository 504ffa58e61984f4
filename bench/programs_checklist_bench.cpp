// Cost of one keystroke in the programs checklist's filter: the rows shown for the
// text typed so far, over 1,000 installed programs with names and executable paths of
// realistic length. The rows are lower-cased once when the scan arrives, so a
// keystroke only lower-cases the query and searches each row's two texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/model/programs_checklist.h"

namespace {

using namespace varto::ui;

std::vector<ProgramRow> program_rows(int count) {
    std::vector<ProgramRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        rows.push_back({"maker " + id + " office suite component " + id,
                        i % 7 == 0 ? std::string()
                                   : "c:\\program files\\maker " + id + "\\component " + id + "\\bin\\app" + id + ".exe"});
    }
    return rows;
}

// Each keystroke of typing "firefox" (most rows miss), then of "99" (some rows match).
void BM_FilterChecklistPerKeystroke(benchmark::State& state) {
    const std::vector<ProgramRow> rows = program_rows(static_cast<int>(state.range(0)));
    const std::vector<std::string> keystrokes = {"F", "Fi", "Fir", "Fire", "Firef", "Firefo", "Firefox", "9", "99"};
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(matching_rows(rows, keystrokes[next]));
        next = (next + 1) % keystrokes.size();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterChecklistPerKeystroke)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
