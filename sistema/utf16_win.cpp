/*
 * Both conversions call Windows twice, first for the size and then to fill the string; the
 * environment read grows its buffer until the value fits.
 */
#include "sistema/utf16.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace sistema {
namespace {

// With segni at 0 invalid bytes become U+FFFD; with MB_ERR_INVALID_CHARS the call returns 0, hence
// nullopt.
std::optional<std::wstring> largo(std::string_view utf8, DWORD segni) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, segni, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, segni, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

}  // namespace

std::wstring Utf16DaUtf8(std::string_view utf8) {
  return largo(utf8, 0).value_or(std::wstring());
}

std::optional<std::wstring> Utf16DaUtf8Stretto(std::string_view utf8) {
  return largo(utf8, MB_ERR_INVALID_CHARS);
}

std::string Utf8DaUtf16(std::wstring_view utf16) {
  // Windows rejects a zero length, so empty text is answered before the call.
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string stretto(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), stretto.data(), n,
                      nullptr, nullptr);
  return stretto;
}

std::wstring VariabileAmbiente(const wchar_t* nome) {
  std::wstring valore(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(nome, valore.data(), static_cast<DWORD>(valore.size()));
    if (n == 0) return {};
    // On success n leaves out the terminator and so stays below the size: a 3000-character value
    // first gives 3001, then 3000 on the second pass.
    if (n < valore.size()) {
      valore.resize(n);
      return valore;
    }
    valore.resize(n);  // n comprende il terminatore: la prossima volta ci sta
  }
}

}  // namespace sistema
