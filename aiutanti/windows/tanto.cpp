// "prova_tanto <n>": scrive n byte sull'errore standard e poi n sull'uscita standard. Se
// l'errore finisse in un tubo che nessuno legge, resterebbe fermo per sempre.
#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain(int argc, wchar_t** argv) {
  const std::size_t n = argc > 1 ? std::wcstoull(argv[1], nullptr, 10) : 0;
  std::string blocco(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    blocco[i] = static_cast<char>('a' + i % 26);
  prova::ScriviTutto(GetStdHandle(STD_ERROR_HANDLE), blocco);
  return prova::ScriviTutto(GetStdHandle(STD_OUTPUT_HANDLE), blocco) ? 0 : 1;
}
