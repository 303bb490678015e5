#include "update/FileAttributes.h"
#include "update/HttpDate.h"
#include "update/TransferSettings.h"
#include "update/TransferUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qarvia::update {
namespace {

constexpr std::int64_t nov6_1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, ReadsEveryFormAndZone) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6_1994},
        {"Sun Nov  6 08:49:37 1994", nov6_1994},
        {"  sun, 06 nov 1994 08:49:37 gmt  ", nov6_1994},
        {"06 Nov 1994 08:49:37 GMT", nov6_1994},
        {"Sun, 06 Nov 1994 10:49:37 +0200", nov6_1994},
        {"Sun, 06 Nov 1994 03:19:37 -0530", nov6_1994},
        {"Sun, 06 Nov 1994 08:49:37 +02", nov6_1994}, // too short for a zone: GMT
        {"Thu, 01 Jan 2015 00:00:00 GMT", 1420070400},
        {"Thursday, 01-Jan-15 00:00:00 GMT", 1420070400}, // two-digit year below 80: 20xx
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Sun, 06 Nov 1994", nov6_1994 - (8 * 3600 + 49 * 60 + 37)}, // no time: midnight
        {"Sun, Nov 1994 08:49:37 GMT", 0},                           // month where the day goes, no month after
        {"", 0},
        {"   ", 0},
        {"garbage", 0},
        {"Sun,", 0},
        {"Sun, 31 Feb 1994 08:49:37 GMT", 0},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 25:00:00 GMT", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHTTPDateGMT(c.text), c.expected) << c.text;
}

TEST(HttpDateTest, LocalTimeUsesTheOffsetOfThatInstant) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Winter (+1 h) and summer (+2 h) dates, whatever the season is today.
    EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), nov6_1994 + 3600);
    EXPECT_EQ(ParseHTTPDate("Wed, 01 Jul 2015 10:00:00 GMT"), 1435744800 + 7200);
    EXPECT_EQ(ParseHTTPDate("not a date"), 0);
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TransferUrlTest, SplitsAndEncodes) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* path;
        const char* extra;
    };
    const Case cases[] = {
        {"http://example.test/a/b.inf?d=42", "http", "example.test", 80, "", "", "/a/b.inf", "?d=42"},
        {"example.test/upt.inf", "http", "example.test", 80, "", "", "/upt.inf", ""},
        {"HTTPS://Example.test:8443", "https", "Example.test", 8443, "", "", "/", ""},
        {"http://u%40x:p%3Aw@host/", "http", "host", 80, "u@x", "p:w", "/", ""},
        {"http://onlyuser@host/", "http", "host", 80, "onlyuser", "defpass", "/", ""},
        {"http://host/?q=a b&r=50%", "http", "host", 80, "", "", "/", "?q=a%20b&r=50%25"},
        {"http://host/?a=%26%20x", "http", "host", 80, "", "", "/", "?a=%26%20x"},
        {"http://host/?x=1+2*3<4>", "http", "host", 80, "", "", "/", "?x=1%2B2%2A3%3C4%3E"},
        {"http://host/p?x=\x01\xC9", "http", "host", 80, "", "", "/p", "?x=%01%C9"},
        {"http://host/doc#top", "http", "host", 80, "", "", "/doc", ""},
        {"http://host/a b/c", "http", "host", 80, "", "", "/a%20b/c", ""},
        {"http://[::1]:8080/x", "http", "::1", 8080, "", "", "/x", ""},
        {"file:///tmp/a%20b.txt", "file", "", 0, "", "", "/tmp/a b.txt", ""},
    };
    for (const Case& c : cases) {
        const auto parts = SplitTransferURL(c.url, "defuser", "defpass");
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->port, c.port) << c.url;
        EXPECT_EQ(parts->userName, *c.user ? c.user : "defuser") << c.url;
        EXPECT_EQ(parts->password, *c.password ? c.password : "defpass") << c.url;
        EXPECT_EQ(parts->path, c.path) << c.url;
        EXPECT_EQ(parts->extra, c.extra) << c.url;
    }
    EXPECT_EQ(TransferRequestURL(*SplitTransferURL("http://[::1]:81/a?b c")), "http://[::1]:81/a?b%20c");
}

TEST(TransferUrlTest, RefusesWhatCannotBeFetched) {
    const std::string longHost(257, 'h');
    const std::string longPath = "/" + std::string(2048, 'p');
    const std::string longQuery = "?" + std::string(2048, 'q');
    const std::string longUser(129, 'u');
    const std::string longScheme(33, 's');
    const std::string refused[] = {
        "http://" + longHost + "/",
        "http://host" + longPath,
        "http://host/" + longQuery,
        "http://" + longUser + "@host/",
        longScheme + "://host/",
        "http:///path",
        "http://host:0/",
        "http://host:65536/",
        "http://host:8x/",
        "http://ho st/",
        "http://[::1/",
        "ht tp://host/",
    };
    for (const std::string& url : refused)
        EXPECT_FALSE(SplitTransferURL(url)) << url;
    EXPECT_TRUE(SplitTransferURL("http://" + std::string(256, 'h') + "/" + std::string(2047, 'p')));
}

TEST(TransferSettingsTest, ProgressFigures) {
    struct Case {
        std::int64_t start, length, downloaded, elapsedMs;
        int percent;
        std::int64_t elapsed, left;
        float rate;
    };
    const Case cases[] = {
        {0, 1000, 500, 0, 50, 0, 0, 500.0f / 1024},
        {0, 1000, 250, 2500, 25, 2, 6, 250.0f / 1024 / 2},
        {0, 3, 1, 1000, 33, 1, 2, 1.0f / 1024},
        {0, 3, 2, 1000, 67, 1, 1, 2.0f / 1024},
        {500, 500, 250, 0, 75, 0, 0, 250.0f / 1024},
        {0, 0, 4096, 5000, 0, 5, 0, 4.0f / 5},         // no size announced: nothing to estimate
        {0, 100, 150, 1000, 100, 1, 0, 150.0f / 1024}, // more than announced
    };
    for (const Case& c : cases) {
        const TsuProgressFigures f = ComputeProgress(c.start, c.length, c.downloaded, c.elapsedMs);
        EXPECT_EQ(f.PercentsDone, c.percent) << c.downloaded;
        EXPECT_EQ(f.ElapsedTime, c.elapsed) << c.downloaded;
        EXPECT_EQ(f.EstimatedTimeLeft, c.left) << c.downloaded;
        EXPECT_FLOAT_EQ(f.TransferRate, c.rate) << c.downloaded;
    }
}

TEST(TransferSettingsTest, RealmAndCacheHeaders) {
    EXPECT_EQ(RealmFromAuthenticate("Basic realm=\"Update area\""), "Update area");
    EXPECT_EQ(RealmFromAuthenticate("Digest realm=\"r1\", nonce=\"abc\""), "r1");
    EXPECT_EQ(RealmFromAuthenticate("Basic realm=open"), "Basic realm=open");
    EXPECT_EQ(RealmFromAuthenticate("Basic realm=\"unterminated"), "unterminated");
    EXPECT_EQ(RealmFromAuthenticate(""), "");

    using enum TsuCacheOption;
    EXPECT_EQ(CacheRequestHeaders(DefaultCacheOptions), "");
    EXPECT_EQ(CacheRequestHeaders(DefaultCacheOptions + coPragmaNoCache),
              "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    EXPECT_EQ(CacheRequestHeaders({coAlwaysReload}), "Cache-Control: no-cache\r\n");
    EXPECT_EQ(StatusCodeText(110), "Redirect");
    EXPECT_EQ(StatusCodeText(7), "Unknown status");
}

TEST(FileAttributesTest, ReadOnlyIsTheWriteBitsOthersAreNoOps) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qarvia-attr-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "a.bin").string();
    std::ofstream(file) << "x";
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    using enum TsuFileAttribute;
    EXPECT_TRUE(ApplyFileAttributes(file, {atrArchive, atrHidden, atrSystem, atrTemporary, atrOffline}));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(ReadFileAttributes(file).isEmpty());

    EXPECT_TRUE(ApplyFileAttributes(file, {atrArchive, atrReadOnly}));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
    EXPECT_TRUE(ReadFileAttributes(file).contains(atrReadOnly));
    EXPECT_TRUE(BlocksWriting(ReadFileAttributes(file)));

    EXPECT_TRUE(ApplyFileAttributes(file, {atrArchive}));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_mode & S_IWUSR, 0u);
    EXPECT_FALSE(ApplyFileAttributes((dir / "missing").string(), {atrReadOnly}));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qarvia::update
