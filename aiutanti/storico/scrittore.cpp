// prova_storico: aggiunge punti allo storico col codice vero del programma, più in fretta che
// può, finché qualcuno non lo uccide. Uso: prova_storico <cartella> <adesso>. Riprende dal punto
// più recente del file (o da `adesso` se è vuoto), un minuto dopo l'altro, e scrive su stdout
// l'ora di ogni punto appena Aggiungi è tornato: la prova sa così quali punti erano già al
// sicuro quando lo ha ucciso.
#include <cstdint>
#include <cstdio>
#include <string>

#include "aiutanti/storico_prova.h"
#include "programma/storico_file.h"

#ifdef _WIN32
#include "sistema/utf16.h"
#endif

namespace {

int scrivi(const std::string& cartella, const std::string& adessoTesto) {
  const std::int64_t adesso = std::stoll(adessoTesto);
  programma::FileStorico storico(cartella, adesso, [](const std::string& riga) {
    std::fprintf(stderr, "%s\n", riga.c_str());
  });
  std::int64_t ora = storico.Punti().empty() ? adesso : storico.Punti().back().Ora;
  for (;;) {
    ora += 60;
    storico.Aggiungi(prova::PuntoDiProva(ora));
    std::printf("%lld\n", static_cast<long long>(ora));
    std::fflush(stdout);
  }
}

}  // namespace

// Su Windows gli argomenti larghi: la cartella può avere lettere fuori dalla code page.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  return scrivi(sistema::Utf8DaUtf16(argv[1]), sistema::Utf8DaUtf16(argv[2]));
}
#else
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: prova_storico <cartella> <adesso>\n");
    return 2;
  }
  return scrivi(argv[1], argv[2]);
}
#endif
