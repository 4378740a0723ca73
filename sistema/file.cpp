#include "sistema/file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace sistema {

nucleo::Esito<std::optional<std::string>> LeggiFile(std::string_view percorso) {
  using nucleo::Errore;
  LettoDalSistema letto = LeggiDalSistema(percorso, MassimoFile);
  // ENOENT anche quando il file è sparito fra il primo sguardo e l'apertura.
  if (letto.guasto == ENOENT || letto.guasto == ENOTDIR) return std::nullopt;
  if (letto.guasto != 0) return Errore(std::generic_category().message(letto.guasto));
  switch (letto.tipo) {
    case TipoFile::normale:
      break;
    case TipoFile::cartella:
      return Errore("al suo posto c'è una cartella, non un file");
    case TipoFile::pipe:
      return Errore("al suo posto c'è una pipe, non un file: non la leggo");
    case TipoFile::dispositivo:
      return Errore("al suo posto c'è un dispositivo, non un file: non lo leggo");
    case TipoFile::collegamento:
    case TipoFile::altro:
      return Errore("non è un file normale: non lo leggo");
  }
  if (letto.troppoGrande) return Errore("il file supera 1 MiB: non lo leggo");
  return std::move(letto.testo);
}

}  // namespace sistema
