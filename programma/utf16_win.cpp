#include <windows.h>

#include <string>
#include <string_view>

#include "programma/utf16.h"

namespace programma {

std::wstring Utf16DaUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring largo(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), largo.data(), n);
  return largo;
}

std::string Utf8DaUtf16(std::wstring_view utf16) {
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
    if (n < valore.size()) {
      valore.resize(n);
      return valore;
    }
    valore.resize(n);  // n comprende il terminatore: la prossima volta ci sta
  }
}

}  // namespace programma
