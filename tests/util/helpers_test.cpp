// The shared helpers that replaced per-module copies: one case table each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "util/base64.hpp"
#include "util/desktop_entry.hpp"
#include "util/http_status.hpp"
#include "util/json_depth.hpp"
#include "util/numeric.hpp"
#include "util/percent.hpp"
#include "util/unique_fd.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace korvale::util {
namespace {

TEST(Utf8, DecodesWellFormedTextAndReplacesEachIllFormedPart) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"abc", true, "abc"},
      {"\xc5\xbf\xc4\xb1", true, "\xc5\xbf\xc4\xb1"},                  // ſı
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},                  // U+1F600
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong "/"
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"a\xe2\x82", false, "a\xef\xbf\xbd"},                            // cut short at the end
      {"\xe2\x82z", false, "\xef\xbf\xbdz"},                            // cut short before ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
  std::string s = "\xc5\xbf" "A\xff";
  size_t i = 0;
  EXPECT_EQ(decode_utf8(s, i), U'\u017f');
  EXPECT_EQ(decode_utf8(s, i), U'A');
  EXPECT_EQ(decode_utf8(s, i), kReplacementChar);
  EXPECT_EQ(i, s.size());
  std::string out;
  append_utf8(out, U'\U0001F600');
  EXPECT_EQ(out, "\xf0\x9f\x98\x80");
}

TEST(Base64, RoundTripsAndAcceptsOnlyTheOneCanonicalText) {
  const std::string plains[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff", 2)};
  for (const std::string& plain : plains) {
    auto text = base64_encode(plain);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  for (const char* bad : {"Zg", "Zh==", "Zm9=v", "Z===", "Zm=v", " Zg==", "Zg==\n", "Zm9v!mFy", "Zg==Zg=="}) {
    auto r = base64_decode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid base64");
  }
}

TEST(Percent, StrictAndLenientDecoding) {
  EXPECT_EQ(*percent_decode("%2Fhome%2fa%20b"), "/home/a b");
  EXPECT_EQ(*percent_decode("ends%41"), "endsA");
  EXPECT_EQ(percent_decode("%2").error(), "invalid percent-encoding");
  EXPECT_EQ(percent_decode("%zz").error(), "invalid percent-encoding");
  EXPECT_EQ(*percent_decode("a+b"), "a+b");
  PercentOptions form{.plus_is_space = true, .strict = false};
  EXPECT_EQ(*percent_decode("a+b%zz%2", form), "a b%zz%2");
  EXPECT_EQ(*percent_decode("x%00y", form), std::string("x\0y", 3));  // callers decide about NUL
}

TEST(JsonDepth, CountsContainersOutsideStrings) {
  struct Case {
    const char* text;
    size_t depth;
  } cases[] = {
      {"1", 0}, {"[]", 1}, {"[{}]", 2}, {"[[],[[]]]", 3}, {R"(["[[[", "\"]]]"])", 1}, {R"({"a":"\\"})", 1},
      {"[[[[[[", 5},  // past the limit of 4: limit + 1
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_depth(c.text, 4), c.depth) << c.text;
}

TEST(DesktopEntry, ReadsKeysOfTheDesktopEntryGroupOnly) {
  const std::string text =
      "# comment\r\n"
      "[Desktop Entry]\r\n"
      "Name = Korvale\r\n"
      "Hidden=false\n"
      "MimeType=x-scheme-handler/korvale;;x-scheme-handler/korvale-dev;\n"
      "[Desktop Action new]\n"
      "Hidden=true\n";
  EXPECT_EQ(desktop_entry_value(text, "Name"), "Korvale");
  EXPECT_EQ(desktop_entry_value(text, "Hidden"), "false");
  EXPECT_EQ(desktop_entry_value(text, "Exec"), std::nullopt);
  EXPECT_EQ(desktop_entry_list(*desktop_entry_value(text, "MimeType")),
            (std::vector<std::string>{"x-scheme-handler/korvale", "x-scheme-handler/korvale-dev"}));
  EXPECT_EQ(desktop_entry_value("Hidden=true\n", "Hidden"), std::nullopt);  // outside any group
}

TEST(Url, ParsesWholeUrlsWithLibcurl) {
  auto u = parse_url("HTTP://User@Example.COM:8080/a/b?x=1#f");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, "8080");
  EXPECT_EQ(u->user, "User");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->origin(), "http://example.com:8080");
  EXPECT_EQ(parse_url("https://[::1]/")->origin(), "https://[::1]");
  for (const char* bad : {"", "example.com/x", "https://", "https://a b/", "http://[::1/"})
    EXPECT_EQ(parse_url(bad).error(), fmt::format("invalid URL {}", bad)) << bad;
}

TEST(Url, PlainOriginsAgreeWithLibcurlAndLeaveTheRestToIt) {
  // Read without libcurl: each must answer what libcurl's parse does.
  const char* plain[] = {
      "https://api.korvale.app",
      "HTTPS://API.Example.COM/v1/trpc?batch=1#top",
      "http://127.0.0.1:9/api",
      "http://127.0.0.1:8080",
      "https://h.example?x=1",
      "https://h.example#f",
      "http://localhost:65535/",
      "http://a-b.c0:80/x/../y;p=1,2@z:w",
      "http://h.example#frag@other.example/",
      "http://h.example?q=@other.example/",
      "http://255.255.255.255",
      "http://0.0.0.0:1",
  };
  for (const char* url : plain) {
    auto mine = plain_origin(url);
    auto theirs = parse_url(url);
    ASSERT_TRUE(theirs) << url << ": " << theirs.error();
    EXPECT_FALSE(theirs->user) << url;
    EXPECT_EQ(mine.value_or("(none)"), theirs->origin()) << url;
  }
  // Not plain: left to libcurl, whose answer may differ from a naive read
  // (numeric hosts it rewrites, credentials, escapes, IPv6, default ports
  // it keeps or refuses) or be a refusal.
  const char* other[] = {
      "", "https://", "ftp://x", "example.com/x", "https//x", "javascript:alert(1)",
      "http://127.1", "http://0x7f.0.0.1", "http://010.0.0.1", "http://1.2.3.256", "http://1.2.3",
      "http://1.2.3.4.5", "http://1host", "http://1host.example", "http://u@h.example", "http://u:p@h.example", "http://h.example:",
      "http://h.example:0", "http://h.example:080", "http://h.example:65536", "http://h.example:8a",
      "http://h.example.", "http://.h.example", "http://h..example", "http://h_x.example", "http://[::1]/",
      "http://h.example/a b", "http://h.example/%41", "http://h.example/\\x", "http://h.example/\x01",
      "http://h.example/\xc3\xa9", "http://h\xc3\xa9.example", "http://h.example/{}", " http://h.example",
  };
  for (const char* url : other) EXPECT_EQ(plain_origin(url), std::nullopt) << url;
  EXPECT_EQ(plain_origin("http://h.example/" + std::string(3000, 'a')), std::nullopt);
  EXPECT_EQ(plain_origin(std::string_view("http://h.example\0x", 18)), std::nullopt);
}

TEST(CheckRange, RefusesNonFiniteAndOutOfRangeBeforeNarrowing) {
  EXPECT_EQ(*check_range(40, 1, 100, "height"), 40);
  EXPECT_EQ(check_range(std::nan(""), 1, 100, "height").error(),
            "invalid height: nan: expected a finite number from 1 to 100");
  EXPECT_EQ(check_range(-std::numeric_limits<double>::infinity(), 1, 100, "height").error(),
            "invalid height: -inf: expected a finite number from 1 to 100");
  EXPECT_EQ(check_range(0.5, 1, 100, "height").error(), "invalid height: 0.5: expected a finite number from 1 to 100");
  EXPECT_EQ(check_range(1e10, 1, 100, "height").error(),
            "invalid height: 10000000000: expected a finite number from 1 to 100");
}

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyWhatItOwnsOnEveryWayOut) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    UniqueFd a(p[0]);
    UniqueFd b(std::move(a));  // ownership moves; the source holds nothing
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), p[0]);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(fd_open(p[0]));
    c.reset(p[1]);  // closes the old one, holds the new one
    EXPECT_FALSE(fd_open(p[0]));
    EXPECT_TRUE(fd_open(p[1]));
    c.reset(p[1]);  // the one it holds already: kept open
    EXPECT_TRUE(fd_open(p[1]));
  }
  EXPECT_FALSE(fd_open(p[1]));  // dropped with its owner

  ASSERT_EQ(::pipe(p), 0);
  int given;
  {
    UniqueFd a(p[0]);
    UniqueFd b(p[1]);
    given = a.release();
    EXPECT_FALSE(a);
    b = UniqueFd(-5);  // a failed open holds nothing
    EXPECT_FALSE(b);
    EXPECT_EQ(b.get(), -1);
    EXPECT_FALSE(fd_open(p[1]));
  }
  EXPECT_TRUE(fd_open(given));  // released: the caller owns it
  ::close(given);
}

TEST(HttpReasonPhrase, StandardCodesOnly) {
  struct Case {
    long status;
    std::string_view phrase;
  } cases[] = {
      {200, "OK"}, {203, "Non Authoritative Information"}, {206, "Partial Content"}, {308, "Permanent Redirect"},
      {402, "Payment Required"}, {404, "Not Found"}, {416, "Range Not Satisfiable"}, {418, "I'm a teapot"},
      {429, "Too Many Requests"}, {511, "Network Authentication Required"}, {0, ""}, {299, ""}, {599, ""}, {-404, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http_reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace korvale::util
