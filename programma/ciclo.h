// Il ciclo di lettura: un giro del motore al minuto (o dopo l'attesa che il motore sceglie, o
// prima quando la veglia dice che file credenziali, rete o sonno del PC sono cambiati), che
// pubblica nella fotografia condivisa i documenti del giro. Il ciclo prende collaboratori e
// orologio come valori, così si prova senza Windows e senza dormire; `CicloDelProcesso` li lega
// al sistema.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nucleo/avviso.h"
#include "nucleo/client_http.h"
#include "nucleo/motore.h"
#include "nucleo/ora.h"
#include "nucleo/storico.h"
#include "programma/fotografia.h"
#include "programma/sonde.h"
#include "programma/veglia.h"

namespace programma {

// L'orologio del ciclo: l'istante di adesso e la sua scomposizione nell'ora locale.
struct Orologio {
  std::function<std::chrono::system_clock::time_point()> Adesso;
  std::function<nucleo::OraScomposta(std::chrono::system_clock::time_point)> OraLocale;
};

// L'orologio del sistema con il fuso impostato sul sistema.
Orologio OrologioDelProcesso();

// Il motore del ciclo: `Chiave` legge il file credenziali a `percorsoCredenziali`, `Chiedi` chiede
// a `url` con `client` (che deve vivere quanto il motore), `Versione` dà sempre `versione`,
// `Adesso` l'ora locale col suo scarto.
nucleo::Motore MotoreDelCiclo(std::string percorsoCredenziali, nucleo::ClientHTTP& client,
                              std::string url, std::string versione,
                              std::function<bool()> lavorando, Orologio orologio);

// Il piano di un giro: dall'esito del motore, l'attesa fino al giro dopo che si pubblica come
// prossimo tentativo e che il ciclo poi aspetta davvero.
using PianoDelGiro = std::function<std::chrono::nanoseconds(const nucleo::EsitoGiro&)>;

// Quel che il ciclo ricorda dei limiti da un giro all'altro: quelli dell'ultimo giro riuscito
// (un giro fallito li ripubblica con la sua parola di stato) e la storia dei giri riusciti degli
// ultimi otto giorni, da cui viene il ritmo. Dopo ogni giro riuscito il suo punto, già nella
// storia, va anche a `Conserva`, se c'è: chi lo tiene da un avvio all'altro.
struct LimitiDelCiclo {
  nucleo::Limiti ultimi;
  nucleo::Storia storia;
  std::function<void(const nucleo::Punto&)> Conserva;
};

// Quel che il ciclo fa sapere all'utente oltre ai documenti: le notifiche (Windows: i fumetti
// della barra; Linux: le notifiche del desktop) e, dopo ogni giro pubblicato, l'uso e i limiti
// appena pubblicati (Windows: il suggerimento e l'icona della barra). Le notifiche sono quelle
// che nucleo::AvvisiDelGiro sceglie per il giro appena pubblicato. Un campo vuoto: quel canale
// non c'è. Si chiamano dal filo del ciclo; un loro guasto non fa fallire il giro.
struct Annunci {
  std::function<void(const nucleo::Avviso&)> Avvisa;
  std::function<void(const nucleo::Uso&, const nucleo::Limiti&)> DopoIlGiro;
};

// Il ciclo e quel che tiene da un giro all'altro: il motore, l'ultimo uso pubblicato (all'inizio
// UsoIniziale), i limiti con la loro storia, la versione, l'orologio e la sonda istantanea; la
// fotografia in cui pubblica deve vivere quanto lui. Serve un solo task alla volta.
class Ciclo {
 public:
  Ciclo(nucleo::Motore motore, LimitiDelCiclo limiti, std::string versione, Orologio orologio,
        std::function<StatoIstantaneo()> statoIstantaneo, Fotografia& fotografia,
        Annunci annunci = {});

  // Un giro: fa girare il motore a partire dall'ultimo uso e la sonda istantanea, senza mutex;
  // poi pubblica in una volta i documenti del nuovo uso, della nuova diagnostica (con la
  // versione e l'ora del prossimo tentativo) e dei limiti: quelli nuovi (con il punto del giro
  // nella storia e il ritmo) se il giro è riuscito, se no gli ultimi.
  // Dà l'esito del motore, con l'attesa che `piano` ha scelto se c'è; dormirla tocca al
  // chiamante. Un'eccezione durante il giro (std::bad_alloc compreso) diventa un giro fallito,
  // pubblicato, con la parola "errore"; esce solo se anche pubblicare quello non riesce.
  nucleo::EsitoGiro Giro(const PianoDelGiro& piano = {});

  // Fra due giri: risonda la macchina (indirizzo, URL del gadget) e ripubblica la sola
  // diagnostica, col prossimo tentativo fra `attesa`; uso e limiti restano come sono.
  void RipubblicaDiagnostica(std::chrono::nanoseconds attesa);

  // Il file dà ancora il token che l'endpoint ha rifiutato (Motore::ChiaveAncoraRifiutata).
  bool ChiaveAncoraRifiutata();

  // Per le prove: i giri falliti di fila del motore e i limiti che il ciclo ricorda.
  std::int64_t ErroriDiFilaPerProve() const { return motore_.ErroriDiFila(); }
  const LimitiDelCiclo& LimitiPerProve() const { return limiti_; }

 private:
  nucleo::EsitoGiro pubblica(nucleo::EsitoGiro esito, const PianoDelGiro& piano);
  nucleo::Diagnostica diagnosticaFra(std::chrono::nanoseconds attesa);
  void limitiDelGiro(nucleo::Limiti nuovi);
  void conservaPunto() const;
  void annunciaGiro(const nucleo::Uso& uso) const;
  void avvisa(const nucleo::Uso& uso, bool riuscito);

  nucleo::Motore motore_;
  nucleo::Uso ultimo_;
  LimitiDelCiclo limiti_;
  std::string versione_;
  Orologio orologio_;
  std::function<StatoIstantaneo()> statoIstantaneo_;
  Fotografia& fotografia_;
  Annunci annunci_;
  // La chiave scaduta è già stata detta, e nessun giro è riuscito da allora.
  bool chiaveDetta_ = false;
};

// Quel che il ciclo fa fra un giro e l'altro, staccato dal sistema perché le prove lo guidino
// senza dormire.
struct PassiDelCiclo {
  // Un giro pubblicato, con l'attesa scelta dal piano (Ciclo::Giro).
  std::function<nucleo::EsitoGiro(const PianoDelGiro& piano)> Giro;
  // Aspetta al più tanto e dice perché ha smesso (Veglia::Aspetta).
  std::function<Risveglio(std::chrono::nanoseconds)> Aspetta;
  // Ripubblica la diagnostica risondata, col prossimo giro fra l'attesa data.
  std::function<void(std::chrono::nanoseconds)> Ripubblica;
  // Il file dà ancora il token che l'endpoint ha rifiutato (Motore::ChiaveAncoraRifiutata).
  std::function<bool()> ChiaveAncoraRifiutata;
  // Il tempo che scorre, sonno del PC compreso, da un'origine fissa.
  std::function<std::chrono::nanoseconds()> Trascorso;
};

// Giri e attese finché `ancora()` è vero (si chiede prima di ogni giro). L'attesa fra due giri è
// quella del motore, e finisce prima:
// - quando il file credenziali cambia: un giro subito, salvo che dia ancora il token appena
//   rifiutato con 401 (quello aspetta la fine dell'attesa o un token diverso);
// - quando la rete cambia: la diagnostica si ripubblica, e se l'ultimo giro è fallito si fa
//   subito un giro, salvo che l'endpoint abbia chiesto di aspettare (429, o 401 col token di
//   allora);
// - quando il PC si risveglia: un giro subito, con la stessa eccezione; se quel giro resta senza
//   risposta si riprova dopo 10 s, fino a tre volte, prima che torni l'attesa del motore.
// Il prossimo tentativo pubblicato è sempre il giro che il ciclo ha in programma.
void GiraIlCiclo(const PassiDelCiclo& passi, const std::function<bool()>& ancora);

// La riga di registro di un giro: la parola di stato, l'attesa fino al prossimo e, se il giro è
// fallito, il perché. Nessun testo che la compone porta il token.
std::string RigaDelGiro(const nucleo::EsitoGiro& esito);

// Il ciclo del programma: prepara motore, versione e veglia una volta, poi giri e attese
// (GiraIlCiclo) per sempre sulla fotografia del processo, chiedendo l'uso a `url` con `client` e
// partendo dalla storia di `limiti` e annunciando con `annunci`; dopo ogni giro passa a `registra`,
// se c'è, la sua riga (e alla veglia, per la riga di una fonte d'avvisi che manca). Nessuna
// eccezione lo ferma. Non ritorna.
[[noreturn]] void CicloDelProcesso(std::unique_ptr<nucleo::ClientHTTP> client, std::string url,
                                   std::function<bool()> lavorando,
                                   std::function<void(const std::string&)> registra,
                                   LimitiDelCiclo limiti, Annunci annunci);

}  // namespace programma
