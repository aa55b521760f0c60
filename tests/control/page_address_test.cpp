/*
 * Checks how a page address fills a fresh viewer record's connection fields: a table of addresses
 * runs through parse_page_address one case at a time, and separate tests cover the webcamID and
 * Auth entries, the 255-character search limit and the wide-text conversion. A last test drives
 * set_client_site with fake browser and site objects, which hand over a display name and count
 * releases. Every test makes its own record with make_viewer_state, so values the address does not
 * set keep their construction defaults.
 */
#include "control/page_address.h"

#include <gtest/gtest.h>

#include <string>

#include "control/client_site.h"

namespace lumo482 {
namespace {

// One address and the values the parse must leave in each connection field.
struct AddressCase {
    const char* name;
    const char* address;
    const char* host;
    int port;
    int video_on;
    int audio_on;
    int audio_port;
    char mdpc;
    const char* cookie;
    const char* account;
    const char* password;
};

// The fields that every parse writes, case by case.
const AddressCase kAddressCases[] = {
    {"dotted address without port", "http://192.168.0.20/index.html?Video=y", "192.168.0.20", 80, 1,
     0, 1500, 'n', "", "", ""},
    {"host, port and full query",
     "http://camera.example:8080/"
     "live.htm?Video=y&Audio=y&AudioPort=1600&MDPC=y&Acc=admin&Pwd=secret",
     "camera.example", 8080, 1, 1, 1600, 'y', "", "admin", "secret"},
    {"colon only in the query", "http://cam/view.htm?x=a:8081&Video=y", "cam/view.htm?x=a", 8081, 1,
     0, 1500, 'n', "", "", ""},
    {"no query turns everything off", "http://cam:81/", "cam", 81, 0, 0, 1500, 'n', "", "", ""},
    {"short cookie runs into the next entry", "http://cam/?Cookie=abc&Video=y", "cam", 80, 1, 0,
     1500, 'n', "abc&Video=y", "", ""},
    {"cookie is cut to 15 bytes", "http://cam/?Cookie=0123456789abcdefXYZ", "cam", 80, 0, 0, 1500,
     'n', "0123456789abcde", "", ""},
    {"MDPC= at the very end stores the terminator", "http://cam/?MDPC=", "cam", 80, 0, 0, 1500,
     '\0', "", "", ""},
    {"key at the very end without = reads nothing past the text", "http://cam/?MDPC", "cam", 80, 0,
     0, 1500, '\0', "", "", ""},
    {"Acc is found inside a longer word", "http://cam/?xAccy=1&Pwd=p", "cam", 80, 0, 0, 1500, 'n',
     "", "=1", "p"},
    {"account is cut to its field",
     "http://cam/?Acc=abcdefghijklmnopqrstuvwxyz&Pwd=12345678901234567890", "cam", 80, 0, 0, 1500,
     'n', "", "abcdefghijklmno", "123456789012345"},
    {"neither colon nor slash: the host is the rest", "http://camera", "camera", 80, 0, 0, 1500,
     'n', "", "", ""},
    {"shorter than the scheme prefix", "http", "", 80, 0, 0, 1500, 'n', "", "", ""},
    {"unreadable port gives 0", "http://cam:x/", "cam", 0, 0, 0, 1500, 'n', "", "", ""},
};

class PageAddress : public ::testing::TestWithParam<AddressCase> {};

// Defaults such as port 80, audio port 1500 and mdpc 'n' show through wherever the address does
// not set them.
TEST_P(PageAddress, FillsTheConnectionFields) {
    const AddressCase& c = GetParam();
    auto state = make_viewer_state();
    parse_page_address(state.get(), c.address);
    EXPECT_STREQ(state->camera_host, c.host);
    EXPECT_EQ(state->camera_port, c.port);
    EXPECT_EQ(state->video_on, c.video_on);
    EXPECT_EQ(state->audio_on, c.audio_on);
    EXPECT_EQ(state->audio_port, c.audio_port);
    EXPECT_EQ(state->mdpc, c.mdpc);
    EXPECT_STREQ(state->cookie, c.cookie);
    EXPECT_STREQ(state->account, c.account);
    EXPECT_STREQ(state->password, c.password);
}

// Test names allow only letters, digits and underscores, so "no query turns everything off"
// becomes "no_query_turns_everything_off".
INSTANTIATE_TEST_SUITE_P(Cases, PageAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(PageAddressEntries, WebcamIdAndAuthTakeTheirOwnRules) {
    auto state = make_viewer_state();
    // A value set before the parse, so an overwrite and a keep can be told apart.
    copy_text(state->authorization, "previous");
    parse_page_address(state.get(), "http://cam/?webcamID=cam1&Video=y&Auth=YWRtaW46c2VjcmV0");
    // webcamID takes exactly 13 bytes, not cut at "&"; Auth runs to the end of the address.
    EXPECT_STREQ(state->webcamID, "cam1&Video=y&");
    EXPECT_STREQ(state->authorization, "YWRtaW46c2VjcmV0");

    // A second parse without webcamID empties it, while authorization survives.
    parse_page_address(state.get(), "http://cam/?Video=y");
    EXPECT_STREQ(state->authorization, "YWRtaW46c2VjcmV0") << "a missing Auth keeps the old value";
    EXPECT_STREQ(state->webcamID, "");

    std::string long_auth = "http://cam/?Auth=" + std::string(200, 'A');
    parse_page_address(state.get(), long_auth.c_str());
    // 200 characters come back as the first 127.
    EXPECT_EQ(std::string(state->authorization), std::string(127, 'A'));
}

TEST(PageAddressEntries, KeysPastTheFirst255CharactersAreNotFound) {
    auto state = make_viewer_state();
    // The 16-character prefix plus 255 padding characters put "Video=y" past the searched part, so
    // video stays off.
    std::string address = "http://cam/?pad=" + std::string(255, 'x') + "&Video=y";
    parse_page_address(state.get(), address.c_str());
    EXPECT_EQ(state->video_on, 0);

    char16_t wide[400] = {};
    // 12 prefix characters, 236 padding and the 7 of "Video=y" make 255, so the key just fits.
    const std::string near = "http://cam/?" + std::string(236, 'x') + "Video=y";  // ends at 255
    // Each wide unit carries a high byte of 0x41 that the conversion drops.
    for (size_t i = 0; i < near.size(); ++i) wide[i] = static_cast<char16_t>(0x4100 | near[i]);
    char text[kPageAddressMax + 1];
    page_address_from_display_name(wide, text);
    EXPECT_EQ(std::string(text), near.substr(0, 255)) << "each unit contributes its low byte";
    parse_page_address(state.get(), text);
    EXPECT_EQ(state->video_on, 1);
}

// Counts Release calls, to show that clearing the site gives up the kept browser once.
class FakeBrowser : public HostBrowser {
  public:
    void Refresh() override {}
    void Release() override { ++releases; }
    int releases = 0;
};

// Offers a fixed display name, or none when has_name is false.
class FakeSite : public ClientSite {
  public:
    HostBrowser* top_level_browser() override { return browser; }
    bool container_display_name(std::u16string* name) override {
        if (!has_name) return false;
        *name = u"http://10.1.2.3:8000/?Video=y&Audio=y";
        return true;
    }
    HostBrowser* browser = nullptr;
    bool has_name = true;
};

TEST(ClientSite, ConfiguresFromTheContainerAddressAndKeepsTheBrowser) {
    auto state = make_viewer_state();
    FakeBrowser browser;
    FakeSite site;
    site.browser = &browser;
    // The site's browser is kept and its display name is parsed as a page address.
    set_client_site(state.get(), &site);
    EXPECT_EQ(state->host_browser, &browser);
    EXPECT_STREQ(state->camera_host, "10.1.2.3");
    EXPECT_EQ(state->camera_port, 8000);
    EXPECT_EQ(state->audio_on, 1);

    // A null site clears the kept browser and releases it.
    set_client_site(state.get(), nullptr);
    EXPECT_EQ(state->host_browser, nullptr);
    EXPECT_EQ(browser.releases, 1);

    // A site without a display name leaves every field but the browser alone.
    site.has_name = false;
    site.browser = nullptr;
    // A marker value, so that a host left untouched is visible after the nameless site.
    copy_text(state->camera_host, "kept");
    set_client_site(state.get(), &site);
    EXPECT_STREQ(state->camera_host, "kept");
}

}  // namespace
}  // namespace lumo482
