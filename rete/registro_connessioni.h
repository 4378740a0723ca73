// Le regole del tetto delle connessioni, senza prese: quante sono aperte, quali si possono
// chiudere per far posto a una nuova e chi aspetta. Le connessioni gli si presentano come
// `Iscritta`; le prove usano connessioni finte, il server le sue (connessione.h). Un filo solo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "rete/limiti_server.h"

namespace rete {

// Il tetto del server dato il limite di descrittori del processo (nullopt: nessun limite per
// processo, come su Windows): MassimoConnessioni, o meno se il limite non lascia i descrittori
// per l'ascolto, i file, i processi figli e il client HTTP (DescrittoriRiservati).
std::size_t CapienzaPerLimite(std::optional<std::uint64_t> limiteDescrittori);

// L'indirizzo remoto, IPv4 scritto come IPv6 mappato (come arriva sulla presa doppia).
using IndirizzoRemoto = std::array<std::uint8_t, 16>;

// Chi conta per la quota: un IPv4 (anche mappato) per indirizzo, un IPv6 per il suo /64,
// perché un host IPv6 ne prende quanti indirizzi vuole dal suo prefisso.
IndirizzoRemoto ChiaveDellaQuota(const IndirizzoRemoto& remoto);

// Una connessione come la vede il registro.
class Iscritta {
 public:
  explicit Iscritta(const IndirizzoRemoto& remoto) : remoto_(remoto) {}
  virtual ~Iscritta() = default;
  Iscritta(const Iscritta&) = delete;
  Iscritta& operator=(const Iscritta&) = delete;

  const IndirizzoRemoto& Remoto() const { return remoto_; }

 private:
  friend class RegistroConnessioni;
  // Il registro la chiude per far posto: la connessione lo fa quando può, e poi chiama
  // comunque `Finita`.
  virtual void congeda() = 0;
  // Aspettava un posto e l'ha avuto: comincia a leggere.
  virtual void entra() = 0;
  // Vero se la prossima richiesta è già arrivata al sistema ma non ancora letta: allora la
  // connessione non è più davvero ferma.
  virtual bool haByteInArrivo() const = 0;

  // Nuova: non ha ancora finito una richiesta (né si è mai fermata); Occupata: a metà di una
  // richiesta dopo essersi fermata almeno una volta.
  enum class Stato { Fuori, InAttesa, Nuova, Occupata, Ferma, Congedata };
  IndirizzoRemoto remoto_;
  Stato stato_ = Stato::Fuori;
  Iscritta* prima_ = nullptr;  // nella lista del suo stato
  Iscritta* dopo_ = nullptr;
};

class RegistroConnessioni {
 public:
  explicit RegistroConnessioni(std::size_t capienza);
  RegistroConnessioni(const RegistroConnessioni&) = delete;
  RegistroConnessioni& operator=(const RegistroConnessioni&) = delete;

  enum class Ingresso {
    Entra,      // ha il suo posto: comincia
    Aspetta,    // il registro la chiamerà con `entra` quando c'è posto
    Rifiutata,  // nessun posto e c'è già chi aspetta: si chiude subito
  };

  // Una connessione appena accettata. Al tetto prende il posto di quella che ha fatto meno:
  // la nuova aperta da più tempo, che non ha mai finito una richiesta (da qualunque
  // indirizzo: chi manda la sua richiesta subito è servito prima di diventare la più
  // vecchia); poi la ferma da più tempo (tra quelle senza byte in arrivo); poi l'occupata da
  // più tempo dell'indirizzo che ne tiene di più, se sono oltre un quarto del tetto e
  // l'indirizzo non è il suo; altrimenti aspetta, una sola alla volta.
  Ingresso Accogli(Iscritta& c);

  // La connessione aspetta la prossima richiesta (o, dopo l'ultima risposta, che il client
  // chiuda): d'ora in poi si può chiudere per far posto. Falso se intanto è stata congedata.
  bool Ferma(Iscritta& c);
  // Sono arrivati byte: la connessione non si chiude più per chi viene dal suo indirizzo.
  // Falso se era già stata congedata.
  bool Occupata(Iscritta& c);
  // Dal distruttore della connessione (accolta o no); vero se non ne resta nessuna aperta.
  bool Finita(Iscritta& c);

  // Mancano i descrittori per accettarne un'altra: si chiude una connessione come per una
  // nuova venuta da un indirizzo che non ne ha. Falso se nessuna si può chiudere; allora
  // `riprendi` chiamerà chi aspetta quando una connessione finisce.
  bool FaiPosto(std::function<void()> riprendi);

  // Il server si spegne: nessuno entra più e l'ascolto non riprende.
  void Spegni() { spento_ = true; }

  std::size_t Capienza() const { return capienza_; }
  std::size_t Aperte() const { return aperte_; }
  // Quelle che contano per la quota di `remoto` (ChiaveDellaQuota).
  std::size_t ApertePer(const IndirizzoRemoto& remoto) const;
  // Il tetto è vicino (tre quarti): le scadenze di una richiesta si accorciano.
  bool SottoPressione() const { return aperte_ * 4 >= capienza_ * 3; }
  bool QualcunoAspetta() const { return attesa_ != nullptr; }

 private:
  struct Lista {
    Iscritta* testa = nullptr;  // da più tempo in questo stato
    Iscritta* coda = nullptr;
  };
  // Entra tra le aperte (da Fuori) nella lista di `stato`.
  void metti(Iscritta& c, Iscritta::Stato stato);
  void togli(Iscritta& c);
  void sposta(Iscritta& c, Iscritta::Stato stato);
  void accoda(Iscritta& c, Iscritta::Stato stato);
  void stacca(Iscritta& c);
  Lista& lista(Iscritta::Stato stato);
  // Libera un posto per una connessione con la chiave `chiave` (nullopt: di nessun indirizzo
  // aperto).
  bool liberaPer(const std::optional<IndirizzoRemoto>& chiave);
  void congeda(Iscritta& c);
  void entraChiAspetta();

  std::size_t capienza_;
  std::size_t aperte_ = 0;
  std::map<IndirizzoRemoto, std::size_t> perIndirizzo_;
  Lista nuove_;  // in ordine di entrata: non cambiano lista finché non si fermano
  Lista ferme_;
  Lista occupate_;
  Iscritta* attesa_ = nullptr;
  std::function<void()> riprendi_;
  bool spento_ = false;
};

}  // namespace rete
