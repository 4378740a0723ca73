#include "programma/storico_file.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "nucleo/percorsi.h"
#include "programma/del_processo.h"
#include "programma/fotografia.h"
#include "sistema/file.h"
#include "sistema/ora.h"

namespace programma {

FileStorico::FileStorico(const std::string& cartella, std::int64_t adesso,
                         std::function<void(const std::string&)> registro)
    : registra_(std::move(registro)) {
  if (cartella.empty()) return;
  if (const nucleo::ForseErrore e = sistema::CreaCartelle(cartella)) {
    registra("storico: non riesco a creare la cartella " + cartella + " (" + e->Testo() +
             "): lo tengo solo in memoria");
    return;
  }
  file_ = nucleo::NellaCartella(cartella, NomeFileStorico);
  // Il file nuovo di una riscrittura non si segue mai; se è un collegamento, lo si fa vedere.
  const std::string nuovo = file_ + ".nuovo";
  if (sistema::Collegamento(nuovo)) mettiDaParte(nuovo, "è un collegamento");
  leggi(adesso);
  compattaSeServe();
}

void FileStorico::leggi(std::int64_t adesso) {
  const sistema::LettoDalSistema letto =
      sistema::LeggiDalSistema(file_, MassimoFileStorico, /*seguiCollegamenti=*/false);
  if (letto.guasto == ENOENT) return;  // il primo avvio
  std::string causa;
  nucleo::StoriaLetta storia;
  if (letto.guasto != 0) {
    causa = std::generic_category().message(letto.guasto);
  } else if (letto.tipo == sistema::TipoFile::collegamento) {
    causa = "è un collegamento";
  } else if (letto.tipo != sistema::TipoFile::normale) {
    causa = "non è un file normale";
  } else if (letto.troppoGrande) {
    causa = "supera " + std::to_string(MassimoFileStorico >> 20) + " MiB";
  } else {
    storia = nucleo::LeggiStoria(letto.testo);
    if (storia.punti.empty() && storia.scartate > 0) causa = "nessuna riga si legge";
  }
  if (causa.empty()) {
    righe_ = storia.punti.size() + storia.scartate;
    aCapoInFondo_ = storia.aCapoInFondo;
    punti_ = nucleo::Compatta(std::move(storia.punti), adesso);
    return;
  }

  if (!mettiDaParte(file_, causa)) file_.clear();
}

bool FileStorico::mettiDaParte(const std::string& percorso, const std::string& causa) {
  // Il file illeggibile resta com'era accanto, per chi vuole guardarci (un collegamento si
  // rinomina lui, ciò a cui punta non si tocca); se ne comincia uno nuovo.
  const std::string guasto = percorso + std::string(SuffissoGuasto);
  if (const nucleo::ForseErrore e = sistema::Rinomina(percorso, guasto)) {
    registra("storico: " + percorso + " non si legge (" + causa +
             ") e non riesco a metterlo da parte (" + e->Testo() + "): lo tengo solo in memoria");
    return false;
  }
  registra("storico: " + percorso + " non si legge (" + causa + "): messo da parte come " + guasto +
           ", ne comincio uno nuovo");
  return true;
}

void FileStorico::Aggiungi(nucleo::Punto punto) {
  const std::int64_t adesso = punto.Ora;
  punti_.push_back(punto);
  punti_ = nucleo::Compatta(std::move(punti_), adesso);
  if (!file_.empty()) {
    // I punti che il disco non ha preso vanno prima di questo, nell'ordine dei giri; ne restano
    // solo quelli che la storia terrebbe, così l'attesa non cresce senza fine.
    inAttesa_.push_back(std::move(punto));
    inAttesa_ = nucleo::Compatta(std::move(inAttesa_), adesso);
    // Dopo una riga interrotta la nuova comincia da capo, o le due si leggerebbero come una.
    std::string righe = aCapoInFondo_ ? "" : "\n";
    for (const nucleo::Punto& p : inAttesa_)
      righe += nucleo::RigaStorico(p);
    if (const nucleo::ForseErrore e = sistema::AggiungiInFondo(file_, righe)) {
      guasto("scrivere in", *e);
      // Il pezzo scritto si è tolto; se non si è potuto, la prossima riga comincia da capo.
      aCapoInFondo_ = false;
      daRiscrivere_ = true;
      // Un collegamento arrivato al posto del file: messo da parte, il file si riscrive intero.
      if (sistema::Collegamento(file_)) {
        if (!mettiDaParte(file_, "è un collegamento")) {
          file_.clear();
          return;
        }
      }
    } else {
      righe_ += inAttesa_.size();
      inAttesa_.clear();
      aCapoInFondo_ = true;
      inGuasto_ = false;
    }
  }
  compattaSeServe();
}

void FileStorico::compattaSeServe() {
  if (file_.empty()) return;
  if (!daRiscrivere_ && righe_ < punti_.size() + RigheInPiuDaCompattare) return;
  std::string testo;
  for (const nucleo::Punto& punto : punti_)
    testo += nucleo::RigaStorico(punto);
  if (const nucleo::ForseErrore e = sistema::SostituisciFile(file_, testo)) {
    guasto("riscrivere", *e);
    return;
  }
  righe_ = punti_.size();
  inAttesa_.clear();
  aCapoInFondo_ = true;
  daRiscrivere_ = false;
  inGuasto_ = false;
}

void FileStorico::guasto(std::string_view cosa, const nucleo::Errore& errore) {
  if (inGuasto_) return;
  inGuasto_ = true;
  registra("storico: non riesco a " + std::string(cosa) + " " + file_ + " (" + errore.Testo() +
           "): lo tengo in memoria e riprovo al prossimo giro");
}

void FileStorico::registra(const std::string& riga) const {
  if (registra_) registra_(riga);
}

StoricoDelCiclo StoricoDelProcesso(std::function<void(const std::string&)> registro) {
  const auto adesso = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return ApriStoricoDelCiclo(
      CartellaStatoDelProcesso(), adesso, std::move(registro),
      [](std::int64_t ora) {
        return nucleo::TestoAdesso(sistema::OraLocaleDi(nucleo::IstanteDi(ora)));
      },
      [](nucleo::Documento documento) {
        FotografiaDelProcesso().PubblicaStorico(std::move(documento));
      });
}

StoricoDelCiclo ApriStoricoDelCiclo(const std::string& cartella, std::int64_t adesso,
                                    std::function<void(const std::string&)> registro,
                                    std::function<std::string(std::int64_t ora)> testoOra,
                                    std::function<void(nucleo::Documento)> pubblica) {
  auto file = std::make_shared<FileStorico>(cartella, adesso, std::move(registro));
  pubblica(nucleo::Condividi(nucleo::DocumentoStorico(file->Punti(), testoOra)));
  StoricoDelCiclo storico;
  storico.storia = file->Punti();
  storico.conserva = [file, testoOra = std::move(testoOra),
                      pubblica = std::move(pubblica)](const nucleo::Punto& punto) {
    file->Aggiungi(punto);
    pubblica(nucleo::Condividi(nucleo::DocumentoStorico(file->Punti(), testoOra)));
  };
  return storico;
}

}  // namespace programma
