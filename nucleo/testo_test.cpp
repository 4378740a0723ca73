#include "nucleo/testo.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace nucleo {
namespace {

// Codifica di prova, indipendente da quella del nucleo.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::vector<char32_t> bianchi() {
  std::vector<char32_t> v = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x09; c <= 0x0D; ++c)
    v.push_back(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c)
    v.push_back(c);
  return v;
}

// Vicini dei bianchi e caratteri che sembrano spazio ma non hanno la proprietà.
const std::vector<char32_t> nonBianchi = {
    0x00,   0x08,   0x0E,   0x1C,    0x1F,     0x21,     0x7F,      0x84,   0x86,
    0x9F,   0xA1,   0x167F, 0x1681,  0x180E,   0x1FFF,   0x200B,    0x200C, 0x200D,
    0x2027, 0x202A, 0x202E, 0x2030,  0x205E,   0x2060,   0x2FFF,    0x3001, 0xFEFF,
    0xFFFD, 0xD800, 0x2420, 0xE0020, 0x10FFFF, 0x110000, 0x80000020};

TEST(Bianco, OgniCarattereDellElencoEBiancoEIViciniNo) {
  for (char32_t c : bianchi())
    EXPECT_TRUE(EBianco(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : nonBianchi)
    EXPECT_FALSE(EBianco(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Rifila, OgniBiancoCadeAiDueCapiDiQualunqueLunghezza) {
  for (char32_t c : bianchi()) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string b = utf8(c);
    EXPECT_EQ(Rifila(b + b + "x" + b + "y" + b + b), "x" + b + "y");
    EXPECT_EQ(Rifila(b), "");
  }
  for (char32_t c : nonBianchi) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c > 0x10FFFF) continue;
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string s = utf8(c) + " x " + utf8(c);
    EXPECT_EQ(Rifila(s), s);
  }
}

TEST(Rifila, Casi) {
  struct Caso {
    std::string entrata, attesa;
  };
  const std::vector<Caso> casi = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"2.1.14 (Claude Code)\r\n", "2.1.14 (Claude Code)"},
      {"\u3000\u2028 a  b\u00A0\u205F\r\n", "a  b"},
      // I byte non validi non sono bianchi e fermano il taglio.
      {" \xFF ", "\xFF"},
      {"\x85 a \xA0", "\x85 a \xA0"},  // NEL e NBSP di Latin-1, non UTF-8
      {"\xC0\xA0 a", "\xC0\xA0 a"},    // spazio codificato troppo lungo
      {"\xE0\x82\x85 a", "\xE0\x82\x85 a"},
      {"a\xE2\x80\xA8\x80", "a\xE2\x80\xA8\x80"},  // continuazione orfana dopo U+2028
      {"a \xE2\x80", "a \xE2\x80"},                // U+2000 troncato
      {"\xE2\x80 a", "\xE2\x80 a"},
      {"\x80\xE2\x80\xA8", "\x80"},  // U+2028 in coda dopo un byte orfano
      {"\xF0\xE2\x80\xA8", "\xF0"},
      {"\xE2\x80\x80\x80", "\x80"},  // U+2000 in testa cade, l'orfano resta
      {"\u200B a \u200B", "\u200B a \u200B"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.entrata);
    EXPECT_EQ(Rifila(c.entrata), c.attesa);
  }
}

TEST(Rifila, DaUnaVistaDentroIlTesto) {
  const std::string s = "\u3000abc\u3000";
  const std::string_view r = Rifila(s);
  EXPECT_EQ(r.data(), s.data() + 3);
  EXPECT_EQ(r.size(), 3u);
}

TEST(Minuscolo, Casi) {
  struct Caso {
    std::string entrata, attesa;
  };
  const std::vector<Caso> casi = {
      {"", ""},
      {"Hello, WORLD 123 @[`{", "hello, world 123 @[`{"},
      {"ÀÉÎÕÜÞ àß ÿ Ÿ", "àéîõüþ àß ÿ ÿ"},
      {"ĀāĂăĲ", "āāăăĳ"},
      {"ΣΟΦΙΑ ΟΔΟΣ Ω", "σοφια οδοσ ω"},  // niente sigma finale nella mappatura semplice
      {"ПРИВЕТ Ёж Ѐ", "привет ёж ѐ"},
      {"İ", "i"},       // U+0130 dà la sola i, senza punto combinante
      {"I ı", "i ı"},   // la i senza punto resta
      {"\u212A", "k"},  // KELVIN: da tre byte a uno
      {"\u2126", "\u03C9"},
      {"\u1E9E", "\u00DF"},
      {"\u01C5 \u01C4", "\u01C6 \u01C6"},  // titolo e maiuscola
      {"\u2C62", "\u026B"},                // da tre byte a due
      {"\u13A0", "\uAB70"},                // Cherokee
      {"\U00010400 \U0001E900", "\U00010428 \U0001E922"},
      {"\u00B5 123 日本 \U0001F600 \u2160", "\u00B5 123 日本 \U0001F600 \u2170"},
      {"\uFF21\uFF3A", "\uFF41\uFF5A"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.entrata);
    EXPECT_EQ(Minuscolo(c.entrata), c.attesa);
  }
}

TEST(Minuscolo, ByteNonValidiPassanoComeSono) {
  struct Caso {
    std::string entrata, attesa;
  };
  const std::vector<Caso> casi = {
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"\xC3", "\xC3"},
      {"\xC3"
       "A",
       "\xC3"
       "a"},                     // testa senza continuazione: la lettera dopo si converte
      {"\xC1\x81", "\xC1\x81"},  // A troppo lunga
      {"\xE0\x81\x81", "\xE0\x81\x81"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},          // surrogato
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // oltre U+10FFFF
      {"\x80\xBF", "\x80\xBF"},
      {"\xE2\x84"
       "A",
       "\xE2\x84"
       "a"},                             // KELVIN troncato
      {"\xC3\x80\x80", "\xC3\xA0\x80"},  // À poi un orfano
      {std::string("X\0Y", 3), std::string("x\0y", 3)},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.entrata);
    EXPECT_EQ(Minuscolo(c.entrata), c.attesa);
  }
}

// Su tutti i caratteri: la mappatura non ne ha di concatenate, quindi applicarla due volte non
// cambia nulla; una tabella con tratti sovrapposti o un passo sbagliato lo romperebbe.
TEST(Minuscolo, DueVolteComeUnaSuTuttiICaratteri) {
  int cambiati = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string una = Minuscolo(utf8(c));
    if (una != utf8(c)) ++cambiati;
    if (Minuscolo(una) != una) {
      ADD_FAILURE() << std::hex << static_cast<unsigned>(c);
      break;
    }
  }
  EXPECT_GT(cambiati, 1400);
}

TEST(Campi, Casi) {
  struct Caso {
    std::string entrata;
    std::vector<std::string_view> attesi;
  };
  const std::vector<Caso> casi = {
      {"", {}},
      {" \r\n\u3000", {}},
      {"  a  b\u3000c\r\n", {"a", "b", "c"}},
      {"a\u00A0b\u2029c", {"a", "b", "c"}},
      {"a\xA0"
       "b",
       {"a\xA0"
        "b"}},  // byte non valido: parte del campo
      {"a\u200Bb \xFF", {"a\u200Bb", "\xFF"}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.entrata);
    EXPECT_EQ(Campi(c.entrata), c.attesi);
  }
}

}  // namespace
}  // namespace nucleo
