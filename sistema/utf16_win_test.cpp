#include "sistema/utf16.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace sistema {
namespace {

TEST(Utf16, AndataERitorno) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } casi[] = {
      {"", L""},
      {"ticchetto", L"ticchetto"},
      {"\xc3\xa0 \xe2\x82\xac \xf0\x9f\x95\xb7", L"\u00e0 \u20ac \U0001F577"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16DaUtf8(c.utf8), c.utf16);
    EXPECT_EQ(Utf16DaUtf8Stretto(c.utf8), c.utf16);
    EXPECT_EQ(Utf8DaUtf16(c.utf16), c.utf8);
  }
}

// Quel che non è valido: U+FFFD per i testi da mostrare, nessun testo per quelli da spedire.
TEST(Utf16, NonValido) {
  for (const std::string utf8 : {"\xff", "a\xc3", "\xed\xa0\x80"}) {
    SCOPED_TRACE(utf8);
    EXPECT_NE(Utf16DaUtf8(utf8).find(L'\uFFFD'), std::wstring::npos);
    EXPECT_EQ(Utf16DaUtf8Stretto(utf8), std::nullopt);
  }
  EXPECT_EQ(Utf8DaUtf16(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");
}

// Un valore più lungo del primo tentativo di lettura arriva intero; una variabile che manca è
// vuota.
TEST(Utf16, VariabileAmbiente) {
  const std::wstring lungo(3000, L'\u00e8');
  ASSERT_TRUE(SetEnvironmentVariableW(L"TICCHETTO_PROVA_UTF16", lungo.c_str()));
  EXPECT_EQ(VariabileAmbiente(L"TICCHETTO_PROVA_UTF16"), lungo);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TICCHETTO_PROVA_UTF16", nullptr));
  EXPECT_EQ(VariabileAmbiente(L"TICCHETTO_PROVA_UTF16"), L"");
}

}  // namespace
}  // namespace sistema
