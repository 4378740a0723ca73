#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "programma/file.h"

namespace programma {

int StatoFile(std::string_view percorso, bool& cartella) {
  struct stat st;
  if (stat(std::string(percorso).c_str(), &st) != 0) return errno;
  cartella = S_ISDIR(st.st_mode);
  return 0;
}

std::FILE* ApriInLettura(std::string_view percorso) {
  return std::fopen(std::string(percorso).c_str(), "rb");
}

}  // namespace programma
