// Il servizio locale come lo monta il programma, per il banco di prova: il router vero sul
// server vero, con un'istantanea in memoria che tiene i due documenti già scritti sotto un solo
// mutex, come la fotografia del programma: chi legge ne prende un riferimento e basta.
// Con --scrittore un altro thread pubblica un'istantanea nuova ogni millisecondo, sessantamila
// volte più spesso del ciclo del programma.
//
// banco-servente --porta N [--scrittore] [--documento FILE]
// Stampa "pronto <porta>" quando ascolta; con --documento scrive prima il documento d'uso
// servito, byte per byte, perché nginx serva gli stessi byte.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/letture.h"
#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/mux.h"
#include "nucleo/pagine.h"
#include "rete/descrittori.h"
#include "rete/server_http.h"

namespace {

nucleo::Uso usoDiProva(std::int64_t giro) {
  nucleo::Uso uso;
  uso.Sessione5h = {42 + giro % 2, "2026-12-15T20:00:00.123456+00:00"};
  uso.Settimana = {17, "2026-12-19T08:00:00.654321+00:00"};
  uso.Lavorando = giro % 2 == 1;
  uso.Aggiornato = "2026-12-15T14:04:07+01:00";
  uso.Stato = std::string(nucleo::StatoOk);
  return uso;
}

nucleo::Diagnostica diagnosticaDiProva() {
  return {true, "192.168.1.20", "http://192.168.1.20:8787/uso.json", "2.0.14 (Claude Code)",
          "14:05"};
}

// I limiti di una risposta con quattro finestre, come li pubblica un giro: il documento dei
// limiti e quello delle metriche.
nucleo::Limiti limitiDiProva() {
  nucleo::Limiti l;
  l.Elenco = {{"five_hour", "Sessione (5 ore)", 19, "2026-12-16T22:00:00.000000+00:00",
               "2026-12-16T21:40:00+01:00"},
              {"seven_day", "Settimana", 45, "2026-12-20T08:00:00.000000+00:00", std::nullopt},
              {"seven_day_sonnet", "Settimana, solo Sonnet", 2, "2026-12-20T08:00:01.100000+00:00",
               std::nullopt},
              {"weekly_scoped:Fable", "Settimana, solo Fable", 52, "2026-12-20T08:00:00+00:00",
               std::nullopt}};
  l.Ora = 1797400000;
  return l;
}

// L'istantanea condivisa: chi legge prende sotto il mutex il riferimento al documento.
struct Istantanea {
  std::mutex mu;
  nucleo::Documento uso = nucleo::Condividi(nucleo::DocumentoUso(usoDiProva(0)));
  nucleo::Documento diagnostica =
      nucleo::Condividi(nucleo::DocumentoDiagnostica(diagnosticaDiProva()));
  nucleo::Documento limiti =
      nucleo::Condividi(nucleo::DocumentoLimiti(limitiDiProva(), usoDiProva(0)));
  nucleo::Documento metriche =
      nucleo::Condividi(nucleo::DocumentoMetriche(limitiDiProva(), usoDiProva(0)));
};

bool numero(const char* testo, unsigned& valore) {
  const char* fine = testo + std::strlen(testo);
  auto [p, e] = std::from_chars(testo, fine, valore);
  return e == std::errc() && p == fine;
}

int uso() {
  std::fputs("uso: banco-servente --porta N [--scrittore] [--documento FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned porta = 0;
  bool scrittore = false;
  const char* documento = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool valore = i + 1 < argc;
    if (a == "--porta" && valore) {
      if (!numero(argv[++i], porta) || porta > 65535) return uso();
    } else if (a == "--documento" && valore) {
      documento = argv[++i];
    } else if (a == "--scrittore") {
      scrittore = true;
    } else {
      return uso();
    }
  }

  Istantanea stato;
  if (documento != nullptr) {
    std::ofstream f(documento, std::ios::binary);
    f << *stato.uso;
    if (!f.flush()) {
      std::fprintf(stderr, "non riesco a scrivere %s\n", documento);
      return 1;
    }
  }

  // Come il programma: il tetto di 1024 connessioni che il banco misura non dipende dal limite
  // morbido della shell.
  rete::AlzaLimiteDeiFileDelProcesso();
  auto ascolto = rete::ServerHTTP::Ascolta(static_cast<std::uint16_t>(porta));
  if (const nucleo::Errore* e = nucleo::ErroreDi(ascolto)) {
    std::fprintf(stderr, "%s\n", e->Testo().c_str());
    return 1;
  }
  rete::ServerHTTP& server = *std::get<0>(ascolto);

  std::atomic<bool> fine{false};
  std::thread filoScrittore;
  if (scrittore) {
    filoScrittore = std::thread([&] {
      auto prossimo = std::chrono::steady_clock::now();
      for (std::int64_t giro = 1; !fine.load(std::memory_order_relaxed); ++giro) {
        prossimo += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(prossimo);
        // Scritto fuori dal mutex, come nel programma; il vecchio si lascia fuori anche lui.
        nucleo::Documento nuovo = nucleo::Condividi(nucleo::DocumentoUso(usoDiProva(giro)));
        {
          std::lock_guard<std::mutex> l(stato.mu);
          std::swap(stato.uso, nuovo);
        }
      }
    });
  }

  nucleo::Mux mux = nucleo::NuovoMux({
      .Uso =
          [&] {
            std::lock_guard<std::mutex> l(stato.mu);
            return stato.uso;
          },
      .Diagnostica =
          [&] {
            std::lock_guard<std::mutex> l(stato.mu);
            return stato.diagnostica;
          },
      .Limiti =
          [&] {
            std::lock_guard<std::mutex> l(stato.mu);
            return stato.limiti;
          },
      .Metriche =
          [&] {
            std::lock_guard<std::mutex> l(stato.mu);
            return stato.metriche;
          },
      .Disinstalla = [] { return nucleo::ForseErrore(); },
      .Pagine = nucleo::ComponiPagine(nucleo::ParoleWindows()),
      .Letture = std::make_shared<nucleo::RegistroLetture>(),
  });

  std::printf("pronto %u\n", static_cast<unsigned>(server.Porta()));
  std::fflush(stdout);
  const nucleo::ForseErrore errore = server.Servi(std::move(mux));
  fine = true;
  if (filoScrittore.joinable()) filoScrittore.join();
  if (errore) {
    std::fprintf(stderr, "%s\n", errore->Testo().c_str());
    return 1;
  }
  return 0;
}
