// banco-storico: quanto pesa il file dello storico dopo 8 giorni di giri riusciti, uno al minuto,
// con i quattro limiti della risposta d'esempio dell'endpoint (sessione, settimana, settimana
// solo Sonnet, settimana del modello Fable), scritti dal codice vero del programma in una
// cartella data; poi quanto costa all'avvio il file più lungo che si legge, scritto a rovescio
// (dal giro più recente), prima che il server risponda. Stampa cifre; non è una prova.
//
//   banco-storico <cartella>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "nucleo/storico.h"
#include "programma/storico_file.h"

namespace {

long long dimensione(const std::string& percorso) {
  struct stat st {};
  return stat(percorso.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Percenti che salgono e si azzerano come quelli veri: la sessione ogni 5 ore, le settimane ogni 7
// giorni; numeri di una o due cifre, come di solito.
nucleo::Punto punto(std::int64_t ora, std::int64_t minuto) {
  return nucleo::Punto{ora,
                       {{"five_hour", minuto % 300 / 3},
                        {"seven_day", minuto % 10080 / 101},
                        {"seven_day_sonnet", minuto % 10080 / 2000},
                        {"weekly_scoped:Fable", minuto % 10080 / 110}}};
}

// Il file di al più MassimoFileStorico byte coi giri a rovescio fino a `inizio`, uno ogni 10
// secondi (coi quattro limiti) o ogni 5 (righe senza limiti: le più righe che il file tiene);
// quante righe e quanti byte ha.
std::pair<std::size_t, std::size_t> scriviARovescio(const std::string& file, std::int64_t inizio,
                                                    bool senzaLimiti) {
  std::string testo;
  std::size_t righe = 0;
  for (std::int64_t k = 0;; ++k) {
    const std::string riga = senzaLimiti ? nucleo::RigaStorico(nucleo::Punto{inizio - 5 * k, {}})
                                         : nucleo::RigaStorico(punto(inizio - 10 * k, k));
    if (testo.size() + riga.size() > programma::MassimoFileStorico) break;
    testo += riga;
    ++righe;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << testo;
  return {righe, testo.size()};
}

// L'apertura dello storico dal file a rovescio: lettura, ordine, compattazione e riscrittura,
// quel che l'avvio fa prima che il server risponda. La più lenta di alcune volte, in ms.
void misuraARovescio(const std::string& cartella, std::int64_t inizio, bool senzaLimiti) {
  mkdir(cartella.c_str(), 0700);
  const std::string file = cartella + "/" + std::string(programma::NomeFileStorico);
  double peggiore = 0;
  std::pair<std::size_t, std::size_t> scritto;
  std::size_t tenuti = 0;
  for (int volta = 0; volta < 5; ++volta) {
    scritto = scriviARovescio(file, inizio, senzaLimiti);
    const auto partenza = std::chrono::steady_clock::now();
    const programma::FileStorico storico(cartella, inizio, nullptr);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - partenza)
            .count();
    tenuti = storico.Punti().size();
    if (ms > peggiore) peggiore = ms;
  }
  std::printf(
      "   storico a rovescio all'avvio, %s: %zu righe (%zu byte), %zu punti tenuti, aperto in "
      "%.1f ms al peggio di 5 (obiettivo <= 100 ms: %s)\n",
      senzaLimiti ? "righe senza limiti" : "4 limiti", scritto.first, scritto.second, tenuti,
      peggiore, peggiore <= 100 ? "si" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: banco-storico <cartella>\n");
    return 2;
  }
  const std::string cartella = argv[1];
  const std::int64_t inizio = 1'800'000'000;
  const std::int64_t giri = 8 * 24 * 60;
  programma::FileStorico storico(cartella, inizio, [](const std::string& riga) {
    std::fprintf(stderr, "%s\n", riga.c_str());
  });
  long long massimo = 0;
  const auto partenza = std::chrono::steady_clock::now();
  for (std::int64_t k = 1; k <= giri; ++k) {
    storico.Aggiungi(punto(inizio + 60 * k, k));
    const long long d = dimensione(storico.File());
    if (d > massimo) massimo = d;
  }
  const double secondi =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - partenza).count();
  const long long finale = dimensione(storico.File());
  // Il documento di /storico.json con l'ora nel formato di `aggiornato` (25 caratteri).
  const std::string documento = nucleo::DocumentoStorico(
      storico.Punti(), [](std::int64_t) { return std::string("2026-12-16T21:05:00+01:00"); });
  std::printf(
      "   storico dopo %lld giri (8 giorni, uno al minuto, 4 limiti): %lld byte (%.1f KB), al "
      "massimo %lld byte (%.1f KB) (obiettivo <= 200 KB: %s); %zu punti tenuti\n",
      static_cast<long long>(giri), finale, finale / 1000.0, massimo, massimo / 1000.0,
      massimo <= 200000 ? "si" : "NO", storico.Punti().size());
  std::printf(
      "   /storico.json con quei punti: %zu byte; %lld giri scritti in %.1f s (%.2f ms l'uno, "
      "con fdatasync)\n",
      documento.size(), static_cast<long long>(giri), secondi,
      secondi * 1000.0 / static_cast<double>(giri));
  misuraARovescio(cartella + "/rovescio", inizio, false);
  misuraARovescio(cartella + "/rovescio", inizio, true);
  return 0;
}
