// La lettura di un file intero dal suo percorso UTF-8, e le poche scritture del programma nella
// sua cartella di stato, con le sole chiamate del sistema: su Windows col nome largo, mai dalla
// code page ANSI. Niente flussi della libreria C++, che nell'eseguibile statico si porterebbero
// dietro tutta la macchina delle localizzazioni.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/endpoint.h"

namespace sistema {

// Più di così non si legge: ogni file che il programma legge è di pochi KB (quello delle
// credenziali di poche centinaia di byte), e un file dell'utente al posto sbagliato non deve
// riempire la memoria.
inline constexpr std::size_t MassimoFile = std::size_t{1} << 20;

// Tutto il file in binario; nessun testo se non esiste il file o una cartella del percorso.
// Si legge solo un file normale di al più MassimoFile byte: una cartella, una pipe, un
// dispositivo, un file più grande, o un file che non si apre o non si legge, danno il guasto in
// parole. Non blocca mai, neppure su una pipe senza scrittore.
nucleo::Esito<std::optional<std::string>> LeggiFile(std::string_view percorso);

// Che cosa c'è al percorso.
enum class TipoFile { normale, cartella, pipe, dispositivo, collegamento, altro };

// La lettura fatta dal sistema: `guasto` è un valore di errno (0 se tutto bene). Il testo c'è
// solo per un file normale non più lungo di `massimo`; `troppoGrande` dice che era più lungo.
struct LettoDalSistema {
  int guasto = 0;
  TipoFile tipo = TipoFile::normale;
  bool troppoGrande = false;
  std::string testo;
};

// La chiamata al sistema, una per piattaforma (file_win.cpp, file_posix.cpp): guarda il tipo
// prima di aprire, apre senza bloccare, riguarda il tipo sul file aperto (qualcuno può averlo
// sostituito nel frattempo) e legge al più `massimo` + 1 byte. Con `seguiCollegamenti` falso un
// collegamento (su Windows ogni punto di rianalisi) non si apre: dà TipoFile::collegamento.
LettoDalSistema LeggiDalSistema(std::string_view percorso, std::size_t massimo,
                                bool seguiCollegamenti = true);

// Vero se al percorso c'è qualcosa, di qualunque tipo: nulla si apre né si legge.
bool Esiste(std::string_view percorso);

// Vero se al percorso c'è un collegamento (su Windows un punto di rianalisi), senza seguirlo.
bool Collegamento(std::string_view percorso);

// Crea la cartella e quelle che le mancano sopra, ognuna nuova coi soli permessi dell'utente
// (0700 su POSIX; su Windows quelli che eredita); quelle che ci sono già restano come sono. Dà
// errore se al percorso c'è altro che una cartella.
nucleo::ForseErrore CreaCartelle(std::string_view percorso);

// Aggiunge `testo` in fondo al file, che si crea se manca (la sua cartella no: tolta quella, non
// si scrive più nulla). Il testo va al file con una scrittura sola e non si aspetta il disco: un
// processo ucciso lascia intero tutto ciò che è già scritto, e al più questo testo a metà; solo
// un'interruzione della corrente può perdere le ultime aggiunte, mai ciò che c'era prima. Se la
// scrittura non va fino in fondo (il disco pieno) il file si riporta alla lunghezza di prima:
// il testo c'è intero o non c'è. Un collegamento al posto del file non si segue: errore.
nucleo::ForseErrore AggiungiInFondo(std::string_view percorso, std::string_view testo);

// Sostituisce il contenuto del file con `testo`: toglie un `percorso`.nuovo rimasto (se è un
// collegamento, il collegamento), ne crea uno che prima non c'era, ci scrive tutto, lo porta sul
// disco e lo rinomina al suo posto. Chi legge, anche dopo un crollo, trova il file di prima o
// quello nuovo, mai uno a metà; nessun collegamento fa scrivere altrove.
nucleo::ForseErrore SostituisciFile(std::string_view percorso, std::string_view testo);

// Rinomina `da` in `a`, al posto di quel che `a` era.
nucleo::ForseErrore Rinomina(std::string_view da, std::string_view a);

// Toglie la cartella con tutto ciò che contiene, senza seguire collegamenti (un collegamento si
// toglie, non ciò a cui punta); che non ci sia va bene. Un file che qualcuno crea lì dentro nel
// frattempo si toglie anche lui.
nucleo::ForseErrore TogliCartella(std::string_view percorso);

}  // namespace sistema
