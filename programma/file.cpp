#include "programma/file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace pc {

nucleo::FileLetto LeggiFile(std::string_view percorso) {
  nucleo::FileLetto esito;
  bool cartella = false;
  const int guasto = StatoFile(percorso, cartella);
  if (guasto == ENOENT || guasto == ENOTDIR) {
    esito.mancante = true;
    return esito;
  }
  if (guasto != 0) {
    esito.guasto = std::generic_category().message(guasto);
    return esito;
  }
  if (cartella) {
    esito.guasto = std::make_error_code(std::errc::is_a_directory).message();
    return esito;
  }
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(ApriInLettura(percorso), std::fclose);
  if (!f) {
    const int n = errno;
    if (n == ENOENT) {
      esito.mancante = true;  // sparito nel frattempo
    } else {
      esito.guasto = n != 0 ? std::generic_category().message(n) : "apertura non riuscita";
    }
    return esito;
  }
  char blocco[16384];
  std::size_t letti;
  while ((letti = std::fread(blocco, 1, sizeof blocco, f.get())) > 0)
    esito.testo.append(blocco, letti);
  if (std::ferror(f.get())) {
    esito.testo.clear();
    esito.guasto = "lettura non riuscita";
  }
  return esito;
}

}  // namespace pc
