#include "fotografia.h"

#include <mutex>
#include <utility>

namespace pc {

lettore::Diagnostica DiagnosticaDa(StatoIstantaneo stato, std::string versione,
                                   std::string prossimoTentativo) {
  lettore::Diagnostica d;
  d.CredenzialiTrovate = stato.credenzialiTrovate;
  d.IP = std::move(stato.ip);
  d.URLGadget = std::move(stato.urlGadget);
  d.Versione = std::move(versione);
  d.ProssimoTentativo = std::move(prossimoTentativo);
  return d;
}

Fotografia::Fotografia() : usoAttuale(lettore::UsoIniziale()) {}

lettore::Uso Fotografia::LeggiUso() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return usoAttuale;
}

lettore::Diagnostica Fotografia::LeggiDiagnostica() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return diagAttuale;
}

void Fotografia::ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  lettore::Diagnostica nuova = DiagnosticaDa(stato, {}, {});
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(diagAttuale, nuova);
  }
  // Il record sostituito si distrugge qui, fuori dal mutex.
}

void Fotografia::Pubblica(lettore::Uso uso, lettore::Diagnostica diagnostica) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(usoAttuale, uso);
    std::swap(diagAttuale, diagnostica);
  }
  // I record sostituiti si distruggono qui, fuori dal mutex.
}

Fotografia& FotografiaDelProcesso() {
  static Fotografia fotografia;
  return fotografia;
}

lettore::Uso leggiUso() {
  return FotografiaDelProcesso().LeggiUso();
}

lettore::Diagnostica leggiDiagnostica() {
  return FotografiaDelProcesso().LeggiDiagnostica();
}

void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  FotografiaDelProcesso().ImpostaDiagnosticaIniziale(stato);
}

}  // namespace pc
