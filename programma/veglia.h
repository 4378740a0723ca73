// L'attesa del ciclo fra un giro e l'altro. Finisce allo scadere del tempo (contando anche il
// tempo in cui il PC dorme), quando il file credenziali compare, cambia o viene sostituito, quando
// un indirizzo di rete va o viene, o quando il PC si risveglia. Nessuna di queste fonti interroga
// a intervalli: ognuna è un avviso del sistema, e da ferma la veglia non sveglia nessuno.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "nucleo/ondata.h"

namespace programma {

// Perché un'attesa è finita; quale motivo vince in un'ondata lo dice nucleo/ondata.h.
using Risveglio = nucleo::Risveglio;

class Veglia {
 public:
  // Guarda la cartella di `percorsoCredenziali` (Claude Code sostituisce il file con una
  // rinomina), o il suo antenato più vicino che esiste finché la cartella non c'è. Una fonte che
  // non si può preparare (i limiti del sistema raggiunti) si dice una volta a `registra`, se c'è,
  // e da lì si fa a meno di lei, senza sostituirla con un'interrogazione.
  Veglia(const std::string& percorsoCredenziali, std::function<void(const std::string&)> registra);
  ~Veglia();
  Veglia(const Veglia&) = delete;
  Veglia& operator=(const Veglia&) = delete;

  // Aspetta al più `attesa`. Un'ondata di avvisi ravvicinati è un solo risveglio.
  Risveglio Aspetta(std::chrono::nanoseconds attesa);

 private:
  struct Interno;
  std::unique_ptr<Interno> interno_;
};

// Il PC si è risvegliato (su Windows lo dice la finestra della barra, con WM_POWERBROADCAST).
// Si chiama da qualunque thread: l'attesa in corso, o la prossima, finisce con Ripresa.
void SegnalaRipresaDelProcesso();

}  // namespace programma
