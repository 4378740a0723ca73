#include "programma/file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace programma {

nucleo::Esito<std::optional<std::string>> LeggiFile(std::string_view percorso) {
  using nucleo::Errore;
  bool cartella = false;
  const int guasto = StatoFile(percorso, cartella);
  if (guasto == ENOENT || guasto == ENOTDIR) return std::nullopt;
  if (guasto != 0) return Errore(std::generic_category().message(guasto));
  if (cartella) return Errore(std::make_error_code(std::errc::is_a_directory).message());
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(ApriInLettura(percorso), std::fclose);
  if (!f) {
    const int n = errno;
    if (n == ENOENT) return std::nullopt;  // sparito nel frattempo
    return Errore(n != 0 ? std::generic_category().message(n) : "apertura non riuscita");
  }
  std::string testo;
  char blocco[16384];
  std::size_t letti;
  while ((letti = std::fread(blocco, 1, sizeof blocco, f.get())) > 0)
    testo.append(blocco, letti);
  if (std::ferror(f.get())) return Errore("lettura non riuscita");
  return testo;
}

}  // namespace programma
