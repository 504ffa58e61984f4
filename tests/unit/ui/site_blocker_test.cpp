#include "ui/model/site_blocker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../config/config_test_support.h"

namespace varto::ui {
namespace {

using Strings = std::vector<std::string>;

TEST(SiteBlockerEntry, DomainsKeepTheirLowerCasedHostNameOnly) {
    struct Case {
        std::string text;
        EntryReading expected;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM:8443/path?q=1", {EntryVerdict::Add, "example.com"}},
        {"http://WWW.Example.com/", {EntryVerdict::Add, "www.example.com"}},
        {"  sub.Example.org  ", {EntryVerdict::Add, "sub.example.org"}},
        {"example.com:80", {EntryVerdict::Add, "example.com"}},
        {"example.com/a:b", {EntryVerdict::Add, "example.com"}},
        // Only those two schemes are dropped: another one ends at its ":".
        {"ftp://example.com", {EntryVerdict::Add, "ftp"}},
        // No validation here: the blocker skips what is no domain when it builds the block.
        {"192.168.1.1", {EntryVerdict::Add, "192.168.1.1"}},
        {"localhost", {EntryVerdict::Add, "localhost"}},
        {"", {EntryVerdict::Ignore, ""}},
        {"   ", {EntryVerdict::Ignore, ""}},
        {"https://", {EntryVerdict::Ignore, ""}},
        {"http:// /x", {EntryVerdict::Ignore, ""}},
        {std::string(DOMAIN_EXAMPLE), {EntryVerdict::Ignore, ""}},
        {"E.G. whatever.com", {EntryVerdict::Ignore, ""}},  // lower-cased first
        {"https://e.g.example.com/x", {EntryVerdict::Ignore, ""}},
        {"exa\nmple.com", {EntryVerdict::Refuse, ""}},
        {"example.com\r\n127.0.0.1 bank.com", {EntryVerdict::Refuse, ""}},
        {"example.com\t", {EntryVerdict::Refuse, ""}},
        {"exa\x7Fmple.com", {EntryVerdict::Refuse, ""}},
        {"exa\xC2\x85mple.com", {EntryVerdict::Refuse, ""}},  // NEL
        {"exa\xFFmple.com", {EntryVerdict::Refuse, ""}},      // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(read_entry(SiteList::Domains, c.text), c.expected) << c.text;
}

TEST(SiteBlockerEntry, KeywordsAreTrimmedAndLowerCasedOnly) {
    struct Case {
        std::string text;
        EntryReading expected;
    };
    const Case cases[] = {
        {"  Gambling ", {EntryVerdict::Add, "gambling"}},
        {"gambling, torrent", {EntryVerdict::Add, "gambling, torrent"}},  // one keyword, not split
        {"HTTP://Casino/x:1", {EntryVerdict::Add, "http://casino/x:1"}},
        {"", {EntryVerdict::Ignore, ""}},
        {std::string(KEYWORD_EXAMPLE), {EntryVerdict::Ignore, ""}},
        {"bet\r\nting", {EntryVerdict::Refuse, ""}},
        {"bet\xE2\x80\xA8ting", {EntryVerdict::Refuse, ""}},  // line separator
    };
    for (const Case& c : cases) EXPECT_EQ(read_entry(SiteList::Keywords, c.text), c.expected) << c.text;
}

TEST(SiteBlockerEntry, OnlyTheExampleIsClearedOnFocus) {
    EXPECT_TRUE(entry_clears_on_focus(DOMAIN_EXAMPLE));
    EXPECT_TRUE(entry_clears_on_focus(KEYWORD_EXAMPLE));
    EXPECT_FALSE(entry_clears_on_focus("example.com"));
    EXPECT_FALSE(entry_clears_on_focus(" e.g. x"));
    EXPECT_FALSE(entry_clears_on_focus(""));
}

TEST(SiteBlockerStatus, TextsForEachOutcome) {
    EXPECT_EQ(apply_status(true, 0), "OK: 0 domain(s) blocked via HOSTS file.");
    EXPECT_EQ(apply_status(true, 12), "OK: 12 domain(s) blocked via HOSTS file.");
    EXPECT_EQ(apply_status(false, 3), "⚠ Could not write HOSTS file :  run as administrator.");
}

TEST(SiteBlockerStoredLists, OnlyTextsWithoutControlCharactersAreTaken) {
    struct Case {
        const char* json;
        Strings expected;
    };
    const Case cases[] = {
        {R"({"blocked_domains": ["a.com", "b.com"]})", {"a.com", "b.com"}},
        {R"({"blocked_domains": ["a.com", 5, null, ["x"], "bad\n127.0.0.1 c.com", "d.com"]})", {"a.com", "d.com"}},
        {R"({"blocked_domains": "a.com"})", {}},
        {R"({})", {}},
        {R"([])", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored_site_list(ConfigMap::parse(c.json), "blocked_domains"), c.expected) << c.json;
}

// The page against a real store; workers and posts are queued here and run by the test.
class SiteBlockerPageTest : public testing::ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
        services.apply_blocks = [this](const Strings& domains, const Strings& keywords) {
            applied.push_back({domains, keywords});
            events.push_back("apply");
            return hosts_writable;
        };
        services.remove_all_blocks = [this] {
            events.push_back("remove");
            return true;
        };
        services.flush_dns = [this] { events.push_back("flush"); };
        make_page();
    }
    void make_page() {
        SiteBlockerUi ui;
        ui.require_app_password = [this](const std::string& reason) {
            gate_reasons.push_back(reason);
            return gate_answer;
        };
        ui.confirm_remove_all = [this] {
            ++questions;
            return confirm_answer;
        };
        ui.show_status = [this](const std::string& text) { statuses.push_back(text); };
        ui.show_list = [this](SiteList list) { shown_lists.push_back(list); };
        ui.post = [this](std::function<void()> task) {
            posted.push_back(std::move(task));
            return true;
        };
        ui.start_worker = [this](std::function<void()> work) { workers.push_back(std::move(work)); };
        page = std::make_unique<SiteBlockerPage>(*store_, services, std::move(ui));
        page->load();
    }
    void store_lists(const Strings& domains, const Strings& keywords) {
        ASSERT_TRUE(store_->modify([&](ConfigMap& data) {
            data["blocked_domains"] = domains;
            data["blocked_keywords"] = keywords;
        }));
        page->load();
    }
    // Runs the queued workers, then what they posted.
    void finish_work() {
        for (auto& work : std::exchange(workers, {})) work();
        for (auto& task : std::exchange(posted, {})) task();
    }
    Strings saved(const char* key) const { return stored_site_list(file_payload(), key); }
    static std::function<std::optional<std::string>()> entry(std::optional<std::string> text) {
        return [text] { return text; };
    }
    static std::function<std::optional<std::size_t>()> row(std::optional<std::size_t> selected) {
        return [selected] { return selected; };
    }

    struct Applied {
        Strings domains, keywords;
        bool operator==(const Applied&) const = default;
    };
    AppServices services;
    std::unique_ptr<SiteBlockerPage> page;
    bool gate_answer = true;
    bool confirm_answer = true;
    bool hosts_writable = true;
    int questions = 0;
    Strings gate_reasons, statuses, events;
    std::vector<SiteList> shown_lists;
    std::vector<Applied> applied;
    std::vector<std::function<void()>> workers, posted;
};

TEST_F(SiteBlockerPageTest, AddSavesAtOnceAndTheWorkerReportsTheBlock) {
    page->add(SiteList::Domains, entry("HTTPS://Example.COM:8443/path"));
    EXPECT_EQ(page->list(SiteList::Domains), Strings{"example.com"});
    EXPECT_EQ(shown_lists, std::vector<SiteList>{SiteList::Domains});
    EXPECT_EQ(saved("blocked_domains"), Strings{"example.com"});
    EXPECT_TRUE(statuses.empty()) << "no status before the worker ran";

    page->add(SiteList::Keywords, entry(" Casino "));
    ASSERT_EQ(workers.size(), 2u);
    finish_work();
    // Each worker carries the lists as they were when it was started; the first was
    // overtaken by the second before its turn and writes nothing.
    EXPECT_EQ(applied, (std::vector<Applied>{{{"example.com"}, {"casino"}}}));
    EXPECT_EQ(events, (Strings{"apply", "flush"}));
    EXPECT_EQ(saved("blocked_keywords"), Strings{"casino"});
    EXPECT_EQ(statuses, (Strings{"OK: 1 domain(s) blocked via HOSTS file."}));
}

// Workers may run in any order: the hosts file must end as the last change left the
// lists (add then remove fast: not blocked; Remove All is never undone).
TEST_F(SiteBlockerPageTest, AWorkerOvertakenByALaterChangeWritesNothing) {
    const struct {
        const char* name;
        std::function<void(SiteBlockerPage&)> second;
        Strings events;
        std::vector<Applied> applied;
    } cases[] = {
        {"add then remove", [](SiteBlockerPage& p) { p.remove(SiteList::Domains, row(0)); }, {"apply", "flush"},
         {{{}, {}}}},
        {"add then remove all", [](SiteBlockerPage& p) { p.remove_all(); }, {"remove", "flush"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_lists({}, {});
        events.clear();
        applied.clear();
        page->add(SiteList::Domains, entry("example.com"));
        c.second(*page);
        ASSERT_EQ(workers.size(), 2u);
        std::reverse(workers.begin(), workers.end());  // the later change's worker first
        finish_work();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(applied, c.applied);
    }
}

TEST_F(SiteBlockerPageTest, WhatEachAddDoesWithTheLists) {
    struct Case {
        const char* name;
        SiteList list;
        std::optional<std::string> text;  // nullopt: the entry is gone
        Strings listed_before, expected;
        bool applies;
        Strings status;
    };
    const Case cases[] = {
        {"example text", SiteList::Domains, std::string(DOMAIN_EXAMPLE), {}, {}, false, {}},
        {"empty", SiteList::Domains, "  ", {"a.com"}, {"a.com"}, false, {}},
        {"entry gone", SiteList::Domains, std::nullopt, {"a.com"}, {"a.com"}, false, {}},
        {"appended last", SiteList::Domains, "b.com", {"a.com"}, {"a.com", "b.com"}, true, {}},
        {"listed already", SiteList::Domains, "http://A.com/", {"a.com"}, {"a.com"}, true, {}},
        {"no validation", SiteList::Domains, "10.0.0.1", {}, {"10.0.0.1"}, true, {}},
        {"control character", SiteList::Domains, "a.com\n127.0.0.1 b.com", {"a.com"}, {"a.com"}, false,
         {std::string(ENTRY_REFUSED_STATUS)}},
        {"keyword with comma", SiteList::Keywords, "Gambling, Torrent", {}, {"gambling, torrent"}, true, {}},
        {"keyword listed", SiteList::Keywords, "BET", {"bet"}, {"bet"}, true, {}},
        {"keyword example", SiteList::Keywords, std::string(KEYWORD_EXAMPLE), {}, {}, false, {}},
        {"keyword control", SiteList::Keywords, "b\x01t", {}, {}, false, {std::string(ENTRY_REFUSED_STATUS)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool domains = c.list == SiteList::Domains;
        store_lists(domains ? c.listed_before : Strings{}, domains ? Strings{} : c.listed_before);
        statuses.clear();
        workers.clear();
        page->add(c.list, entry(c.text));
        EXPECT_EQ(page->list(c.list), c.expected);
        EXPECT_EQ(saved(domains ? "blocked_domains" : "blocked_keywords"), c.expected);
        EXPECT_EQ(workers.size(), c.applies ? 1u : 0u);
        EXPECT_EQ(statuses, c.status);
    }
}

TEST_F(SiteBlockerPageTest, RemoveDeletesTheSelectedRowOnly) {
    store_lists({"a.com", "b.com", "c.com"}, {"bet"});
    page->remove(SiteList::Domains, row(1));
    EXPECT_EQ(page->list(SiteList::Domains), (Strings{"a.com", "c.com"}));
    EXPECT_EQ(saved("blocked_domains"), (Strings{"a.com", "c.com"}));
    EXPECT_EQ(workers.size(), 1u);

    for (std::optional<std::size_t> selected : {std::optional<std::size_t>(), std::optional<std::size_t>(7)})
        page->remove(SiteList::Domains, row(selected));
    page->remove(SiteList::Keywords, row(std::nullopt));
    EXPECT_EQ(page->list(SiteList::Domains), (Strings{"a.com", "c.com"}));
    EXPECT_EQ(workers.size(), 1u) << "no row, no apply";

    page->remove(SiteList::Keywords, row(0));
    EXPECT_TRUE(saved("blocked_keywords").empty());
    EXPECT_EQ(workers.size(), 2u);
}

TEST_F(SiteBlockerPageTest, EveryChangeButApplyAllAsksTheGateFirst) {
    store_lists({"a.com"}, {"bet"});
    gate_answer = false;
    const std::string before = read_file(config_path());
    page->add(SiteList::Domains, entry("b.com"));
    page->add(SiteList::Keywords, entry("casino"));
    page->remove(SiteList::Domains, row(0));
    page->remove(SiteList::Keywords, row(std::nullopt));  // asked also without a selection
    page->remove_all();
    EXPECT_EQ(gate_reasons, (Strings{"Add Blocked URL/Domain", "Add Blocked Keyword", "Remove Blocked URL/Domain",
                                     "Remove Blocked Keyword", "Remove All URL Blocks"}));
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(page->list(SiteList::Domains), Strings{"a.com"});
    EXPECT_EQ(page->list(SiteList::Keywords), Strings{"bet"});
    EXPECT_EQ(read_file(config_path()), before);
    EXPECT_TRUE(workers.empty());
    EXPECT_TRUE(statuses.empty());

    gate_reasons.clear();
    page->apply_all();
    EXPECT_TRUE(gate_reasons.empty());
    finish_work();
    EXPECT_EQ(applied, (std::vector<Applied>{{{"a.com"}, {"bet"}}}));
}

TEST_F(SiteBlockerPageTest, RemoveAllAsksThenEmptiesAtOnceAndRemovesTheBlockOnAWorker) {
    store_lists({"a.com", "b.com"}, {"bet"});
    confirm_answer = false;
    page->remove_all();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(page->list(SiteList::Domains).size(), 2u);
    EXPECT_TRUE(workers.empty());

    confirm_answer = true;
    page->remove_all();
    EXPECT_TRUE(page->list(SiteList::Domains).empty());
    EXPECT_TRUE(page->list(SiteList::Keywords).empty());
    EXPECT_EQ(shown_lists, (std::vector<SiteList>{SiteList::Domains, SiteList::Keywords}));
    EXPECT_TRUE(saved("blocked_domains").empty());
    EXPECT_TRUE(saved("blocked_keywords").empty());
    // Shown before the worker touched the hosts file.
    EXPECT_EQ(statuses, Strings{"All URL blocks removed."});
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(workers.size(), 1u);
    finish_work();
    EXPECT_EQ(events, (Strings{"remove", "flush"}));
    EXPECT_EQ(statuses, Strings{"All URL blocks removed."});
}

// The workers use the services, which the program ends right after the page: the
// page's end waits for a write still running.
TEST_F(SiteBlockerPageTest, ThePagesEndWaitsForItsWorkers) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false, finished = false;
    services.apply_blocks = [&](const Strings&, const Strings&) {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        finished = true;
        return true;
    };
    SiteBlockerUi ui;
    ui.post = [](std::function<void()>) { return true; };
    auto own = std::make_unique<SiteBlockerPage>(*store_, services, std::move(ui));
    own->add(SiteList::Domains, entry("example.com"));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    std::thread releaser([&] {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    });
    own.reset();
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(finished) << "the page ended while its worker still used the services";
    }
    releaser.join();
}

TEST_F(SiteBlockerPageTest, UnwritableHostsFileWarnsAndKeepsTheLists) {
    hosts_writable = false;
    page->add(SiteList::Domains, entry("a.com"));
    finish_work();
    EXPECT_EQ(statuses, Strings{std::string(HOSTS_NOT_WRITTEN_STATUS)});
    EXPECT_EQ(events, (Strings{"apply", "flush"}));
    EXPECT_EQ(page->list(SiteList::Domains), Strings{"a.com"});
    EXPECT_EQ(saved("blocked_domains"), Strings{"a.com"});
}

TEST_F(SiteBlockerPageTest, TheSuccessStatusCountsEveryListedDomain) {
    store_lists({"a.com", "10.0.0.1", "localhost"}, {"bet"});
    page->apply_all();
    finish_work();
    EXPECT_EQ(statuses, Strings{"OK: 3 domain(s) blocked via HOSTS file."});
}

TEST_F(SiteBlockerPageTest, AStatusArrivingAfterThePageWentIsDropped) {
    page->add(SiteList::Domains, entry("a.com"));
    page.reset();
    finish_work();
    EXPECT_EQ(events, (Strings{"apply", "flush"})) << "the worker still writes the block";
    EXPECT_TRUE(statuses.empty());
}

TEST_F(SiteBlockerPageTest, LoadTakesTheStoredListsEachTime) {
    store_lists({"a.com"}, {"bet"});
    ASSERT_TRUE(store_->modify([](ConfigMap& data) {
        data["blocked_domains"] = ConfigMap::parse(R"(["b.com", 3, "x\ny.com"])");
    }));
    page->load();
    EXPECT_EQ(page->list(SiteList::Domains), Strings{"b.com"});
    EXPECT_EQ(page->list(SiteList::Keywords), Strings{"bet"});
}

}  // namespace
}  // namespace varto::ui
