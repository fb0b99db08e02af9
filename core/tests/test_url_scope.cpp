/*
 * Checks which URLs url_in_open_scope accepts for a given base, by passing literal URLs and
 * comparing the returned bool. One test runs a table against an https base without a path; the
 * other uses an http base with a port and a path. They share no state, so rows can be added or
 * reordered freely.
 */
#include <gtest/gtest.h>

#include "lib/url_scope.h"

using kelvor::url_in_open_scope;

TEST(UrlScope, OnlyTheServiceMailAndSettingsSchemes) {
    // Has no trailing slash, yet accepted https rows carry one after the host. Host case is
    // ignored, and :443 counts as no port because it is the https default.
    const char* base = "https://kelvor.quorvane.be";
    struct Case {
        const char* url;
        // Percent-escapes must not change the verdict: %61ttach decodes to attach and is refused,
        // and /a/%2e/ is a dot segment, while /a/%2efile merely starts a name with a dot.
        bool allowed;
    } cases[] = {
        {"https://kelvor.quorvane.be/", true},
        {"https://kelvor.quorvane.be/agenda/abc?lang=fr", true},
        {"https://KELVOR.quorvane.be/telechargement/kelvor?platform=linux", true},
        {"https://kelvor.quorvane.be:443/x", true},
        {"mailto:support@quorvane.be", true},
        {"MAILTO:support@quorvane.be", true},
        {"x-apple.systempreferences:com.apple.preference.notifications", true},
        {"ms-settings:notifications", true},
        {"app-settings:", true},
        {"https://kelvor.quorvane.be", false},              // the base without "/"
        {"https://kelvor.quorvane.be.evil.example/", false},  // look-alike host
        {"https://kelvor.quorvane.be@evil.example/", false},  // user information
        {"https://user:pw@kelvor.quorvane.be/", false},
        {"https://kelvor.quorvane.beX/", false},
        {"https://kelvor.quorvane.be:8443/", false},
        {"http://kelvor.quorvane.be/", false},  // http when the base is https
        {"https://kelvor.quorvane.be/../etc", false},
        {"https://kelvor.quorvane.be\\@evil.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://example.com/", false},
        {"mailto:a@b\r\nBcc: x", false},
        {"mailto:a@b.c?subject=Kelvor&body=Bonjour&cc=d@e.f&bcc=g@h.i", true},
        {"mailto:a@b.c?attach=/etc/passwd", false},
        {"mailto:a@b.c?subject=x&Attachment=%2Fetc%2Fpasswd", false},
        {"mailto:a@b.c?%61ttach=/etc/passwd", false},
        {"https://kelvor.quorvane.be/a/.%2e/etc", false},
        {"https://kelvor.quorvane.be/a/%2e./etc", false},
        {"https://kelvor.quorvane.be/a/%2E%2E/etc", false},
        {"https://kelvor.quorvane.be/a/%2e/etc", false},
        {"https://kelvor.quorvane.be/a/..%2fetc", false},
        {"https://kelvor.quorvane.be/a/%2efile", true},
        {"", false},
        {"kelvor.quorvane.be/", false},
    };
    // EXPECT_EQ carries on after a mismatch, and the streamed URL identifies the failing row.
    for (const auto& c : cases) EXPECT_EQ(url_in_open_scope(c.url, base), c.allowed) << c.url;
}

TEST(UrlScope, BaseWithAPathNeedsThePathBoundary) {
    const char* base = "http://127.0.0.1:8123/kelvor";
    EXPECT_TRUE(url_in_open_scope("http://127.0.0.1:8123/kelvor/agenda", base));
    // Starts with the whole base string, so a bare prefix comparison would accept it; the next
    // character is "x", not "/".
    EXPECT_FALSE(url_in_open_scope("http://127.0.0.1:8123/kelvorx/agenda", base));
    EXPECT_FALSE(url_in_open_scope("http://127.0.0.1:8123/other", base));
    // Only the port differs, 8124 against 8123.
    EXPECT_FALSE(url_in_open_scope("http://127.0.0.1:8124/kelvor/agenda", base));
}
