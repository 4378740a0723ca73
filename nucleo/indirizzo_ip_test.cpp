/*
 * Checks the textual IP reader and the functions that classify or print its result, using tables
 * of cases walked in a loop. Three of the tests start from text: accepted forms are compared byte
 * by byte, refused forms must yield no value, and classified forms pass the parsed address on to
 * the predicates. The last test hands raw bytes straight to the printing function, so it does not
 * depend on the parser. The tests share no state and can run in any order.
 */
#include "nucleo/indirizzo_ip.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

using namespace std::string_literals;

// Sedici byte dagli otto gruppi da 16 bit, come si scrivono in IPv6.
std::array<std::uint8_t, 16> gruppi(std::initializer_list<std::uint16_t> g) {
  // Takes at most eight groups, because i is not checked against the 16 bytes; with fewer, the
  // tail would stay zero.
  std::array<std::uint8_t, 16> b{};
  std::size_t i = 0;
  for (const std::uint16_t v : g) {
    // High byte first, whatever the byte order of the machine: 0xc0a8 becomes 192, 168.
    b[i++] = static_cast<std::uint8_t>(v >> 8);
    b[i++] = static_cast<std::uint8_t>(v & 0xff);
  }
  return b;
}

TEST(IndirizzoIPTest, FormeValide) {
  struct Caso {
    std::string testo;
    std::array<std::uint8_t, 16> byte;
    bool scrittoIPv4;
  };
  const std::vector<Caso> casi = {
      {"0.0.0.0", gruppi({0, 0, 0, 0, 0, 0xffff, 0, 0}), true},
      {"255.255.255.255", gruppi({0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff}), true},
      {"192.168.1.5", gruppi({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0105}), true},
      {"10.0.100.7", gruppi({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x6407}), true},
      {"::", gruppi({0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"::1", gruppi({0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"1::", gruppi({1, 0, 0, 0, 0, 0, 0, 0}), false},
      {"1::2", gruppi({1, 0, 0, 0, 0, 0, 0, 2}), false},
      {"1:2:3::6:7:8", gruppi({1, 2, 3, 0, 0, 6, 7, 8}), false},
      {"1:2:3:4:5:6:7:8", gruppi({1, 2, 3, 4, 5, 6, 7, 8}), false},
      {"1:2:3:4:5:6:7::", gruppi({1, 2, 3, 4, 5, 6, 7, 0}), false},
      {"::2:3:4:5:6:7:8", gruppi({0, 2, 3, 4, 5, 6, 7, 8}), false},
      {"2001:DB8::aBcD", gruppi({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xabcd}), false},
      {"0000:0000:0000:0000:0000:0000:0000:0001", gruppi({0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"fe80::1", gruppi({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false},
      {"::ffff:192.168.1.5", gruppi({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0105}), false},
      {"::FFFF:10.0.0.1", gruppi({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), false},
      {"64:ff9b::1.2.3.4", gruppi({0x64, 0xff9b, 0, 0, 0, 0, 0x0102, 0x0304}), false},
      {"::1.2.3.4", gruppi({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), false},
      {"1:2:3:4:5:6:1.2.3.4", gruppi({1, 2, 3, 4, 5, 6, 0x0102, 0x0304}), false},
      {"1:2:3:4:5::0.0.0.0", gruppi({1, 2, 3, 4, 5, 0, 0, 0}), false},
  };
  for (const Caso& c : casi) {
    // Every case runs through the same assertions, so the trace is what names the failing text.
    SCOPED_TRACE(c.testo);
    const auto ip = AnalizzaIP(c.testo);
    // ASSERT rather than EXPECT: the lines below dereference the optional, which must not be
    // empty.
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->Byte, c.byte);
    EXPECT_EQ(ip->ScrittoIPv4, c.scrittoIPv4);
  }
}

TEST(IndirizzoIPTest, FormeRifiutate) {
  const std::vector<std::string> casi = {
      // IPv4
      "",
      " ",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3. 4",
      "1.2.3.4\n",
      "1.2.3",
      "1.2.3.4.5",
      "1..2.3",
      ".1.2.3",
      "1.2.3.4.",
      "256.0.0.0",
      "1.2.3.256",
      "999.1.1.1",
      "01.2.3.4",
      "1.2.3.00",
      "192.168.001.2",
      "1.2.3.0255",
      "0x1.2.3.4",
      "+1.2.3.4",
      "-1.2.3.4",
      "1.2.3.4/24",
      "1.2.3.4%eth0",
      "\xd9\xa1.2.3.4",  // cifra araba, non ASCII
      "1.2.3.4\0"s,
      "1.2\0.3.4"s,
      "localhost",
      "1234",
      // IPv6
      ":",
      ":::",
      "1:::2",
      "1::2::3",
      "::1::",
      ":1::2",
      ":1:2:3:4:5:6:7:8",
      "1::2:",
      "1:2:3:4:5:6:7:8:",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "1:2:3:4::5:6:7:8",
      "12345::1",
      "::00000",
      "g::1",
      "fe80::1%eth0",
      "fe80::1%1",
      "[::1]",
      "[::1]:8787",
      ":: 1",
      "::1 ",
      " ::1",
      "::ffff:1.2.3",
      "::ffff:1.2.3.4.5",
      "::ffff:01.2.3.4",
      "::ffff:1.2.3.256",
      "::ffff:1a.2.3.4",
      "1.2.3.4::",
      "::1.2.3.4:5",
      "::1.2.3.4::",
      "1:2:3:4:5:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1:2:3:4:5:6:1.2.3.4",
      "1:2:3:4:5:6::1.2.3.4",
  };
  for (const std::string& c : casi) {
    SCOPED_TRACE("\"" + c + "\"");
    EXPECT_FALSE(AnalizzaIP(c).has_value());
  }
}

TEST(IndirizzoIPTest, Classificazione) {
  struct Caso {
    std::string testo;
    // Serves two checks: its presence is the answer expected from EIPv4, its content the one from
    // ComeIPv4.
    std::optional<std::array<std::uint8_t, 4>> v4;
    bool loopback;
  };
  using V4 = std::array<std::uint8_t, 4>;
  const std::vector<Caso> casi = {
      {"127.0.0.1", V4{127, 0, 0, 1}, true},
      {"127.255.255.254", V4{127, 255, 255, 254}, true},
      {"126.255.255.255", V4{126, 255, 255, 255}, false},
      {"128.0.0.1", V4{128, 0, 0, 1}, false},
      {"192.168.1.5", V4{192, 168, 1, 5}, false},
      {"::ffff:127.0.0.1", V4{127, 0, 0, 1}, true},
      {"0:0:0:0:0:FFFF:7f00:1", V4{127, 0, 0, 1}, true},  // mappato, scritto in esadecimale
      {"::ffff:10.0.0.1", V4{10, 0, 0, 1}, false},
      {"::1", std::nullopt, true},
      {"::", std::nullopt, false},
      {"::2", std::nullopt, false},
      {"1::1", std::nullopt, false},
      {"::127.0.0.1", std::nullopt, false},      // compatibile, non mappato
      {"::1:ffff:7f00:1", std::nullopt, false},  // un bit acceso nei primi 80
      {"::fffe:7f00:1", std::nullopt, false},    // i 16 bit dopo non sono tutti uno
      {"64:ff9b::127.0.0.1", std::nullopt, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    const auto ip = AnalizzaIP(c.testo);
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(EIPv4(*ip), c.v4.has_value());
    EXPECT_EQ(ComeIPv4(*ip), c.v4);
    EXPECT_EQ(ELoopback(*ip), c.loopback);
  }
}

TEST(IndirizzoIPTest, DecimalePuntato) {
  struct Caso {
    // A vector, not an array, because the length is part of the case: 4 and 16 bytes can give
    // text, 3 and 0 must give the empty string.
    std::vector<std::uint8_t> byte;
    std::string testo;
  };
  const std::vector<Caso> casi = {
      {{192, 168, 1, 20}, "192.168.1.20"},
      {{10, 0, 0, 255}, "10.0.0.255"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20}, "192.168.1.20"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 192, 168, 1, 20}, ""},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 20}, ""},  // IPv4-compatibile, no
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, ""},
      {{192, 168, 1}, ""},
      {{}, ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(DecimalePuntato(c.byte), c.testo);
  }
}

}  // namespace
}  // namespace nucleo
