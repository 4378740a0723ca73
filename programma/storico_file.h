// Lo storico sul disco: il file storico.jsonl nella cartella di stato dell'utente, una riga per
// giro riuscito (nucleo::RigaStorico), letto all'avvio perché la storia continui fra un avvio e
// l'altro, e riscritto per intero quando la compattazione ha tolto abbastanza righe. Un
// processo ucciso in qualunque momento perde al più l'ultimo punto: ogni riga va al file con una
// scrittura sola. Sul disco la riga non si aspetta (lo sveglierebbe ogni minuto): solo
// un'interruzione della corrente può perdere gli ultimi minuti. La riscrittura sì passa per il
// disco, in un file nuovo rinominato al posto del vecchio: dopo un crollo c'è l'uno o l'altro.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/storico.h"

namespace programma {

// Il nome del file nella cartella di stato, e il suffisso di quello messo da parte perché non si
// leggeva.
inline constexpr std::string_view NomeFileStorico = "storico.jsonl";
inline constexpr std::string_view SuffissoGuasto = ".guasto";

// Il file si riscrive quando ha almeno tante righe in più dei punti che la storia tiene: un'ora
// di giri. Così si riscrive al più una volta l'ora, e resta sotto i 200 KB.
inline constexpr std::size_t RigheInPiuDaCompattare = 60;

// Un file più lungo non si legge: compattato ne tiene circa 1.100 righe, sui 120 KB.
inline constexpr std::size_t MassimoFileStorico = std::size_t{4} << 20;

class FileStorico {
 public:
  // Crea la `cartella` se manca (coi soli permessi dell'utente), legge il file e compatta la
  // storia all'ora `adesso` (secondi Unix). Le righe rotte si saltano; un file che non si legge
  // affatto (un errore di lettura, un collegamento, non un file normale, più di
  // MassimoFileStorico byte, nessuna riga buona) si rinomina col SuffissoGuasto, si ricomincia da
  // vuoto e lo si dice con una riga a `registro` (se c'è). Con `cartella` vuota, o se non si può
  // creare, la storia vive solo in memoria.
  FileStorico(const std::string& cartella, std::int64_t adesso,
              std::function<void(const std::string&)> registro);

  // La storia compattata, dal punto più vecchio.
  const nucleo::Storia& Punti() const { return punti_; }

  // Il punto di un giro riuscito: una riga in fondo al file, dopo quelle dei punti che una
  // scrittura di prima non ha portato al file (fra i punti che la storia tiene); poi la storia si
  // compatta all'ora del punto, e il file si riscrive se ha RigheInPiuDaCompattare righe in più
  // dei punti tenuti, o se una scrittura di prima non è riuscita. Un guasto del disco non ferma
  // nulla: si dice una volta a `registro`, e la storia in memoria resta intera. Un collegamento
  // arrivato al posto del file si mette da parte come all'avvio.
  void Aggiungi(nucleo::Punto punto);

  // Il percorso del file; vuoto se la storia vive solo in memoria.
  const std::string& File() const { return file_; }

 private:
  void leggi(std::int64_t adesso);
  void compattaSeServe();
  bool mettiDaParte(const std::string& percorso, const std::string& causa);
  void guasto(std::string_view cosa, const nucleo::Errore& errore);
  void registra(const std::string& riga) const;

  std::string file_;
  nucleo::Storia punti_;
  nucleo::Storia inAttesa_;    // i punti che il file non ha ancora: vanno prima del prossimo
  std::size_t righe_ = 0;      // le righe non vuote del file, buone o rotte
  bool aCapoInFondo_ = true;   // falso: la prossima riga comincia con un a capo
  bool daRiscrivere_ = false;  // il file va riscritto intero alla prossima occasione
  bool inGuasto_ = false;      // l'ultimo guasto è già stato detto
  std::function<void(const std::string&)> registra_;
};

// Lo storico come il ciclo lo usa: la storia letta all'avvio e la funzione da chiamare dopo ogni
// giro riuscito, che aggiunge il punto al file e ripubblica /storico.json.
struct StoricoDelCiclo {
  nucleo::Storia storia;
  std::function<void(const nucleo::Punto&)> conserva;
};

// Apre il FileStorico di `cartella` all'ora `adesso` e pubblica subito il suo documento (con
// `pubblica`, già scritto: nucleo::DocumentoStorico con `testoOra`, l'ora di un punto come
// `aggiornato`); `conserva` poi lo ripubblica a ogni punto. Il FileStorico vive quanto
// `conserva`, che si chiama da un thread solo.
StoricoDelCiclo ApriStoricoDelCiclo(const std::string& cartella, std::int64_t adesso,
                                    std::function<void(const std::string&)> registro,
                                    std::function<std::string(std::int64_t ora)> testoOra,
                                    std::function<void(nucleo::Documento)> pubblica);

// Quello del programma: la cartella di stato del processo, l'ora di adesso, l'ora locale del
// sistema e la fotografia del processo.
StoricoDelCiclo StoricoDelProcesso(std::function<void(const std::string&)> registro);

}  // namespace programma
