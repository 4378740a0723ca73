#include "nucleo/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

using namespace std::string_literals;

TEST(AnalizzaURL, AccettaEScompone) {
  struct Caso {
    std::string testo, schema, host;
    std::uint16_t porta;
    std::string percorso, normale;
  };
  const std::vector<Caso> casi = {
      {"https://api.anthropic.com/api/oauth/usage", "https", "api.anthropic.com", 443,
       "/api/oauth/usage", "https://api.anthropic.com/api/oauth/usage"},
      {"HTTP://Example.COM", "http", "example.com", 80, "/", "http://example.com/"},
      {"http://example.com:80/a", "http", "example.com", 80, "/a", "http://example.com/a"},
      {"https://h:8443?x=1#frammento", "https", "h", 8443, "/?x=1", "https://h:8443/?x=1"},
      {"http://127.0.0.1:65535/a?b#c", "http", "127.0.0.1", 65535, "/a?b",
       "http://127.0.0.1:65535/a?b"},
      {"http://h:1/", "http", "h", 1, "/", "http://h:1/"},
      {"http://[::1]:8787/x", "http", "[::1]", 8787, "/x", "http://[::1]:8787/x"},
      {"https://[2001:DB8::A]/", "https", "[2001:db8::a]", 443, "/", "https://[2001:db8::a]/"},
      {"http://[::ffff:10.0.0.1]/", "http", "[::ffff:10.0.0.1]", 80, "/",
       "http://[::ffff:10.0.0.1]/"},
      {"http://a-b_c.d9.example/p/../q", "http", "a-b_c.d9.example", 80, "/p/../q",
       "http://a-b_c.d9.example/p/../q"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.testo);
    const auto url = AnalizzaURL(c.testo);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->schema, c.schema);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->porta, c.porta);
    EXPECT_EQ(url->percorso, c.percorso);
    EXPECT_EQ(url->Testo(), c.normale);
  }
}

TEST(AnalizzaURL, Rifiuta) {
  const std::vector<std::string> casi = {
      "",
      "api.anthropic.com/x",
      "ftp://h/",
      "file:///etc/passwd",
      "javascript://h/",
      "http:/h/",
      "http://",
      "http:///x",
      "http://h:0/",
      "http://h:65536/",
      "http://h:099999/",
      "http://h:/",
      "http://h:8a/",
      "http://utente:segreto@h/",
      "http://api.anthropic.com@altro.example/",
      " http://h/",
      "http://h/ ",
      "http://h/a b",
      "http://h/a\tb",
      "http://h/\x7f",
      "http://h/\r\nX: y",
      "http://h\0/"s,
      "http://h/caff\xc3\xa8",
      "http://h\\altro/",
      "http://[::1/",
      "http://[1:2:3]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1::2::3]/",
      "http://[::1]x/",
      "http://[fe80::1%25eth0]/",
      "http://[12345::]/",
      "http://a..b/",
      "http://.a/",
      "http://a./",
      "http://127.1/",
      "http://0x7f.0.0.1/",
      "http://0x7f000001/",
      "http://2130706433/",
      "http://256.0.0.1/",
      "http://01.2.3.4/",
      "http://1.2.3.4.5/",
      "http://esempio.123/",
      "http://exa%2ample/",
      "http://caff\xc3\xa8.example/",
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(AnalizzaURL(c).has_value());
  }
}

TEST(RisolviRinvio, Tabella) {
  const auto base = AnalizzaURL("https://api.example.com:8443/a/b/c?q=1");
  ASSERT_TRUE(base.has_value());
  struct Caso {
    std::string location;
    std::optional<std::string> atteso;
  };
  const std::vector<Caso> casi = {
      {"https://altro.example/x", "https://altro.example/x"},
      {"HTTP://altro.example", "http://altro.example/"},
      {"//cdn.example.com/y", "https://cdn.example.com/y"},
      {"/d/e?f", "https://api.example.com:8443/d/e?f"},
      {"d", "https://api.example.com:8443/a/b/d"},
      {"g;x?y#s", "https://api.example.com:8443/a/b/g;x?y"},
      {"../d", "https://api.example.com:8443/a/d"},
      {"../../../../d", "https://api.example.com:8443/d"},
      {"./", "https://api.example.com:8443/a/b/"},
      {"/a/./b/../c", "https://api.example.com:8443/a/c"},
      {"/..", "https://api.example.com:8443/"},
      {"?z=2", "https://api.example.com:8443/a/b/c?z=2"},
      {"#frammento", "https://api.example.com:8443/a/b/c?q=1"},
      {"/x#y", "https://api.example.com:8443/x"},
      {"  /spazi\t", "https://api.example.com:8443/spazi"},
      {"http://[::1]:9/z", "http://[::1]:9/z"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ftp://h/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:a@b.example", std::nullopt},
      {"//utente@altro.example/", std::nullopt},
      {"/a b", std::nullopt},
      {"/x\r\nSet-Cookie: y", std::nullopt},
      {"\\\\altro.example/", std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.location);
    const auto url = RisolviRinvio(*base, c.location);
    ASSERT_EQ(url.has_value(), c.atteso.has_value());
    if (url) {
      EXPECT_EQ(url->Testo(), *c.atteso);
    }
  }
}

}  // namespace
}  // namespace nucleo
