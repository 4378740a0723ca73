// Le letture del gadget: chi, da un altro dispositivo della rete, chiede i numeri. Il server le
// annota mentre serve /uso.json e /limiti.json; /gadget.json le mostra al PC stesso, perché
// l'utente veda se il gadget arriva fin qui. Solo in memoria: al riavvio si riparte da zero.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/firewall.h"
#include "nucleo/mux.h"
#include "nucleo/ora.h"

namespace nucleo {

inline constexpr std::string_view StradaGadget = "/gadget.json";

// Quanti indirizzi si tengono: oltre, si perde quello letto meno di recente.
inline constexpr std::size_t MassimoLetture = 8;

// Un indirizzo che legge: il client e l'indirizzo del PC a cui è arrivato, senza porta né
// parentesi (un IPv4 mappato in decimale puntato), l'ora dell'ultima lettura e quante sono.
struct Lettura {
  std::string IP;
  std::string Verso;
  std::chrono::system_clock::time_point Ora;
  std::uint64_t Quante = 0;
  bool operator==(const Lettura&) const = default;
};

class RegistroLetture {
 public:
  using Orologio = std::function<std::chrono::system_clock::time_point()>;

  // Senza orologio vale quello di sistema.
  explicit RegistroLetture(Orologio orologio = {});
  RegistroLetture(const RegistroLetture&) = delete;
  RegistroLetture& operator=(const RegistroLetture&) = delete;

  // Annota la richiesta se viene da un altro dispositivo: non da loopback, non dal PC stesso
  // (il client non è l'indirizzo a cui è arrivata), non da una pagina del browser (né
  // Sec-Fetch-Site né Sec-Fetch-Mode). Vero se l'ha annotata. Chi non si annota non alloca.
  // Il loopback nelle forme che scrive il server si scarta qui, in linea: è quasi ogni richiesta.
  bool Annota(const RichiestaLocale& richiesta) {
    const std::string_view remoto = richiesta.indirizzoRemoto;
    // Prima la forma mappata: il server ascolta in IPv6 anche per i client IPv4.
    if (remoto.starts_with("[::ffff:127.") || remoto.starts_with("127.") ||
        remoto.starts_with("[::1]")) {
      return false;
    }
    return annota(richiesta);
  }

  // Le letture, la più recente prima.
  std::vector<Lettura> Elenco() const;
  // L'ora della lettura più recente, al secondo, se ce n'è una.
  std::optional<std::chrono::sys_seconds> Ultima() const;

 private:
  struct Voce {
    Lettura lettura;
    std::uint64_t sequenza = 0;  // più grande, più recente: l'orologio può tornare indietro
  };

  bool annota(const RichiestaLocale& richiesta);

  Orologio orologio_;
  // L'ora della lettura più recente in secondi Unix, 0 prima della prima: /metrics la legge
  // senza lucchetto.
  std::atomic<std::int64_t> ultima_{0};
  mutable std::mutex mu_;
  std::vector<Voce> voci_;
  std::uint64_t sequenza_ = 0;
};

// L'ora di un istante nel fuso del PC (sistema::OraLocaleDi nel programma).
using OraLocale = std::function<OraScomposta(std::chrono::system_clock::time_point)>;

// Il documento di /gadget.json, a capo finale compreso: le letture come le dà Elenco, `ora`
// scritta come `aggiornato`, l'indirizzo che la diagnostica dà al gadget, e del firewall la
// parola e la rete (null se non si sa).
std::string DocumentoGadget(const std::vector<Lettura>& letture, std::string_view indirizzo,
                            const std::optional<StatoFirewall>& firewall,
                            const OraLocale& oraLocale);

}  // namespace nucleo
