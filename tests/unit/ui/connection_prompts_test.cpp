/*
 * Drives the prompt queue with fake windows and checks what a user would see and which answers
 * reach the callbacks. A Desk joins a PromptQueue to a Screen that collects titles, openings,
 * beeps and closings, while each request's callback writes its answer into a list. A large table
 * plays sequences of requests and clicks; separate tests cover actions made during a running
 * callback, clicks that are too old, and requests left unanswered. The last parts check page texts
 * and window positions as plain functions.
 */
#include "ui/model/connection_prompts.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varto::ui {
namespace {

// What the prompt windows of one kind did, as a user would have seen it.
struct Screen {
    std::vector<std::string> titles;  // every page written into a window, in order
    int opened = 0;
    int beeps = 0;
    int destroyed = 0;
};

// A window without a screen. Its counts live in the Screen, because the queue owns the surface and
// a test still has to read them after the surface is gone; the Screen must therefore outlive it.
class FakeSurface : public PromptSurface {
public:
    explicit FakeSurface(Screen& screen) : screen_(screen) {}
    // This answer is how the queue can notice that a window has vanished without its doing.
    bool exists() const override { return !gone; }
    void present(const PromptPage& page) override { screen_.titles.push_back(page.title); }
    void destroy() override {
        gone = true;
        ++screen_.destroyed;
    }
    // Public so that a test can end the window from outside: setting it directly leaves the
    // destroyed count alone, unlike destroy().
    bool gone = false;

private:
    Screen& screen_;
};

ConnectionRecord record(const std::string& path, std::optional<std::string> mode = std::nullopt) {
    ConnectionRecord r;
    r.path = path;
    // For a path without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole path becomes the process name.
    r.process = path.empty() ? "" : path.substr(path.find_last_of('\\') + 1);
    r.remote = "93.184.216.34:443";
    r.protocol = "TCP";
    r.prompt_mode = std::move(mode);
    return r;
}

// A queue of one kind with fake windows; each request's callback notes its answers.
struct Desk {
    explicit Desk(PromptStyle style)
        : queue(
              style,
              [this](const PromptPage& first) {
                  // The factory shows the first page itself, so an opening adds one title; later
                  // titles come from the queue calling present() on the same surface.
                  ++screen.opened;
                  auto surface = std::make_unique<FakeSurface>(screen);
                  // Kept without ownership: the surface belongs to the queue, so this pointer may
                  // be used only while the queue still holds that window.
                  last = surface.get();
                  surface->present(first);
                  return surface;
              },
              [this] { ++screen.beeps; }) {}

    void request(const std::string& path, std::optional<std::string> mode = std::nullopt, bool throws = false) {
        // The tag is fixed when the request is made, so each line in calls shows which request was
        // answered, even when several modes share one queue.
        const std::string tag = mode.value_or("-");
        queue.enqueue_or_show(record(path, mode), [this, tag, throws](const std::string& p, bool allow,
                                                                                  AnswerKeeping keeping) {
            calls.push_back(tag + " " + p + (allow ? " allow" : " block") +
                            (keeping == AnswerKeeping::ThisRunOnly ? " this run" : ""));
            // Thrown after the line is noted, so a failing answer still appears in calls.
            if (throws) throw std::runtime_error("firewall commands failed");
        });
    }

    // Declared ahead of the queue on purpose: members are destroyed in reverse order, so the log
    // and counters that the queue's functions use through this remain until the queue is gone.
    // Since those functions hold this, a Desk must stay where it was built.
    Screen screen;
    std::vector<std::string> calls;
    FakeSurface* last = nullptr;
    PromptQueue queue;
};

enum class Op { Request, RequestThrowing, Allow, Block, AllowThisRun, BlockThisRun, Dismiss, AllowAll, CloseAll,
                DestroyedOutside };
// Path and mode have defaults so that steps without a request can be written as the bare
// operation.
struct Step {
    Op op;
    std::string path{};
    std::optional<std::string> mode{};
};

TEST(PromptQueue, RequestsAnswersAndTitles) {
    const std::string p50 = "C:\\Programs\\" + std::string(34, 'x') + "\\a.exe";
    struct Case {
        const char* name;
        PromptStyle style;
        std::vector<Step> steps;
        std::vector<std::string> titles;
        std::vector<std::string> calls;
        // Also the expected number of windows opened, since a window beeps once, when it opens.
        int beeps;
        bool showing_after;
        std::size_t pending_after;
    };
    // The number in a title counts the shown request and the waiting ones; pending() counts the
    // waiting ones alone. In the first case a, b and c bring the title to 3, allowing a shows b
    // with 2, blocking b shows c with the plain title, and allowing c closes the window. In the
    // second case the title says 2 while pending() is 1. Allow All and Close All add no titles,
    // because they don't step through the pages in between.
    const Case cases[] = {
        {"three programs: counts fall as the queue advances; one beep, at opening",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::Request, "C:\\b.exe"}, {Op::Request, "C:\\c.exe"}, {Op::Allow},
          {Op::Block}, {Op::Allow}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)", "NEW APP DETECTED (3 pending)",
          "NEW APP DETECTED (2 pending)", "NEW APP DETECTED - USER MODE"},
         {"- C:\\a.exe allow", "- C:\\b.exe block", "- C:\\c.exe allow"},
         1,
         false,
         0},
        {"a program shown or waiting is not asked again, the count stays",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::Request, "C:\\b.exe"}, {Op::Request, "C:\\a.exe"},
          {Op::Request, "C:\\b.exe"}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)"},
         {},
         1,
         true,
         1},
        {"paths differing in letter case are two programs",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\Tools\\A.exe"}, {Op::Request, "c:\\tools\\a.exe"}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)"},
         {},
         1,
         true,
         1},
        {"empty paths are one program; the answer carries the empty path",
         PromptStyle::ClassicAlert,
         {{Op::Request, "", "strict"}, {Op::Request, "", "strict"}, {Op::Block}},
         {"SECURITY ALERT - STRICT MODE"},
         {"strict  block"},
         1,
         false,
         0},
        {"Close All drops the queue without an answer",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::Request, "C:\\b.exe"}, {Op::Request, "C:\\c.exe"}, {Op::CloseAll}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)", "NEW APP DETECTED (3 pending)"},
         {},
         1,
         false,
         0},
        {"Allow All answers the waiting ones, then the shown one",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::Request, "C:\\b.exe"}, {Op::Request, "C:\\c.exe"}, {Op::AllowAll}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)", "NEW APP DETECTED (3 pending)"},
         {"- C:\\b.exe allow", "- C:\\c.exe allow", "- C:\\a.exe allow"},
         1,
         false,
         0},
        {"a failing callback during Allow All stops none of the others",
         PromptStyle::ClassicAlert,
         {{Op::Request, "C:\\a.exe", "windows"}, {Op::RequestThrowing, "C:\\b.exe", "windows"},
          {Op::Request, "C:\\c.exe", "windows"}, {Op::AllowAll}},
         {"SECURITY ALERT - WINDOWS MODE", "SECURITY ALERT - WINDOWS (2 pending)",
          "SECURITY ALERT - WINDOWS (3 pending)"},
         {"windows C:\\b.exe allow", "windows C:\\c.exe allow", "windows C:\\a.exe allow"},
         1,
         false,
         0},
        {"a strict and a windows request in one alert: the title's mode follows the shown one",
         PromptStyle::ClassicAlert,
         {{Op::Request, "C:\\a.exe", "strict"}, {Op::Request, "C:\\b.exe", "windows"}, {Op::Block}, {Op::Allow}},
         {"SECURITY ALERT - STRICT MODE", "SECURITY ALERT - STRICT (2 pending)", "SECURITY ALERT - WINDOWS MODE"},
         {"strict C:\\a.exe block", "windows C:\\b.exe allow"},
         1,
         false,
         0},
        {"\"Remember\" unticked reaches each answer it was given for; Allow All is always remembered",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe", "user"}, {Op::Request, "C:\\b.exe", "user"}, {Op::Request, "C:\\c.exe", "user"},
          {Op::Request, "C:\\d.exe", "user"}, {Op::BlockThisRun}, {Op::Allow}, {Op::AllowThisRun}, {Op::AllowAll}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)", "NEW APP DETECTED (3 pending)",
          "NEW APP DETECTED (4 pending)", "NEW APP DETECTED (3 pending)", "NEW APP DETECTED (2 pending)",
          "NEW APP DETECTED - USER MODE"},
         {"user C:\\a.exe block this run", "user C:\\b.exe allow", "user C:\\c.exe allow this run",
          "user C:\\d.exe allow"},
         1,
         false,
         0},
        {"an alert without a prompt kind names strict",
         PromptStyle::ClassicAlert,
         {{Op::Request, "C:\\a.exe"}},
         {"SECURITY ALERT - STRICT MODE"},
         {},
         1,
         true,
         0},
        {"Dismiss steps on without an answer",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::Request, "C:\\b.exe"}, {Op::Dismiss}, {Op::Dismiss}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)", "NEW APP DETECTED - USER MODE"},
         {},
         1,
         false,
         0},
        {"a window destroyed from outside is replaced by a new one (with its beep)",
         PromptStyle::UserPopup,
         {{Op::Request, "C:\\a.exe"}, {Op::DestroyedOutside}, {Op::Request, "C:\\a.exe"}, {Op::Allow}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED - USER MODE"},
         {"- C:\\a.exe allow"},
         2,
         false,
         0},
        {"a waiting program with an empty path is skipped by Allow All",
         PromptStyle::ClassicAlert,
         {{Op::Request, "C:\\a.exe", "strict"}, {Op::Request, "", "strict"}, {Op::AllowAll}},
         {"SECURITY ALERT - STRICT MODE", "SECURITY ALERT - STRICT (2 pending)"},
         {"strict C:\\a.exe allow"},
         1,
         false,
         0},
        {"a 50-character path and its 49-character twin are two programs",
         PromptStyle::UserPopup,
         {{Op::Request, p50}, {Op::Request, p50.substr(0, 49)}},
         {"NEW APP DETECTED - USER MODE", "NEW APP DETECTED (2 pending)"},
         {},
         1,
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new desk for each case, so no request, title or beep carries over.
        Desk desk(c.style);
        for (const Step& step : c.steps) {
            switch (step.op) {
                case Op::Request: desk.request(step.path, step.mode); break;
                // The exception from the callback must end inside the queue: if it got out, it
                // would break off this loop and fail the test.
                case Op::RequestThrowing: desk.request(step.path, step.mode, true); break;
                case Op::Allow: desk.queue.answer(true); break;
                case Op::Block: desk.queue.answer(false); break;
                // The empty moment stands for a click of unknown time, which counts; it is spelled
                // out here to reach the third argument.
                case Op::AllowThisRun: desk.queue.answer(true, std::nullopt, AnswerKeeping::ThisRunOnly); break;
                case Op::BlockThisRun: desk.queue.answer(false, std::nullopt, AnswerKeeping::ThisRunOnly); break;
                case Op::Dismiss: desk.queue.dismiss(); break;
                case Op::AllowAll: desk.queue.allow_all(); break;
                case Op::CloseAll: desk.queue.close_all(); break;
                // Only the flag changes and the queue is not told. It finds out at the next
                // request, when the same program is shown again in a new window instead of being
                // taken for one already on screen.
                case Op::DestroyedOutside: desk.last->gone = true; break;
            }
        }
        EXPECT_EQ(desk.screen.titles, c.titles);
        EXPECT_EQ(desk.calls, c.calls);
        EXPECT_EQ(desk.screen.beeps, c.beeps);
        EXPECT_EQ(desk.screen.opened, c.beeps);
        EXPECT_EQ(desk.queue.showing(), c.showing_after);
        EXPECT_EQ(desk.queue.pending(), c.pending_after);
        // Every window opened is either still showing or was destroyed by the queue
        // (one destroyed from outside counts as neither).
        const bool outside = c.beeps > 1;
        // In the case with a window ended from outside this is 2 opened - 1 destroyed - 1 = 0,
        // matching a queue that shows nothing. In the others a remainder of 1 means that the
        // window is still up.
        EXPECT_EQ(desk.screen.opened - desk.screen.destroyed - (outside ? 1 : 0), c.showing_after ? 1 : 0);
    }
}

// A callback that runs a while may see the user act meanwhile (its message box keeps
// the window's events flowing): a second click is not a second answer, and a mode
// switch that closes the prompts leaves nothing to step on.
TEST(PromptQueue, WhileACallbackRuns) {
    Desk desk(PromptStyle::UserPopup);
    int calls = 0;
    std::function<void()> during;
    // Queued directly and not through desk.request(), so answers to a are counted in calls while
    // those to b would land in desk.calls. That keeps the two apart in the checks below.
    desk.queue.enqueue_or_show(record("C:\\a.exe"), [&](const std::string&, bool, AnswerKeeping) {
        ++calls;
        // Still empty until the block below is assigned, so the hook is in place before there is
        // anything to run.
        if (during) during();
    });
    desk.request("C:\\b.exe");

    // Tries the three ways a user could act on the queue while a's callback is still running; each
    // must be ignored.
    during = [&] {
        desk.queue.answer(true);
        desk.queue.dismiss();
        desk.queue.allow_all();
    };
    desk.queue.answer(false);
    EXPECT_EQ(calls, 1);
    // Nothing reached b: had the inner answer or Allow All got through, its line would be here.
    EXPECT_EQ(desk.calls, std::vector<std::string>{});
    ASSERT_NE(desk.queue.shown(), nullptr);
    EXPECT_EQ(desk.queue.shown()->path, "C:\\b.exe") << "the answered request stepped on exactly once";

    // Closed during the answer, and a new request arrived before it returned.
    Desk second(PromptStyle::UserPopup);
    // The callback replaces everything under the running answer: close_all() drops the waiting b,
    // and the request for c opens a new window. When answer() goes on after the callback, it must
    // notice that the window it was working for is gone, or it would step past c unasked.
    second.queue.enqueue_or_show(record("C:\\a.exe"), [&](const std::string&, bool, AnswerKeeping) {
        second.queue.close_all();
        second.request("C:\\c.exe");
    });
    second.request("C:\\b.exe");
    second.queue.answer(true);
    ASSERT_TRUE(second.queue.showing());
    EXPECT_EQ(second.queue.shown()->path, "C:\\c.exe") << "the new window is not advanced by the old answer";
    EXPECT_EQ(second.queue.pending(), 0u);
}

// The answer's rule runs on the window thread; clicks made while it ran are handled
// after it, when the next request is on screen. Each carries the moment it was made,
// and one made before the shown request came on screen answers nothing.
TEST(PromptQueue, AClickMadeBeforeTheShownRequestCameOnScreenAnswersNothing) {
    std::uint32_t now = 100;
    std::vector<std::string> calls;
    Screen screen;
    // The third argument, the beep, is left empty, and the fourth supplies the clock that stamps
    // when a request comes on screen. This factory does not write the first page, as the test
    // looks at paths and answers, not titles.
    PromptQueue queue(
        PromptStyle::ClassicAlert, [&](const PromptPage&) { return std::make_unique<FakeSurface>(screen); }, {},
        [&] { return now; });
    auto note = [&](const std::string& p, bool allow, AnswerKeeping) {
        calls.push_back(p + (allow ? " allow" : " block"));
        // Moves the clock while the answer is being handled, so the next request comes on screen
        // at 5000 and not at 100.
        now = 5000;  // a slow rule
    };
    queue.enqueue_or_show(record("C:\\a.exe"), note);
    queue.enqueue_or_show(record("C:\\b.exe"), note);
    queue.enqueue_or_show(record("C:\\c.exe"), note);

    // 150 lies after 100, so the click counts. Its callback sets the clock to 5000 before b is
    // shown.
    queue.answer(true, 150);  // a shown at 100
    ASSERT_EQ(queue.shown()->path, "C:\\b.exe");
    // Made while a's rule ran, or at no later than just before b came on screen.
    queue.answer(true, 200);
    queue.dismiss(300);
    // All three moments, 200, 300 and 4999, lie before 5000, so the answer, the dismissal and
    // Allow All are each dropped and b and c stay as they were.
    queue.allow_all(4999);
    EXPECT_EQ(calls, std::vector<std::string>{"C:\\a.exe allow"});
    ASSERT_NE(queue.shown(), nullptr) << "a late click answered or closed b";
    EXPECT_EQ(queue.shown()->path, "C:\\b.exe");
    EXPECT_EQ(queue.pending(), 1u);

    // The limit itself counts as seen: only a click strictly earlier than the showing is dropped.
    queue.answer(false, 5000);  // made the moment b came on screen: it was seen
    EXPECT_EQ(calls, (std::vector<std::string>{"C:\\a.exe allow", "C:\\b.exe block"}));
    // A click of unknown time counts; the clock wrapped between showing d and the click.
    now = 0xFFFFFFF0u;
    // At this point c is on screen and d waits behind it. The dismissal without a moment closes c,
    // which brings d on screen at 0xFFFFFFF0.
    queue.enqueue_or_show(record("C:\\d.exe"), note);
    queue.dismiss(std::nullopt);
    ASSERT_EQ(queue.shown()->path, "C:\\d.exe");
    // In 32-bit unsigned arithmetic 0x00000005 - 0xFFFFFFF0 is 0x15, so this click came 21 ticks
    // after d was shown. Comparing the two values directly would make it look far too old.
    queue.answer(true, 0x00000005u);
    EXPECT_EQ(calls.back(), "C:\\d.exe allow");
}

TEST(PromptPages, TextsDefaultsAndShortenedPaths) {
    // 3 + 40 + 6 = 49 characters, the longest path shown whole; the next one has a single
    // character more and is the shortest to be cut.
    const std::string p49 = "C:\\" + std::string(40, 'p') + "\\a.exe";
    const std::string p50 = "C:\\" + std::string(41, 'p') + "\\a.exe";
    // 50 characters, one of them two bytes long: shortened by characters, not bytes.
    const std::string accented = "C:\\Users\\Jos\xC3\xA9\\" + std::string(30, 'q') + "\\a.exe";
    ASSERT_EQ(p49.size(), 49u);
    ASSERT_EQ(p50.size(), 50u);
    ASSERT_EQ(accented.size(), 51u);
    struct Case {
        const char* name;
        PromptStyle style;
        ConnectionRecord record;
        PromptPage page;
    };
    // Fills every member that the alert's page uses: the direction appears after the protocol, and
    // the signature together with the publisher turns "Unsigned" into "Signed: Example Soft Ltd".
    ConnectionRecord full = record(p49, "windows");
    full.direction = "INBOUND";
    full.protocol = "UDP";
    full.publisher = "Example Soft Ltd";
    full.signature = "[Valid]";
    // Left as constructed, to fix the fallback texts. The two styles differ here: the popup calls
    // a missing path "Unknown", the alert "In-Memory / Unresolved".
    ConnectionRecord bare;
    // A page lists title, question, program name, remote end, path and signature; the popup leaves
    // the program name empty and shows no direction. A shortened path has 46 characters and three
    // dots. For the accented path that is substr(0, 47), since its first 46 characters take 47
    // bytes; cutting at 46 bytes would keep one letter too few.
    const Case cases[] = {
        {"popup, 49 characters shown whole", PromptStyle::UserPopup, record(p49),
         {"NEW APP DETECTED - USER MODE", "a.exe is requesting network access.", "", "93.184.216.34:443 (TCP)", p49, "Unsigned"}},
        {"popup, 50 characters cut to 46 and dots", PromptStyle::UserPopup, record(p50),
         {"NEW APP DETECTED - USER MODE", "a.exe is requesting network access.", "", "93.184.216.34:443 (TCP)",
          p50.substr(0, 46) + "...", "Unsigned"}},
        {"popup, letters beyond ASCII", PromptStyle::UserPopup, record(accented),
         {"NEW APP DETECTED - USER MODE", "a.exe is requesting network access.", "", "93.184.216.34:443 (TCP)",
          accented.substr(0, 47) + "...", "Unsigned"}},
        {"popup, nothing known", PromptStyle::UserPopup, bare,
         {"NEW APP DETECTED - USER MODE", "Unknown Application is requesting network access.", "", " (TCP)",
          "Unknown", "Unsigned"}},
        {"alert, every member", PromptStyle::ClassicAlert, full,
         {"SECURITY ALERT - WINDOWS MODE", "Do you want to allow a.exe to access the Internet?", "a.exe",
          "93.184.216.34:443 (UDP INBOUND)", p49, "Signed: Example Soft Ltd"}},
        {"alert, nothing known", PromptStyle::ClassicAlert, bare,
         {"SECURITY ALERT - STRICT MODE", "Do you want to allow Unknown Application to access the Internet?",
          "Unknown Application", " (TCP OUTBOUND)", "In-Memory / Unresolved", "Unsigned"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prompt_page(c.style, c.record, 0), c.page);
    }
}

TEST(PromptPlacement, PopupAtBottomRightAlertOverTheMainWindow) {
    // The popup keeps 20 from the right edge and 60 from the bottom: 1280 - 460 - 20 = 800 and 800
    // - 225 - 60 = 515.
    EXPECT_EQ(popup_position(1280, 800, 460, 225), (ScreenPoint{800, 515}));
    // Centred over the main window: 100 + (860 - 490) / 2 = 285 and 50 + (600 - 290) / 2 = 205. In
    // the last check below the same sums give -515 and -345, and both are raised to 0.
    EXPECT_EQ(alert_position({100, 50, 860, 600}, 490, 290), (ScreenPoint{285, 205}));
    // Odd sizes: integer halves of each.
    EXPECT_EQ(alert_position({0, 0, 861, 601}, 491, 291), (ScreenPoint{185, 155}));
    // A main window half off the screen's left or top edge: the alert stays on screen.
    EXPECT_EQ(alert_position({-700, -500, 860, 600}, 490, 290), (ScreenPoint{0, 0}));
}

}  // namespace
}  // namespace varto::ui

namespace varto::ui {
namespace {

// Requests the user leaves without an answer are handed on to wait; those a mode
// switch closes, or Allow All answers, are not.
TEST(PromptQueue, RequestsLeftWithoutAnAnswerAreHandedOn) {
    struct Case {
        const char* name;
        // Acts on a queue that shows a and has b and c waiting, as the loop below sets it up.
        std::function<void(PromptQueue&)> act;
        std::vector<std::string> left;
    };
    // The order is part of the check: the shown request is handed on first, then the waiting ones
    // as they came. Dismiss gives up a alone, since b then comes on screen. close_all() hands on
    // nothing unless it is called with KeptPending, so a caller closing on the user's behalf has
    // to pass that value or the requests are lost.
    const Case cases[] = {
        {"Dismiss: the shown one", [](PromptQueue& q) { q.dismiss(); }, {"C:\\a.exe"}},
        {"Close All by the user: shown and waiting",
         [](PromptQueue& q) { q.close_all(Unanswered::KeptPending); },
         {"C:\\a.exe", "C:\\b.exe", "C:\\c.exe"}},
        {"an answer, then Close All", [](PromptQueue& q) {
             // Takes a out and brings b on screen, so the closing that follows finds b shown and c
             // waiting; an answered request must not be handed on as well.
             q.answer(true);
             q.close_all(Unanswered::KeptPending);
         }, {"C:\\b.exe", "C:\\c.exe"}},
        {"closed by a mode that never prompts", [](PromptQueue& q) { q.close_all(); }, {}},
        {"Allow All", [](PromptQueue& q) { q.allow_all(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk(PromptStyle::UserPopup);
        std::vector<std::string> left;
        // Set before the first request, so whatever the action leaves unanswered is recorded.
        desk.queue.set_on_unanswered([&](const ConnectionRecord& r) { left.push_back(r.path); });
        for (const char* path : {"C:\\a.exe", "C:\\b.exe", "C:\\c.exe"}) desk.request(path);
        c.act(desk.queue);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
}  // namespace varto::ui
