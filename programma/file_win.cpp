#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "programma/file.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::Utf16DaUtf8;

int StatoFile(std::string_view percorso, bool& cartella) {
  struct _stat64 st;
  if (_wstat64(Utf16DaUtf8(percorso).c_str(), &st) != 0) return errno;
  cartella = (st.st_mode & _S_IFMT) == _S_IFDIR;
  return 0;
}

std::FILE* ApriInLettura(std::string_view percorso) {
  return _wfopen(Utf16DaUtf8(percorso).c_str(), L"rb");
}

}  // namespace programma
