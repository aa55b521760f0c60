/*
 * Checks the formatters that build each text the viewer sends: the stream open and close requests
 * built from Credentials, the camera command in its cgi-bin and root forms, and the motion
 * settings text. Each formatter writes a terminated text into a caller buffer of a given size and
 * returns the text's length. When the whole text would not fit, it returns 0 and leaves an empty
 * buffer. A non-empty authorization switches the stream forms to the Basic form and drops the
 * account and password. Commands and motion texts append the authorization only when it is
 * non-empty.
 */
#include "net/request_forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/viewer_state.h"

namespace lumo482 {
namespace {

// Each string is copied with copy_text into a fixed field of Credentials.
Credentials make_credentials(const std::string& authorization, const std::string& account,
                             const std::string& password, const std::string& cookie) {
    Credentials c;
    copy_text(c.authorization, authorization.c_str());
    copy_text(c.account, account.c_str());
    copy_text(c.password, password.c_str());
    copy_text(c.cookie, cookie.c_str());
    return c;
}

// The longest authorization (127 characters) and the longest account, password and cookie (15
// characters) that the tests use.
const std::string kLongAuth(127, 'A');
const std::string kLong15 = "abcdefghijklmno";

// Every form, byte for byte, with and without an authorization.
TEST(RequestForms, EveryFormByteForByte) {
    const Credentials plain = make_credentials("", "admin", "secret", "XtfhSuslzr44124");
    const Credentials empty = make_credentials("", "", "", "");
    // Account and password are ignored because with a non-empty authorization they appear in no
    // form; only the cookie follows "?webcamPWD=".
    const Credentials basic = make_credentials("YWUkaM59x0YpbvG0", "ignored", "ignored", "ck");
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // One buffer serves every lambda. The stream and motion formatters are given smaller sizes
    // than this buffer, which relies on kStreamRequestSize and kCommandTextSize not exceeding
    // kCommandRequestSize.
    char buffer[kCommandRequestSize];
    // Each lambda copies the buffer into a std::string at once, so a later case that reuses the
    // buffer does not change earlier results.
    auto stream = [&](const Credentials& c) {
        format_stream_request(buffer, kStreamRequestSize, c);
        return std::string(buffer);
    };
    auto close = [&](uint16_t n, const Credentials& c) {
        format_stream_close_request(buffer, kStreamRequestSize, n, c);
        return std::string(buffer);
    };
    // kCommandFormCgiBin puts "/cgi-bin/" before the text; kCommandFormRoot, and also the value 7
    // below, put the text straight after "/".
    auto command = [&](int form, const char* text, const char* auth) {
        format_camera_command(buffer, sizeof buffer, form, text, auth);
        return std::string(buffer);
    };
    auto motion = [&](const char* text, const char* auth) {
        format_motion_settings_text(buffer, kCommandTextSize, text, auth);
        return std::string(buffer);
    };
    // Mind the separators. The plain close request puts a blank before webcamPWD, while the Basic
    // forms use "?". Commands and motion texts put a blank after the authorization, before the
    // empty line.
    const Case cases[] = {
        {"stream", stream(plain),
         "GET /cgi-bin/Stream?Video?Acc=admin?Pwd=secret?webcamPWD=XtfhSuslzr44124\r\n\r\n"},
        {"stream, empty fields", stream(empty),
         "GET /cgi-bin/Stream?Video?Acc=?Pwd=?webcamPWD=\r\n\r\n"},
        {"stream, authorization", stream(basic),
         "GET /cgi-bin/Stream?Video Authorization: Basic YWUkaM59x0YpbvG0?webcamPWD=ck\r\n\r\n"},
        {"close 3", close(3, plain),
         "GET /cgi-bin/StreamVideoClose3 webcamPWD=XtfhSuslzr44124\r\n\r\n"},
        {"close 65535", close(65535, plain),
         "GET /cgi-bin/StreamVideoClose65535 webcamPWD=XtfhSuslzr44124\r\n\r\n"},
        {"close, authorization", close(0, basic),
         "GET /cgi-bin/StreamVideoClose0 Authorization: Basic "
         "YWUkaM59x0YpbvG0?webcamPWD=ck\r\n\r\n"},
        {"command", command(kCommandFormCgiBin, "Motor-up", ""), "GET /cgi-bin/Motor-up\r\n\r\n"},
        {"command, null authorization", command(kCommandFormCgiBin, "Motor-up", nullptr),
         "GET /cgi-bin/Motor-up\r\n\r\n"},
        {"command, authorization", command(kCommandFormCgiBin, "getTargetY.cgi", "QQ=="),
         "GET /cgi-bin/getTargetY.cgi Authorization: Basic QQ== \r\n\r\n"},
        {"root command", command(kCommandFormRoot, "Motor-up", ""), "GET /Motor-up\r\n\r\n"},
        {"root command, other form value", command(7, "x.cgi?y=1", ""), "GET /x.cgi?y=1\r\n\r\n"},
        {"root command, authorization", command(kCommandFormRoot, "Motor-up", "QQ=="),
         "GET /Motor-up Authorization: Basic QQ== \r\n\r\n"},
        {"motion text", motion("kb730-md 0001 0002 0003 0004 0005 0006 ", ""),
         "kb730-md 0001 0002 0003 0004 0005 0006 \r\n\r\n"},
        {"motion text, authorization", motion("kb730-md-sensitivity1515 ", "QQ=="),
         "kb730-md-sensitivity1515 Authorization: Basic QQ== \r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(RequestForms, CredentialsComeFromTheViewer) {
    auto state = make_viewer_state();
    copy_text(state->account, "acc");
    copy_text(state->password, "pw");
    char buffer[kStreamRequestSize];
    // credentials_of takes its fields from the viewer record. The cookie is never set here, so the
    // webcamPWD value comes from what make_viewer_state stores.
    ASSERT_GT(format_stream_request(buffer, sizeof buffer, credentials_of(state.get())), 0u);
    EXPECT_STREQ(buffer,
                 "GET /cgi-bin/Stream?Video?Acc=acc?Pwd=pw?webcamPWD=XtfhSuslzr44124\r\n\r\n");
    // A non-empty authorization switches to the Basic form whatever account and password hold.
    copy_text(state->authorization, "Zm9v");
    ASSERT_GT(format_stream_request(buffer, sizeof buffer, credentials_of(state.get())), 0u);
    EXPECT_STREQ(
        buffer,
        "GET /cgi-bin/Stream?Video Authorization: Basic Zm9v?webcamPWD=XtfhSuslzr44124\r\n\r\n");
}

// The longest credentials fit every form whole, in the buffer sizes the callers use, and nothing
// is written past the given size.
TEST(RequestForms, LongestCredentialsAreNeitherCutNorOverrun) {
    const Credentials longest = make_credentials(kLongAuth, kLong15, kLong15, kLong15);
    const Credentials longest_plain = make_credentials("", kLong15, kLong15, kLong15);
    // Guard bytes past the stated size catch any write beyond it.
    constexpr size_t kGuard = 64;
    struct Case {
        const char* what;
        size_t size;
        std::function<size_t(char*, size_t)> format;
        std::string expected;
    };
    const std::string motion_text = "kb730-md 0639 0479 0639 0479 0639 0479 ";
    const Case cases[] = {
        {"stream, authorization", kStreamRequestSize,
         [&](char* b, size_t n) { return format_stream_request(b, n, longest); },
         "GET /cgi-bin/Stream?Video Authorization: Basic " + kLongAuth + "?webcamPWD=" + kLong15 +
             "\r\n\r\n"},
        {"stream, account", kStreamRequestSize,
         [&](char* b, size_t n) { return format_stream_request(b, n, longest_plain); },
         "GET /cgi-bin/Stream?Video?Acc=" + kLong15 + "?Pwd=" + kLong15 + "?webcamPWD=" + kLong15 +
             "\r\n\r\n"},
        {"close, authorization", kStreamRequestSize,
         [&](char* b, size_t n) { return format_stream_close_request(b, n, 65535, longest); },
         "GET /cgi-bin/StreamVideoClose65535 Authorization: Basic " + kLongAuth +
             "?webcamPWD=" + kLong15 + "\r\n\r\n"},
        {"command, authorization", kCommandRequestSize,
         [&](char* b, size_t n) {
             // "setTargetY.cgi?y=default" is the longest command path sent in these tests, paired
             // here with the longest authorization.
             return format_camera_command(b, n, kCommandFormCgiBin, "setTargetY.cgi?y=default",
                                          kLongAuth.c_str());
         },
         "GET /cgi-bin/setTargetY.cgi?y=default Authorization: Basic " + kLongAuth + " \r\n\r\n"},
        {"motion text, authorization", kCommandTextSize,
         [&](char* b, size_t n) {
             return format_motion_settings_text(b, n, motion_text.c_str(), kLongAuth.c_str());
         },
         motion_text + "Authorization: Basic " + kLongAuth + " \r\n\r\n"},
    };
    for (const Case& c : cases) {
        // The formatter is told only c.size bytes. c_str() stops at its terminator, and everything
        // from c.size on must still be guard bytes.
        std::string buffer(c.size + kGuard, '\x5a');
        const size_t length = c.format(buffer.data(), c.size);
        // The returned length excludes the terminator.
        EXPECT_EQ(length, c.expected.size()) << c.what;
        EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.what;
        EXPECT_EQ(buffer.substr(c.size), std::string(kGuard, '\x5a')) << c.what << ": overrun";
    }
}

// A text that does not fit is refused whole: result 0, empty buffer, nothing past the size.
TEST(RequestForms, TextThatDoesNotFitIsRefused) {
    const Credentials longest = make_credentials(kLongAuth, kLong15, kLong15, kLong15);
    char request[kStreamRequestSize];
    // needed is the length without the terminator. With these credentials it is 47 + 127 + 11 + 15
    // + 4 = 204, so a buffer of exactly needed bytes has no room for the terminator.
    const size_t needed = format_stream_request(request, sizeof request, longest);
    ASSERT_GT(needed, 0u);
    // The sizes 204, 203, 128 and 1 are all too small, and each must be refused whole.
    for (size_t size : {needed, needed - 1, size_t(128), size_t(1)}) {
        std::string buffer(size + 16, '\x5a');
        EXPECT_EQ(format_stream_request(buffer.data(), size, longest), 0u) << size;
        // Even a refused text leaves a terminator in the first byte, so the caller reads an empty
        // string.
        EXPECT_EQ(buffer[0], '\0') << size;
        EXPECT_EQ(buffer.substr(size), std::string(16, '\x5a')) << size;
    }
    // Exactly enough room for the terminator fits.
    std::string exact(needed + 1, '\x5a');
    // needed + 1 bytes holds the text and its terminator exactly.
    EXPECT_EQ(format_stream_request(exact.data(), needed + 1, longest), needed);
    // A null buffer is refused with 0 even when a non-zero size is given.
    EXPECT_EQ(format_camera_command(nullptr, 10, 1, "x", ""), 0u);
}

}  // namespace
}  // namespace lumo482
