// The "URL Blocker" view: the lists of blocked domains and keywords, their entries and
// buttons, and the status line of the last apply. The page model decides what each
// click does; this view draws and forwards. The main window registers the renderer
// through `install` and otherwise knows nothing of it.
#pragma once

#include <string>

#include "ui/model/app_services.h"
#include "ui/model/site_blocker.h"
#include "ui/win32/shell/view_host.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/list_box.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {


// An entry that starts out holding an example text and empties itself when it gets the
// keyboard focus while it still shows it.
class ExampleEntry : public Entry {
public:
    std::optional<LRESULT> on_command(WORD code) override;
};

class SiteBlockerView : public DrawnView {
public:
    SiteBlockerView(ViewHost& app, const AppServices& services);
    SiteBlockerView(const SiteBlockerView&) = delete;
    SiteBlockerView& operator=(const SiteBlockerView&) = delete;

    // Registers the renderer with the window.
    void install();

    void _render_url_blocker(ContentArea& area);
    void _url_add_domain();
    void _url_remove_domain();
    void _url_add_keyword();
    void _url_remove_keyword();
    void _url_apply_all();
    void _url_remove_all();
    // Shows `message` in the status line while the view is shown; dropped otherwise.
    void _url_set_status(const std::string& message);

private:
    SiteBlockerUi page_ui();
    void show_list(SiteList list);
    std::optional<std::string> entry_text(const ExampleEntry* entry) const;
    std::optional<std::size_t> selected_row(const ListBox* list) const;
    void layout();

    ViewHost& app_;
    SiteBlockerPage page_;

    // The widgets of the latest drawing; all null until it is drawn.
    struct Widgets {
        GroupBox* box = nullptr;
        Label* description = nullptr;
        Label* domain_heading = nullptr;
        ExampleEntry* url_domain_entry = nullptr;
        FlatButton* add_domain_button = nullptr;
        FlatButton* remove_domain_button = nullptr;
        ListBox* url_domain_listbox = nullptr;
        Label* keyword_heading = nullptr;
        ExampleEntry* url_keyword_entry = nullptr;
        FlatButton* add_keyword_button = nullptr;
        FlatButton* remove_keyword_button = nullptr;
        ListBox* url_keyword_listbox = nullptr;
        FlatButton* apply_all_button = nullptr;
        FlatButton* remove_all_button = nullptr;
        Label* url_status_lbl = nullptr;
    };
    Widgets w_;
};

}  // namespace varto::ui
