/*
 * Fetches the system's text for an error code, converts and trims it, and falls back to the number
 * when nothing is left.
 */
#include "sistema/errore_sistema.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "nucleo/testo.h"
#include "sistema/utf16.h"

namespace sistema {

nucleo::Errore ErroreDiSistema(unsigned long codice) {
  wchar_t* testo = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call writes a new buffer's address into testo, hence
  // the cast; LocalFree must release it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codice, 0, reinterpret_cast<wchar_t*>(&testo), 0, nullptr);
  std::string messaggio;
  if (n != 0 && testo != nullptr) messaggio = Utf8DaUtf16(std::wstring_view(testo, n));
  LocalFree(testo);
  const std::string_view rifilato = nucleo::Rifila(messaggio);
  if (rifilato.empty()) return nucleo::Errore("errore di Windows " + std::to_string(codice));
  return nucleo::Errore(std::string(rifilato));
}

}  // namespace sistema
