#include "rete/registro_connessioni.h"

#include <algorithm>
#include <utility>

namespace rete {

std::size_t CapienzaPerLimite(std::optional<std::uint64_t> limiteDescrittori) {
  if (!limiteDescrittori) return MassimoConnessioni;
  if (*limiteDescrittori <= DescrittoriRiservati) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(MassimoConnessioni, *limiteDescrittori - DescrittoriRiservati));
}

IndirizzoRemoto ChiaveDellaQuota(const IndirizzoRemoto& remoto) {
  static constexpr std::array<std::uint8_t, 12> mappato{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mappato.begin(), mappato.end(), remoto.begin())) return remoto;
  IndirizzoRemoto chiave = remoto;
  std::fill(chiave.begin() + 8, chiave.end(), std::uint8_t{0});
  return chiave;
}

RegistroConnessioni::RegistroConnessioni(std::size_t capienza)
    : capienza_(std::max<std::size_t>(capienza, 1)) {}

std::size_t RegistroConnessioni::ApertePer(const IndirizzoRemoto& remoto) const {
  const auto i = perIndirizzo_.find(ChiaveDellaQuota(remoto));
  return i == perIndirizzo_.end() ? 0 : i->second;
}

void RegistroConnessioni::metti(Iscritta& c, Iscritta::Stato stato) {
  ++aperte_;
  ++perIndirizzo_[ChiaveDellaQuota(c.remoto_)];
  accoda(c, stato);
}

RegistroConnessioni::Lista& RegistroConnessioni::lista(Iscritta::Stato stato) {
  return stato == Iscritta::Stato::Ferma   ? ferme_
         : stato == Iscritta::Stato::Nuova ? nuove_
                                           : occupate_;
}

void RegistroConnessioni::accoda(Iscritta& c, Iscritta::Stato stato) {
  Lista& l = lista(stato);
  c.prima_ = l.coda;
  c.dopo_ = nullptr;
  (l.coda != nullptr ? l.coda->dopo_ : l.testa) = &c;
  l.coda = &c;
  c.stato_ = stato;
}

void RegistroConnessioni::stacca(Iscritta& c) {
  Lista& l = lista(c.stato_);
  (c.prima_ != nullptr ? c.prima_->dopo_ : l.testa) = c.dopo_;
  (c.dopo_ != nullptr ? c.dopo_->prima_ : l.coda) = c.prima_;
  c.prima_ = c.dopo_ = nullptr;
}

// Da una lista all'altra, in coda: i conti per indirizzo non cambiano, e il passo di ogni
// richiesta non tocca la mappa.
void RegistroConnessioni::sposta(Iscritta& c, Iscritta::Stato stato) {
  if (c.stato_ == stato) return;
  stacca(c);
  accoda(c, stato);
}

// Dalla sua lista, e dal conto degli aperti; dopo è Fuori.
void RegistroConnessioni::togli(Iscritta& c) {
  if (c.stato_ == Iscritta::Stato::InAttesa) {
    if (attesa_ == &c) attesa_ = nullptr;
  } else if (c.stato_ == Iscritta::Stato::Ferma || c.stato_ == Iscritta::Stato::Occupata ||
             c.stato_ == Iscritta::Stato::Nuova) {
    stacca(c);
    --aperte_;
    const auto i = perIndirizzo_.find(ChiaveDellaQuota(c.remoto_));
    if (i != perIndirizzo_.end() && --i->second == 0) perIndirizzo_.erase(i);
  }
  c.stato_ = Iscritta::Stato::Fuori;
}

void RegistroConnessioni::congeda(Iscritta& c) {
  togli(c);
  c.stato_ = Iscritta::Stato::Congedata;
  c.congeda();
}

bool RegistroConnessioni::liberaPer(const std::optional<IndirizzoRemoto>& chiave) {
  // Prima chi non ha mai finito una richiesta: una testa che gocciola o una presa muta tiene
  // un posto senza dare niente, e la più vecchia ha avuto più tempo di tutte.
  if (nuove_.testa != nullptr) {
    Iscritta* c = nuove_.testa;
    congeda(*c);
    return true;
  }
  // Poi una ferma: costa al client solo una nuova connessione per la prossima richiesta.
  for (Iscritta* c = ferme_.testa; c != nullptr; c = c->dopo_) {
    if (!c->haByteInArrivo()) {
      congeda(*c);
      return true;
    }
  }
  // Poi la quota: mentre un altro indirizzo aspetta, nessuno tiene più di un quarto del
  // tetto (QuotaPerIndirizzo). Perde la connessione occupata da più tempo, la più lenta; e chi
  // aspetta dallo stesso indirizzo, che riprenderebbe solo il suo posto.
  const auto piu =
      std::max_element(perIndirizzo_.begin(), perIndirizzo_.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (piu == perIndirizzo_.end() || piu->second * QuotaPerIndirizzo <= capienza_) return false;
  const IndirizzoRemoto ingordo = piu->first;
  if (chiave && *chiave == ingordo) return false;
  for (Iscritta* c = occupate_.testa; c != nullptr; c = c->dopo_) {
    if (ChiaveDellaQuota(c->remoto_) == ingordo) {
      if (attesa_ != nullptr && ChiaveDellaQuota(attesa_->remoto_) == ingordo) congeda(*attesa_);
      congeda(*c);
      return true;
    }
  }
  return false;
}

void RegistroConnessioni::entraChiAspetta() {
  if (attesa_ == nullptr || spento_) return;
  if (aperte_ >= capienza_ && !liberaPer(ChiaveDellaQuota(attesa_->remoto_))) return;
  // liberaPer può aver congedato chi aspettava solo se era dell'ingordo, e non lo è.
  Iscritta* chi = attesa_;
  attesa_ = nullptr;
  chi->stato_ = Iscritta::Stato::Fuori;
  metti(*chi, Iscritta::Stato::Nuova);
  chi->entra();
}

RegistroConnessioni::Ingresso RegistroConnessioni::Accogli(Iscritta& c) {
  if (aperte_ < capienza_ || liberaPer(ChiaveDellaQuota(c.remoto_))) {
    metti(c, Iscritta::Stato::Nuova);
    return Ingresso::Entra;
  }
  if (attesa_ != nullptr) return Ingresso::Rifiutata;
  attesa_ = &c;
  c.stato_ = Iscritta::Stato::InAttesa;
  return Ingresso::Aspetta;
}

bool RegistroConnessioni::Ferma(Iscritta& c) {
  if (c.stato_ == Iscritta::Stato::Congedata) return false;
  if (c.stato_ == Iscritta::Stato::Occupata || c.stato_ == Iscritta::Stato::Nuova) {
    sposta(c, Iscritta::Stato::Ferma);
  }
  entraChiAspetta();
  return true;
}

bool RegistroConnessioni::Occupata(Iscritta& c) {
  if (c.stato_ == Iscritta::Stato::Congedata) return false;
  if (c.stato_ == Iscritta::Stato::Ferma) sposta(c, Iscritta::Stato::Occupata);
  return true;
}

bool RegistroConnessioni::Finita(Iscritta& c) {
  togli(c);
  entraChiAspetta();
  // Il suo descrittore è libero: chi non poteva accettare riprova.
  if (riprendi_ && !spento_) std::exchange(riprendi_, nullptr)();
  return aperte_ == 0;
}

bool RegistroConnessioni::FaiPosto(std::function<void()> riprendi) {
  if (liberaPer(std::nullopt)) return true;
  riprendi_ = std::move(riprendi);
  return false;
}

}  // namespace rete
