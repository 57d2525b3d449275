// The program menu and its dialogs in the real page: the items of each
// edition, the language switch, about, the feedback form, the update check
// of both editions with stand-ins for the network, and the server requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "main/shell/lang.h"
#include "tests/ui/ui_harness.h"

namespace {

namespace fs = std::filesystem;

// Stand-ins for what leaves the page: started programs, the window's close,
// the server API sender and the web fetch. Each records what it was given.
const char* stand_ins = R"JS(
  const m = await import('./js/menu_hooks.js');
  const r = await import('./js/request.js');
  window.t = { launched: [], closed: 0, sent: [], replies: [], fetched: [], web: {}, launchResult: true };
  m.menuHooks.launch = async (cmd) => { t.launched.push(cmd); return t.launchResult; };
  m.menuHooks.closeWindow = () => { t.closed += 1; };
  m.menuHooks.wechatPath = async () => t.wechat || '';
  m.menuHooks.testCrash = () => { t.crashed = true; };
  r.api.transport = async (method, path, headers, body, cb) => {
    t.sent.push({ method, path, headers, body });
    const reply = t.replies.shift();
    if (reply !== undefined) setTimeout(() => cb(typeof reply === 'string' ? reply : JSON.stringify(reply)));
    return 'submitted';
  };
  window.fetch = async (url, options = {}) => {
    const method = options.method || 'GET';
    t.fetched.push({ url: String(url), method, cache: options.cache });
    const answer = t.web[method];
    if (!answer) throw new TypeError('network down');
    return { status: answer.status, text: async () => answer.body || '' };
  };
  return 1;
)JS";

class MenuPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter lives as long as the process and goes up for each test; together with the
        // process id it keeps directory names apart, for example restomel-menu-4711-1 and then
        // restomel-menu-4711-2.
        static int serial = 0;
        dir_ =
            fs::temp_directory_path() / ("restomel-menu-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        // Creates the test's directory and the data directory inside it in one call.
        fs::create_directories(dir_ / "data");
        old_ = fs::current_path();
        fs::current_path(dir_);
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before the page starts. The tests below expect these very values in started
        // commands, dialogs and request headers, so a change here has to be made there too.
        std::ofstream(dir_ / "deployment.ini") << "# page settings of the test\n"
                                                  "guide_url=https://site.example.test/guide\n"
                                                  "faq_url=https://site.example.test/faq\n"
                                                  "tutorial_url=https://maker.example.test/tutorial\n"
                                                  "maker_site_url=https://maker.example.test\n"
                                                  "web_service_url=https://maker.example.test/service\n"
                                                  "service_account_id=kf0042\n"
                                                  "product_site_url=https://site.example.test/\n"
                                                  "maker_notice=Made by the makers\n"
                                                  "goods_serial=0123456789abcdef0123456789abcdef0123456789abcdef01\n"
                                                  "scramble_key=abcdefg\n";
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        // had_data_ keeps a variable that was not set apart from one that was set to an empty
        // text.
        const char* old_data = std::getenv("XDG_DATA_HOME");
        had_data_ = old_data != nullptr;
        if (old_data) old_data_ = old_data;
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // Every language file beside the program, as the international edition has them.
        fs::copy(fs::read_symlink("/proc/self/exe").parent_path() / "locales", dir_ / "locales");
        // The language the deployment ships, its line ended as an editor leaves it.
        if (ship_lang_ini_) std::ofstream(dir_ / "lang.ini") << "zh-cn";
        // Held by a pointer so that it can be made after the directory is ready and destroyed in
        // TearDown before the directory goes.
        ui_ = std::make_unique<ui_harness>();
        lang::lang("");
        ASSERT_TRUE(ui_->open_start_page());
        // The start-up check has run (it waits for the disk-reading dialog).
        ASSERT_TRUE(ui_->wait_for("return document.body.dataset.updateChecked === '1'"));
        ASSERT_EQ(ui_->eval(stand_ins), "1");
    }

    // The page goes first, while its working directory and data directory still exist. After that
    // the locale, the environment and the working directory return to what the next test expects
    // to find.
    void TearDown() override {
        ui_.reset();
        lang::set_locale(u"zh-cn");
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (had_data_) setenv("XDG_DATA_HOME", old_data_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        // The process has to leave the directory before it is deleted; otherwise the next SetUp
        // would ask for a working directory that no longer exists, and current_path would throw.
        fs::current_path(old_);
        // With an error code remove_all does not throw, so a file that cannot be deleted does not
        // fail a test that has passed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    ui_harness& ui() { return *ui_; }

    // Makes the page one edition or the other.
    void edition(bool international, bool debug = false) {
        // Importing the module again yields the same state object the page uses, so the two flags
        // take effect in the running page. Leaving out the second argument also clears a debug
        // flag set earlier. What is already drawn is not redrawn here: a test opens the menu again
        // or renders the panel itself.
        ui().eval(std::string("const s = (await import('./js/state.js')).state; s.international = ") +
                  (international ? "true" : "false") + "; s.in_debug = " + (debug ? "true" : "false") + "; return 1;");
    }

    // The first click opens the menu and the second closes it, so the page is left as it was
    // found. The result is JSON text, which is why callers compare with a list that has its own
    // quotes.
    std::string menu_ids() {
        return ui().eval(R"JS(
          document.getElementById('menu').click();
          const ids = Array.from(document.querySelectorAll('#helpmenu li')).map((li) => li.dataset.id);
          document.getElementById('menu').click();
          return ids.join(',');
        )JS");
    }

    bool click_menu(const std::string& id) {
        // The same button opens and closes the menu, so the menu has to be closed when this is
        // called; if it were open, the click would close it and the item would not be found.
        ui().eval("document.getElementById('menu').click(); return 1;");
        // eval returns the script's value as JSON text, hence the comparison with the word true. A
        // missing item gives false, and the menu then stays open. The item's action may still be
        // running on return, so callers use wait_for to see its effect.
        return ui().eval("const li = document.querySelector('#helpmenu li[data-id=\"" + id +
                         "\"]'); if (!li) return false; li.click(); return true;") == "true";
    }

    // Counts the layers of dialogs of any kind. The number comes back as text, so callers compare
    // with "0" or "1".
    std::string dialog_count() { return ui().eval("return document.querySelectorAll('.dlg_layer').length"); }

    // old_ is the working directory from before the test, to which TearDown returns.
    fs::path dir_, old_;
    // Holds a meaningful value only when had_data_ is true.
    std::string old_data_;
    bool had_data_ = false;
    // SetUp reads this once, when it writes the files, so a derived fixture has to change it in
    // its constructor.
    bool ship_lang_ini_ = true;
    std::unique_ptr<ui_harness> ui_;
};

// A deployment that ships no lang.ini.
class MenuPageWithoutLangIni : public MenuPage {
protected:
    // Google Test constructs the fixture before it calls SetUp, so the flag is already false when
    // SetUp decides about lang.ini. In a test body the change would come too late.
    MenuPageWithoutLangIni() { ship_lang_ini_ = false; }
};

// Without a lang.ini the international edition speaks English; a switch
// reaches the texts, the placeholders and the titles at once, the search
// box's and those of an open form alike.
TEST_F(MenuPageWithoutLangIni, StartsInEnglishAndPlaceholdersFollowASwitch) {
    edition(true);
    EXPECT_EQ(ui().eval("return (await import('./locales/lang.js')).Lang.lang_select"), "\"en\"");
    EXPECT_EQ(ui().eval("return document.getElementById('search').textContent"), "\"Scan\"");
    // One script serves all three readings, so the same four places are compared before and after
    // each switch: a button's text, two placeholders and a title.
    const char* attributes = R"JS(
      return [document.getElementById('search').textContent,
              document.getElementById('search_input').getAttribute('placeholder'),
              document.getElementById('fb_email').getAttribute('placeholder'),
              document.getElementById('test_titled').getAttribute('title')];
    )JS";
    // The form is opened directly, without the menu, and a span gets its title through
    // setAttrText. Both stay in the page during the switches below, so their attributes have to be
    // changed in place and not by building them anew.
    ASSERT_EQ(ui().eval(R"JS(
      const f = await import('./js/feedback.js');
      const l = await import('./locales/lang.js');
      f.feedbackForm();
      const titled = document.createElement('span');
      titled.id = 'test_titled';
      l.setAttrText(titled, 'title', 'TB_CLOSE');
      document.body.append(titled);
      return !!document.getElementById('fb_email');
    )JS"),
              "true");
    EXPECT_EQ(ui().eval(attributes), R"(["Scan","Search file names","Your e-mail address","Close"])");
    // The awaited set_lang gives true once the switch is done, so the texts are read right after
    // it without waiting. A refused switch gives false, as the language dialog test shows.
    ASSERT_EQ(ui().eval("return await (await import('./js/language.js')).set_lang('zh-cn')"), "true");
    EXPECT_EQ(ui().eval(attributes), R"(["开始扫描","搜索文件名","请输入您的邮箱地址","关闭"])");
    ui().screenshot("language_switched_placeholders");
    // Switching back shows that the elements are still tied to their text keys after the first
    // change, and were not translated just once.
    ASSERT_EQ(ui().eval("return await (await import('./js/language.js')).set_lang('en')"), "true");
    EXPECT_EQ(ui().eval(attributes), R"(["Scan","Search file names","Your e-mail address","Close"])");
}

TEST_F(MenuPage, ItemsOfEachEditionInOrderAndTheirLinks) {
    // No edition has been chosen yet, so these are the four items of the edition the page starts
    // as. The international one adds faq and langsel, which makes six, and debug mode puts test
    // before update, which makes seven.
    EXPECT_EQ(menu_ids(), "\"help,feedback,update,about\"");
    edition(true);
    EXPECT_EQ(menu_ids(), "\"help,faq,feedback,langsel,update,about\"");
    edition(true, true);
    EXPECT_EQ(menu_ids(), "\"help,faq,feedback,langsel,test,update,about\"");
    // The menu stays open after this click, for the screenshot and for the script that measures
    // it.
    ui().eval("document.getElementById('menu').click(); return 1;");
    ui().screenshot("menu_international_debug");
    // The menu may overlap the button by one pixel, which allows for a shared border. Texts are
    // counted by item and pictures by image, and the two do not run in step: langsel is item 3,
    // yet img/mi_lang.png is expected at pics[4]. The final mousedown also leaves the menu closed,
    // as click_menu needs it.
    EXPECT_EQ(ui().eval(R"JS(
      const menu = document.getElementById('helpmenu');
      const button = document.getElementById('menu').getBoundingClientRect();
      const box = menu.getBoundingClientRect();
      const texts = Array.from(menu.querySelectorAll('li')).map((li) => li.textContent);
      const pics = Array.from(menu.querySelectorAll('li img')).map((i) => i.getAttribute('src'));
      const ok = [box.width >= 120, box.top >= button.bottom - 1, texts[4] === 'Trigger Crash',
                  texts[0] === '在线帮助', pics[0] === 'img/mi_guide.png', pics[4] === 'img/mi_lang.png',
                  pics.every((p) => p.startsWith('img/mi_'))];
      // A click elsewhere closes it.
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      return ok.concat(!document.getElementById('helpmenu'));
    )JS"),
              "[true,true,true,true,true,true,true,true]");

    ASSERT_TRUE(click_menu("help"));
    // Starting a program is asynchronous. Waiting for each launch before the next click keeps
    // t.launched in click order, and the comparison below depends on that order.
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 1"));
    ASSERT_TRUE(click_menu("faq"));
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 2"));
    ASSERT_TRUE(click_menu("test"));
    ASSERT_TRUE(ui().wait_for("return t.crashed === true"));
    edition(false);
    // The same item leads elsewhere in this edition: guide_url is opened in the international one
    // and tutorial_url here, which becomes the third launch.
    ASSERT_TRUE(click_menu("help"));
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 3"));
    // The whole list is compared as one JSON text, so the order, the number of launches and the
    // quotes around each address all count.
    EXPECT_EQ(ui().eval("return t.launched"),
              R"(["explorer.exe \"https://site.example.test/guide\"","explorer.exe \"https://site.example.test/faq\"",)"
              R"("explorer.exe \"https://maker.example.test/tutorial\""])");
    // Only a web address that stays one argument is opened.
    EXPECT_EQ(ui().eval(R"JS(
      const m = await import('./js/menu_hooks.js');
      const refused = ['file:///etc/passwd', 'https://x.test/" --evil "', 'javascript:alert(1)', '', undefined,
                       'https://x.test/a b', 'https://x.test/\n'];
      const results = [];
      for (const u of refused) results.push(await m.openLink(u));
      return [results.every((r) => r === false), t.launched.length];
    )JS"),
              "[true,3]");
}

TEST_F(MenuPage, LanguageDialogSwitchesTextsAndIsRefusedOnTheScanView) {
    edition(true);
    ASSERT_TRUE(click_menu("langsel"));
    ASSERT_TRUE(ui().wait_for("return !!document.getElementById('dlg_langsel')"));
    // An asterisk marks the radio button that is checked. It stands at zh-cn because SetUp wrote
    // that language into lang.ini.
    EXPECT_EQ(ui().eval(R"JS(
      const radios = Array.from(document.querySelectorAll('#lang_item input[type=radio]'));
      return radios.map((r) => r.getAttribute('lang') + (r.checked ? '*' : '') + ':' + r.parentElement.textContent);
    )JS"),
              R"(["en:English","zh-cn*:简体中文"])");
    ui().screenshot("language_dialog");
    // Choosing the radio button alone switches nothing; the ok button carries the choice over, and
    // the next line waits because the switch goes on after the click.
    ui().eval(R"JS(
      document.querySelector('#lang_item input[lang=en]').click();
      document.querySelector('#dlg_langsel .dlg_footer button[data-key=ok]').click();
      return 1;
    )JS");
    ASSERT_TRUE(ui().wait_for("return document.getElementById('search').textContent === 'Scan'"));
    EXPECT_EQ(dialog_count(), "0");
    EXPECT_EQ(ui().eval("return (await import('./locales/lang.js')).Lang.lang_select"), "\"en\"");
    {
        // The choice is written over the deployment's file in the working directory. The
        // comparison is exact, so the file holds the two letters and no line end.
        std::ifstream in(dir_ / "lang.ini");
        std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, "en");
    }
    // Cancel changes nothing.
    ASSERT_TRUE(click_menu("langsel"));
    // The other language is chosen before cancel is pressed, so the English text below shows that
    // the choice was dropped.
    ui().eval(R"JS(
      document.querySelector('#lang_item input[lang="zh-cn"]').click();
      document.querySelector('#dlg_langsel .dlg_footer button[data-key=cancel]').click();
      return 1;
    )JS");
    EXPECT_EQ(ui().eval("return document.getElementById('search').textContent"), "\"Scan\"");

    // On the scan view the switch is refused with a message.
    EXPECT_EQ(
        ui().eval(R"JS(
      const s = (await import('./js/state.js')).state;
      const m = await import('./js/language.js');
      s.page = 'scan';
      const done = await m.set_lang('zh-cn');
      s.page = 'home';
      return [done, document.querySelector('#dlg_recall .msg_text').textContent, document.getElementById('search').textContent];
    )JS"),
        R"([false,"The language cannot be changed while a scan is shown; go back to the home page to change it.","Scan"])");
}

TEST_F(MenuPage, AboutDialogOfBothEditions) {
    ASSERT_TRUE(click_menu("about"));
    ASSERT_TRUE(ui().wait_for("return !!document.getElementById('dlg_about')"));
    EXPECT_EQ(
        ui().eval(R"JS(
      const d = document.getElementById('dlg_about');
      const inner = d.querySelector('.dlg_inner').getBoundingClientRect();
      return [d.querySelector('.about_logo').getAttribute('src'), d.querySelector('.about_title').textContent === document.title,
              d.querySelector('.about_version').textContent, d.querySelector('.about_notice').textContent,
              document.getElementById('offical_website').textContent, Math.round(inner.width), Math.round(inner.height)];
    )JS"),
        R"(["img/home/logo_about2_120.png",true,"当前版本 v2.1.3.40","Made by the makers","https://maker.example.test",598,386])");
    ui().screenshot("about_dialog");
    ui().eval("document.getElementById('offical_website').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 1"));
    EXPECT_EQ(ui().eval("return t.launched[0]"), R"("explorer.exe \"https://maker.example.test\"")");
    EXPECT_EQ(dialog_count(), "1");  // the link does not close it
    ui().eval("document.querySelector('#dlg_about button.ok').click(); return 1;");
    EXPECT_EQ(dialog_count(), "0");

    edition(true);
    ASSERT_TRUE(click_menu("about"));
    // The dialog has to be present before the next line looks for the link; without it, a missing
    // link would prove nothing.
    ASSERT_TRUE(ui().wait_for("return !!document.getElementById('dlg_about')"));
    EXPECT_EQ(ui().eval("return !!document.getElementById('offical_website')"), "false");
}

TEST_F(MenuPage, FeedbackFormChecksItsFieldsAndStaysUntilTheServerTakesIt) {
    EXPECT_EQ(ui().eval(R"JS(
      const u = await import('./js/util.js');
      const good = ['a@b.co', 'first.last+tag@sub.example.org', 'x_y%z-1@host-name.example.museum', 'A1@B2.CD'];
      const bad = ['a@b', 'a@b.c', '@b.com', 'a b@c.com', 'a@b.com.', 'a@@b.com', 'ab.com', 'a@b.c0m', 'a@b_c.com',
                   '用户@例子.com', 'a@b.com\n', ''];
      return good.filter((e) => !u.isValidEmail(e)).concat(bad.filter((e) => u.isValidEmail(e)));
    )JS"),
              "[]");

    // In this edition the feedback item opens a form; in the other one the same item opens the
    // contact dialog, which has a test of its own.
    edition(true);
    ASSERT_TRUE(click_menu("feedback"));
    ASSERT_TRUE(ui().wait_for("return !!document.getElementById('dlg_feedback')"));
    ui().screenshot("feedback_form");
    // A template with two marks to be filled in. The three values returned say whether the address
    // error shows, whether the text error shows and whether the form is still open, all read right
    // after the click.
    const char* submit = R"JS(
      document.getElementById('fb_email').value = %EMAIL%;
      document.getElementById('fb_content').value = %TEXT%;
      document.getElementById('fb_submit').click();
      return [!document.getElementById('email_error').classList.contains('hide'),
              !document.getElementById('content_error').classList.contains('hide'),
              !!document.getElementById('dlg_feedback')];
    )JS";
    // Works on a copy, so the template can be filled again. The numbers 7 and 6 are the lengths of
    // the marks %EMAIL% and %TEXT%. The arguments are put in as JavaScript source, so they have to
    // bring their own quotes.
    auto try_submit = [&](const std::string& email, const std::string& text) {
        std::string body = submit;
        body.replace(body.find("%EMAIL%"), 7, email);
        body.replace(body.find("%TEXT%"), 6, text);
        return ui().eval(body);
    };
    EXPECT_EQ(try_submit("'not-an-address'", "'a long enough text'"), "[true,false,true]");
    // The address is valid once its blanks are gone, while the two letters of the text are too few
    // even with blanks around them, so just the second error shows.
    EXPECT_EQ(try_submit("'  me@example.com  '", "'  ab  '"), "[false,true,true]");
    // The trimmed address has been written back into the field, and neither of the two failed
    // tries has sent a request.
    EXPECT_EQ(ui().eval("return [document.getElementById('fb_email').value, t.sent.length]"),
              R"(["me@example.com",0])");

    // Refused by the server: the form stays, without a message.
    ui().eval("t.replies.push({ status_code: 500, message: 'busy' }); return 1;");
    EXPECT_EQ(try_submit("'me@example.com'", "'Scan & stop = crash? 数据'"), "[false,false,true]");
    // The reply is handed over by a timer after the request is recorded, so both the sent request
    // and the emptied reply queue are awaited.
    ASSERT_TRUE(ui().wait_for("return t.sent.length === 1 && t.replies.length === 0"));
    // URLSearchParams decodes a blank from either %20 or a plus sign, so the decoded fields do not
    // tell which was sent. The last value therefore looks for the percent-encoded form in the raw
    // body, which also shows that & and = inside the text do not split the fields.
    EXPECT_EQ(
        ui().eval(R"JS(
      const s = t.sent[0];
      const body = new URLSearchParams(s.body);
      return [s.method, s.path, JSON.parse(s.headers)[0].startsWith('Machine-Code: '), body.get('email'),
              body.get('product_code'), body.get('feedback_content'), body.get('annex_url'), body.has('os_version'),
              s.body.includes('Scan%20%26%20stop%20%3D%20crash%3F%20%E6%95%B0%E6%8D%AE')];
    )JS"),
        R"(["POST","/api/web/feedback/store",true,"me@example.com","TAVRIN_RESTOMEL_WIN","Scan & stop = crash? 数据","",true,true])");
    EXPECT_EQ(ui().eval("return !!document.getElementById('dlg_feedback')"), "true");
    // Submits again without filling in the fields, so the form must have kept what was typed when
    // the server refused it. A reply with status 200 closes it.
    ui().eval("t.replies.push({ status_code: 200 }); document.getElementById('fb_submit').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return !document.getElementById('dlg_feedback')"));
    // One refused and one accepted request; the tries with a wrong field are not among them.
    EXPECT_EQ(ui().eval("return t.sent.length"), "2");
}

TEST_F(MenuPage, ContactDialogStartsTheChatClientOrOpensTheWebPage) {
    ASSERT_TRUE(click_menu("feedback"));
    ASSERT_TRUE(ui().wait_for("return !!document.querySelector('#dlg_recall #btn_consult')"));
    ui().screenshot("contact_dialog");
    ui().eval("t.wechat = '/opt/chat/chat'; document.getElementById('btn_consult').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 1"));
    EXPECT_EQ(ui().eval("return t.launched[0]"),
              R"("\"/opt/chat/chat\" \"weixin://jumptokfchat/?kfid=kf0042&scene=50&ext_params=refkey%3D\"")");
    // The client did not start: the web page instead.
    ui().eval("t.launchResult = false; document.getElementById('btn_consult').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 3"));
    EXPECT_EQ(ui().eval("return t.launched[2]"), R"("explorer.exe \"https://maker.example.test/service\"")");
    // The button has been used twice and the dialog is still the single one open, so neither path
    // closes it.
    EXPECT_EQ(dialog_count(), "1");
}

TEST_F(MenuPage, BottomPanelOfEachEditionAndThePromotionLinks) {
    // Chinese edition: the maker's site, the contact link, the version; no promotion yet.
    EXPECT_EQ(
        ui().eval(R"JS(
      const site = document.querySelector('#BottomPanel .adlink[key=office_url]');
      const contact = document.getElementById('contact_us');
      return [site.getAttribute('link'), site.querySelector('img').getAttribute('src'), site.textContent,
              contact.querySelector('img').getAttribute('src'), contact.textContent,
              document.querySelector('#BottomPanel .bp_right').textContent,
              document.getElementById('soft_ad_wrapper').classList.contains('hide'),
              !!document.querySelector('#soft_ad_wrapper > img[src="img/speaker.png"] + #ad_panel')];
    )JS"),
        R"(["https://maker.example.test","img/official_url.png","官方网站","img/contact.png","联系我们","版本: 2.1.3.40",true,true])");

    // Replies without a list of links leave the promotion hidden; a stored value
    // that is not JSON does not stop the request.
    const char* load = "const p = await import('./js/panel.js'); return await p.loadPromotionLinks();";
    ui().eval("await cpp.hash_set('ads', '{not json'); return 1;");
    for (const char* reply : {"{ status_code: 500, message: 'busy' }", "'<html>'",
                              "{ status_code: 200, data: { url: 'https://a.test' } }"}) {
        ui().eval(std::string("t.replies.push(") + reply + "); return 1;");
        EXPECT_EQ(ui().eval(load), "false") << reply;
        EXPECT_EQ(ui().eval("return document.getElementById('soft_ad_wrapper').classList.contains('hide')"), "true")
            << reply;
    }
    // Not taken by the sender at all: hidden too.
    EXPECT_EQ(ui().eval(R"JS(
      const r = await import('./js/request.js');
      const keep = r.api.transport;
      r.api.transport = async () => null;
      const p = await import('./js/panel.js');
      const shown = await p.loadPromotionLinks();
      r.api.transport = keep;
      return [shown, document.getElementById('soft_ad_wrapper').classList.contains('hide')];
    )JS"),
              "[false,true]");
    // Three requests, one for each reply of the loop. The sender that returned null was a
    // replacement that records nothing, so its request does not count here.
    EXPECT_EQ(ui().eval("return [t.sent.length, t.sent[0].method, t.sent[0].path, JSON.parse(t.sent[0].headers)[0]]"),
              R"([3,"POST","/api/client/goods/","Goods-Serial: 0123456789abcdef0123456789abcdef0123456789abcdef01"])");

    // A list replaces what the panel showed before, titles as text.
    ui().eval(
        "t.replies.push({ status_code: 200, data: [{ url: 'https://old.example.test', title: 'old' }] }); return 1;");
    // Fills the panel with one old link, so that the next load has something to replace. Exactly
    // two links are expected afterwards.
    ASSERT_EQ(ui().eval(load), "true");
    ui().eval(R"JS(
      t.replies.push({ status_code: 200, data: [
        { url: 'https://promo.example.test/a?x=1', title: '<b>x</b><img src=x onerror="window.pwned=1">' },
        { url: 'https://x.test/" --evil "', title: 'Second' }] });
      return 1;
    )JS");
    ASSERT_EQ(ui().eval(load), "true");
    // The tags in the title come back as plain characters, no b or img element exists in the
    // panel, and the script in onerror has not run. The second address is kept in its attribute as
    // it came; it is checked when the link is clicked.
    EXPECT_EQ(
        ui().eval(R"JS(
      const links = Array.from(document.querySelectorAll('#ad_panel > *'));
      return [document.getElementById('soft_ad_wrapper').classList.contains('hide'),
              links.map((a) => [a.className, a.getAttribute('link'), a.textContent]),
              document.querySelectorAll('#ad_panel b, #ad_panel img').length, !!window.pwned];
    )JS"),
        R"([false,[["adlink","https://promo.example.test/a?x=1","<b>x</b><img src=x onerror=\"window.pwned=1\">"],)"
        R"(["adlink","https://x.test/\" --evil \"","Second"]],0,false])");
    ui().screenshot("bottom_panel_promotion");

    // Clicks open checked addresses in the default browser only; the page stays.
    ui().eval(R"JS(
      const links = document.querySelectorAll('#ad_panel .adlink');
      links[1].click();
      links[0].click();
      return 1;
    )JS");
    // The second link was clicked first, yet a single launch follows and it belongs to the first
    // link: the address with a quote in it was refused.
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 1"));
    // The click lands on the picture inside the link, so the handler has to find the link from a
    // child element.
    ui().eval("document.querySelector('#BottomPanel .adlink[key=office_url] img').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 2"));
    // The path still ends in main.htm, so the clicks did not lead the page itself away.
    EXPECT_EQ(
        ui().eval("return [t.launched, location.pathname.endsWith('main.htm')]"),
        R"([["explorer.exe \"https://promo.example.test/a?x=1\"","explorer.exe \"https://maker.example.test\""],true])");

    // The contact link opens the contact dialog.
    ui().eval("document.querySelector('#contact_us img').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return !!document.querySelector('#dlg_recall #btn_consult')"));
    ui().eval("document.querySelector('#dlg_recall button.ok').click(); return 1;");
    EXPECT_EQ(dialog_count(), "0");

    // International edition: nothing at all.
    edition(true);
    // Setting the edition does not redraw the panel, so it is rendered by hand before it is
    // examined.
    EXPECT_EQ(ui().eval(R"JS(
      await (await import('./js/panel.js')).renderBottomPanel();
      const p = document.getElementById('BottomPanel');
      return [p.childElementCount, p.textContent];
    )JS"),
              R"([0,""])");
}

// The version file's pieces for the international check.
const char* version_file = R"JS(
  window.versionFile = (v, pkg, notes) => `<?xml version="1.0"?><version_info><current_version>${v}</current_version>` +
    (pkg ? `<package>${pkg}</package>` : '') + '<release_notes>' + notes.map((n) => `<note>${n}</note>`).join('') +
    '</release_notes></version_info>';
  return 1;
)JS";

TEST_F(MenuPage, InternationalUpdateCheckShowsTheNewVersionAndStartsTheUpdater) {
    edition(true);
    // Defines versionFile in the page. The page is new for each test, so each test that builds
    // version files has to run this first.
    ui().eval(version_file);
    // GET answers with the version file and HEAD with the state of the package. The second note is
    // escaped in the XML, so reading the file turns it into text that looks like an image tag, and
    // the third is empty. These two cover text that must not become markup and the blank line
    // between sections.
    ui().eval(R"JS(
      t.web.GET = { status: 200, body: versionFile('2.1.10.1', 'restomel-2.1.10.1.zip',
        ['Faster scans', '&lt;img src=x onerror="window.pwned=1"&gt;', '', 'Second part', 'more']) };
      t.web.HEAD = { status: 200 };
      return 1;
    )JS");
    ASSERT_TRUE(click_menu("update"));
    ASSERT_TRUE(ui().wait_for("return !document.getElementById('update_btns')?.classList.contains('hide')"));
    // Waits until the dialog has faded in, so that the screenshot shows it at full strength.
    ASSERT_TRUE(ui().wait_for("return getComputedStyle(document.querySelector('.dlg_layer')).opacity === '1'"));
    ui().screenshot("update_dialog_new_version");
    // The empty note becomes a no-break space, and the first note and the one after the gap are
    // bold. Both addresses end in a number that changes from request to request; the pattern also
    // accepts forms such as 1.2e-7 and puts ?N in its place, so the rest can be compared exactly.
    EXPECT_EQ(ui().eval(R"JS(
      const notes = Array.from(document.querySelectorAll('#update_msg .note'));
      return [document.getElementById('update_text').textContent,
              notes.map((n) => (n.classList.contains('bold') ? 'B:' : '') + n.textContent),
              document.querySelectorAll('#update_msg img').length, !!window.pwned,
              document.getElementById('update_ctx').classList.contains('hide'),
              document.getElementById('update_logo').style.marginTop,
              t.fetched.map((f) => [f.method, f.url.replace(/\?[0-9.e-]+$/, '?N'), f.cache])];
    )JS"),
              R"(["发现新版本 V2.1.10.1!",["B:Faster scans","<img src=x onerror=\"window.pwned=1\">",")"
              "\u00a0"
              R"(","B:Second part","more"],)"
              R"(0,false,false,"28px",[["GET","https://site.example.test/upgrade/restomel/version.xml?N","no-cache"],)"
              R"(["HEAD","https://site.example.test/upgrade/restomel/restomel-2.1.10.1.zip?N","no-cache"]]])");
    ui().eval("document.querySelector('#update_btns button[data-key=update]').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.closed === 1"));
    // The updater gets the package's address without the changing number that the check added to
    // it.
    EXPECT_EQ(ui().eval("return t.launched"),
              R"(["\"update.exe\" \"https://site.example.test/upgrade/restomel/restomel-2.1.10.1.zip\""])");

    // An updater that does not start leaves the window open.
    ui().eval("t.launchResult = false; return 1;");
    ASSERT_TRUE(click_menu("update"));
    ASSERT_TRUE(ui().wait_for("return !document.getElementById('update_btns')?.classList.contains('hide')"));
    ui().eval("document.querySelector('#update_btns button[data-key=update]').click(); return 1;");
    // The failed start is recorded as well, so two launches stand against one close, and that
    // close is from the first round.
    ASSERT_TRUE(ui().wait_for("return t.launched.length === 2"));
    EXPECT_EQ(ui().eval("return t.closed"), "1");
}

TEST_F(MenuPage, InternationalUpdateCheckFailuresAndLatest) {
    edition(true);
    ui().eval(version_file);
    // setup is JavaScript run before the check to arrange the web's answers; text is what the
    // dialog must then say. The name appears in a failure message.
    struct row {
        const char* name;
        const char* setup;
        const char* text;
    };
    // A version that is the same, older, made of a different number of parts or without a package
    // on the site counts as up to date: 2.2 has two parts against the four of 2.1.3.40. A missing
    // or empty reply, one that is not a version file, or an error status counts as a failed check,
    // even if the body with status 500 names a newer version.
    const row rows[] = {
        {"same version",
         "t.web.GET = { status: 200, body: versionFile('2.1.3.40', '', ['x']) }; t.web.HEAD = { status: 200 };",
         "当前已是最新版本"},
        {"older version", "t.web.GET = { status: 200, body: versionFile('2.1.3.39', '', ['x']) };", "当前已是最新版本"},
        {"other part count", "t.web.GET = { status: 200, body: versionFile('2.2', '', ['x']) };", "当前已是最新版本"},
        {"no package on the site",
         "t.web.GET = { status: 200, body: versionFile('2.1.10.1', '', ['x']) }; t.web.HEAD = { status: 404 };",
         "当前已是最新版本"},
        {"no reply", "delete t.web.GET;", "获取新版本失败"},
        {"empty body", "t.web.GET = { status: 200, body: '' };", "获取新版本失败"},
        {"not a version file", "t.web.GET = { status: 200, body: '<html><body>moved</body></html>' };",
         "获取新版本失败"},
        {"error status", "t.web.GET = { status: 500, body: versionFile('2.1.10.1', '', ['x']) };", "获取新版本失败"},
    };
    for (const auto& r : rows) {
        // The answers and the recorded requests are emptied first, so a row cannot pass on what
        // the row before it had set up.
        ui().eval(std::string("t.web = {}; t.fetched = []; ") + r.setup + " return 1;");
        // The awaited call returns after the check is done, so the text can be read at once. The
        // result 1 also shows that a fetch that throws does not escape from the check.
        ASSERT_EQ(ui().eval("const m = await import('./js/update.js'); await m.show_update_dlg(false); return 1;"), "1")
            << r.name;
        EXPECT_EQ(ui().eval("return document.getElementById('update_text').textContent"),
                  "\"" + std::string(r.text) + "\"")
            << r.name;
        EXPECT_EQ(ui().eval("return document.getElementById('update_btns').classList.contains('hide')"), "true")
            << r.name;
        // The dialog is closed before the next row, so that the text read there belongs to a new
        // one.
        ui().eval("document.querySelector('#dlg_update button.ok').click(); return 1;");
        EXPECT_EQ(dialog_count(), "0") << r.name;
    }
    // The package check that gets no reply leaves the dialog as it was.
    ui().eval("t.fetched = []; t.web = { GET: { status: 200, body: versionFile('2.1.10.1', '', ['x']) } }; return 1;");
    ui().eval("const m = await import('./js/update.js'); await m.show_update_dlg(false); return 1;");
    EXPECT_EQ(ui().eval("return document.getElementById('update_text').textContent"), "\"获取新版本......\"");
    EXPECT_EQ(ui().eval("return t.fetched[1].url.split('?')[0]"),
              "\"https://site.example.test/upgrade/restomel/update-2.1.10.1.zip\"");
}

TEST_F(MenuPage, SilentCheckSkipsTheVersionTheUserSkipped) {
    edition(true);
    ui().eval(version_file);
    ui().eval(R"JS(
      t.web.GET = { status: 200, body: versionFile('2.1.10.1', 'p.zip', ['x']) };
      t.web.HEAD = { status: 200 };
      return 1;
    )JS");
    // Nothing new and silent: no dialog at all.
    ui().eval(
        "t.web.GET.body = versionFile('2.1.3.40', 'p.zip', ['x']); const m = await import('./js/update.js');"
        "await m.show_update_dlg(true); t.web.GET.body = versionFile('2.1.10.1', 'p.zip', ['x']); return 1;");
    EXPECT_EQ(dialog_count(), "0");
    // Silent and new: the dialog opens; the user skips this version.
    ui().eval("const m = await import('./js/update.js'); await m.show_update_dlg(true); return 1;");
    // The silent check finds the same version as the menu's would and shows the same dialog;
    // silence concerns the case with nothing to report.
    ASSERT_EQ(ui().eval("return document.getElementById('update_text').textContent"), "\"发现新版本 V2.1.10.1!\"");
    ui().eval("document.querySelector('#update_btns button[data-key=ignore]').click(); return 1;");
    // The key ignore-verion is spelled as the program stores it. Storing goes on after the click,
    // so the test waits until the value can be read back before it checks again.
    ASSERT_TRUE(ui().wait_for("return (await cpp.hash_get('ignore-verion')) === '2.1.10.1'"));
    // The silent check now passes it over without asking the site for the package.
    ui().eval("t.fetched = []; const m = await import('./js/update.js'); await m.show_update_dlg(true); return 1;");
    EXPECT_EQ(dialog_count(), "0");
    // The GET for the version file is still needed to learn which version is offered; a HEAD here
    // would mean that the skipped version was not recognised in time.
    EXPECT_EQ(ui().eval("return t.fetched.map((f) => f.method)"), R"(["GET"])");
    // The menu's check still offers it.
    ui().eval("const m = await import('./js/update.js'); await m.show_update_dlg(false); return 1;");
    EXPECT_EQ(ui().eval("return document.getElementById('update_text').textContent"), "\"发现新版本 V2.1.10.1!\"");
    // Putting the update off closes the dialog and starts nothing, as the launch count below
    // confirms for the whole test.
    ui().eval("document.querySelector('#update_btns button[data-key=later]').click(); return 1;");
    EXPECT_EQ(dialog_count(), "0");
    EXPECT_EQ(ui().eval("return t.launched.length"), "0");
}

TEST_F(MenuPage, SilentCheckWaitsWhileADialogIsShown) {
    edition(true);
    ui().eval(version_file);
    // setInterval is replaced just while the check is being started, so the timer it makes then is
    // the one counted, and finally puts the original back even if the start throws. The count goes
    // up after the check's function has run, so three ticks mean three completed calls.
    ui().eval(R"JS(
      t.web.GET = { status: 200, body: versionFile('2.1.10.1', 'p.zip', ['x']) };
      t.web.HEAD = { status: 200 };
      const box = await import('./component/lightbox.js');
      const m = await import('./js/update.js');
      window.held = box.msgbox('busy');
      // Counts the check's ticks, so the test can let several of them pass.
      const plain = window.setInterval;
      window.checkTicks = 0;
      window.setInterval = (fn, ms) => plain(() => { fn(); window.checkTicks += 1; }, ms);
      try {
        m.startSilentUpdateCheck(() => { t.silentDone = true; });
      } finally {
        window.setInterval = plain;
      }
      return 1;
    )JS");
    // Several of the check's ticks pass with the dialog shown.
    ASSERT_TRUE(ui().wait_for("return checkTicks >= 3"));
    // Nothing was fetched and the callback has not run, so the check is still waiting and has not
    // given up.
    EXPECT_EQ(ui().eval("return [t.fetched.length, !!t.silentDone]"), "[0,false]");
    ui().eval("held.close(); return 1;");
    // Closing the message lets a later tick go ahead. The callback marks the end of the check, so
    // the new dialog can be read without more waiting.
    ASSERT_TRUE(ui().wait_for("return t.silentDone === true"));
    EXPECT_EQ(ui().eval("return document.getElementById('update_text').textContent"), "\"发现新版本 V2.1.10.1!\"");
}

TEST_F(MenuPage, ChineseUpdateCheckThroughTheServer) {
    EXPECT_EQ(ui().eval(R"JS(
      const u = await import('./js/util.js');
      const rows = [
        ['2.1.10.1', false, true], ['2.1.10.1', true, false], ['2.2', false, false], ['2.1.9.0', true, false],
        ['2.1.9.0', false, true], ['3.0.0.0', true, true], ['2.1.3.40', false, false], ['2.1.3.39', false, false],
        ['2.0.99.99', false, false], ['2.2.0.0', true, true], ['10.0.0.0', false, true],
      ];
      return rows.filter(([v, big, want]) => u.hasNewVersion(v, '2.1.3.40', big) !== want)
        .concat([['2.1.3.4', '2.1.3.40'], [['2.1.3.40'], '2.1.3.40'], ['1.0,2.1.3.40', '2.1.3.40']]
          .filter(([list, v], i) => u.listsVersion(list, v) !== (i > 0)));
    )JS"),
              "[]");

    const char* check = "const m = await import('./js/update.js'); await m.show_update_dlg(%s); return 1;";
    // Queues one reply, given as JavaScript source, and then runs a check to its end. The 256
    // bytes hold the short template with true or false filled in; a longer template would need a
    // larger buffer.
    auto run = [&](bool silent, const std::string& reply) {
        ui().eval("t.replies.push(" + reply + "); return 1;");
        char body[256];
        std::snprintf(body, sizeof body, check, silent ? "true" : "false");
        return ui().eval(body);
    };
    // In a C++ raw string the backslashes stay as they are, so it is JavaScript that turns \r\n
    // and \n into line breaks. The notes thus hold both kinds of line end and a tag.
    const std::string newer =
        R"({ status_code: 200, data: { version: '2.1.9.0', url: 'https://dl.example.test/p.exe', update_content: 'one\r\n<b>two</b>\nthree' } })";
    // Silent: only the first two parts count, so 2.1.9.0 is not newer.
    ASSERT_EQ(run(true, newer), "1");
    EXPECT_EQ(dialog_count(), "0");
    // The same reply asked for from the menu is compared in all four parts, where 9 against 3
    // makes it newer.
    ASSERT_EQ(run(false, newer), "1");
    // Two line breaks become two br elements, which add nothing to textContent, so the three lines
    // run together in the expected text. The b tag is shown as characters and makes no element.
    EXPECT_EQ(ui().eval(R"JS(
      const msg = document.getElementById('update_msg');
      return [document.getElementById('update_text').textContent, msg.textContent,
              msg.querySelectorAll('br').length, msg.querySelectorAll('b').length];
    )JS"),
              R"(["发现新版本2.1.9.0!","one<b>two</b>three",2,0])");
    // The first request recorded is that of the silent check. It carries the deployment's
    // goods_serial in its header and has an empty body.
    EXPECT_EQ(
        ui().eval("return [t.sent[0].path, JSON.parse(t.sent[0].headers), t.sent[0].body]"),
        R"(["/api/client/version/query",["Goods-Serial: 0123456789abcdef0123456789abcdef0123456789abcdef01"],""])");
    ui().eval("document.querySelector('#update_btns button[data-key=update]').click(); return 1;");
    ASSERT_TRUE(ui().wait_for("return t.closed === 1"));
    EXPECT_EQ(ui().eval("return t.launched"), R"(["\"update.exe\" \"https://dl.example.test/p.exe\""])");

    struct row {
        const char* name;
        std::string reply;
        const char* text;
    };
    // The first two rows are failed checks, the others are up to date. In the last one the running
    // version is marked as defective, but the address contains a quote and a blank, so it is not
    // handed to the updater and the dialog reports the latest version.
    const row rows[] = {
        {"server error", "{ status_code: 500 }", "获取新版本失败"},
        {"unreadable reply", "'<html>'", "获取新版本失败"},
        {"no version", "{ status_code: 200, data: { version: '' } }", "当前已是最新版本"},
        {"same version", "{ status_code: 200, data: { version: '2.1.3.40', url: 'https://dl.example.test/p.exe' } }",
         "当前已是最新版本"},
        {"a server address that would split the updater's argument",
         R"({ status_code: 200, data: { version: '2.1.3.40', defective_version: '2.1.3.40', url: 'https://x.test/" --evil "' } })",
         "当前已是最新版本"},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(run(false, r.reply), "1") << r.name;
        EXPECT_EQ(ui().eval("return document.getElementById('update_text').textContent"),
                  "\"" + std::string(r.text) + "\"")
            << r.name;
        ui().eval("document.querySelector('#dlg_update button.ok').click(); return 1;");
    }
    // Still the one launch from the update button, so no row has started the updater, the
    // defective one included.
    EXPECT_EQ(ui().eval("return t.launched.length"), "1");
    // The running version is marked bad: the updater starts at once, without a dialog.
    ASSERT_EQ(
        run(true,
            R"({ status_code: 200, data: { version: '2.1.3.41', defective_version: '2.1.3.40', url: 'https://dl.example.test/fix.exe' } })"),
        "1");
    EXPECT_EQ(ui().eval("return [t.launched[1], t.closed]"),
              R"(["\"update.exe\" \"https://dl.example.test/fix.exe\"",2])");
    EXPECT_EQ(dialog_count(), "0");
}

TEST_F(MenuPage, ServerRequestsAndTheInstallCount) {
    // Keys are encoded like values, an empty value keeps its equals sign, and an empty object
    // gives an empty body. The channels test both ends of the range: 011 and 020 are traced, 010
    // and 021 are not. The text 11 without its leading zero does not count.
    EXPECT_EQ(
        ui().eval(R"JS(
      const r = await import('./js/request.js');
      return [r.formBody({ 'a&b': 'x=y&z', k: '数据 恢复', e: '' }), r.formBody({}),
              r.headerLines({ 'Goods-Serial': 's1', 'Machine-Code': 'm1' }),
              ['011', '015', '020', '010', '021', '000', '', '11'].map(r.isTracedChannel)];
    )JS"),
        R"(["a%26b=x%3Dy%26z&k=%E6%95%B0%E6%8D%AE%20%E6%81%A2%E5%A4%8D&e=","",["Goods-Serial: s1","Machine-Code: m1"],)"
        R"([true,true,true,false,false,false,false,false]])");

    // The serial: the deployment's unless the profile names one.
    EXPECT_EQ(
        ui().eval(R"JS(
      const r = await import('./js/request.js');
      const a = new r.tls_api();
      await a.setProfile({ serial: '' });
      const kept = a.serial;
      await a.setProfile({ dist: 'x' });
      const still = a.serial;
      await a.setProfile({ serial: 'feed' });
      return [kept, still, a.serial];
    )JS"),
        R"(["0123456789abcdef0123456789abcdef0123456789abcdef01","0123456789abcdef0123456789abcdef0123456789abcdef01","feed"])");

    // Channels 021 and 000 are not traced, so both return false and send nothing. Channel 013
    // sends twice: the reply 500 leaves the mark empty, and the reply 200 sets it to 1 in the
    // object and in the store, under the trace code followed by the name, T9adsDl. The last object
    // is given the stored mark and sends nothing, which leaves two requests in all. The short wait
    // lets the work after the callback finish before the mark is read.
    EXPECT_EQ(ui().eval(R"JS(
      const r = await import('./js/request.js');
      const sent = [];
      const replies = [];
      const make = async (channel) => {
        const a = new r.tls_api();
        await a.ready;
        a.channel_id = channel;
        a.trace_code = 'T9';
        a.transport = async (method, path, headers, body, cb) => {
          sent.push([channel, path, JSON.parse(headers)[0], body]);
          setTimeout(() => cb(JSON.stringify(replies.shift() || { status_code: 0 })));
          return 'submitted';
        };
        return a;
      };
      const wait = () => new Promise((res) => setTimeout(res, 0));
      const untraced = [await (await make('021')).traceSteupAndStartup(), await (await make('000')).traceSteupAndStartup()];
      // Refused by the server: not marked, so the next start sends it again.
      const first = await make('013');
      replies.push({ status_code: 500 });
      await new Promise((res) => first.traceSteupAndStartup(res));
      const afterRefusal = [first.adsDl, await cpp.hash_get('T9adsDl')];
      replies.push({ status_code: 200 });
      await new Promise((res) => first.traceSteupAndStartup(res));
      await wait();
      const marked = [first.adsDl, await cpp.hash_get('T9adsDl')];
      // A later start reads the mark and sends nothing.
      const later = await make('013');
      later.adsDl = await cpp.hash_get(later.xHash('adsDl'));
      const again = await later.traceSteupAndStartup();
      return [untraced, afterRefusal, marked, again, sent.length, sent[0].slice(0, 3),
              sent[0][3].startsWith('download_mark=T9&machine_code=')];
    )JS"),
              R"([[false,false],["",""],["1","1"],false,2,["013","/api/client/adsDl",)"
              R"("Goods-Serial: 0123456789abcdef0123456789abcdef0123456789abcdef01"],true])");
}

}  // namespace
