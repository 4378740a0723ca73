#include "programma/fotografia.h"

#include <mutex>
#include <utility>

namespace pc {

nucleo::Diagnostica DiagnosticaDa(StatoIstantaneo stato, std::string versione,
                                  std::string prossimoTentativo) {
  nucleo::Diagnostica d;
  d.CredenzialiTrovate = stato.CredenzialiTrovate;
  d.IP = std::move(stato.IP);
  d.URLGadget = std::move(stato.URLGadget);
  d.Versione = std::move(versione);
  d.ProssimoTentativo = std::move(prossimoTentativo);
  return d;
}

Fotografia::Fotografia() : usoAttuale(nucleo::UsoIniziale()) {}

nucleo::Uso Fotografia::LeggiUso() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return usoAttuale;
}

nucleo::Diagnostica Fotografia::LeggiDiagnostica() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return diagAttuale;
}

void Fotografia::ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  nucleo::Diagnostica nuova = DiagnosticaDa(stato, {}, {});
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(diagAttuale, nuova);
  }
  // Il record sostituito si distrugge qui, fuori dal mutex.
}

void Fotografia::Pubblica(nucleo::Uso uso, nucleo::Diagnostica diagnostica) {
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

nucleo::Uso leggiUso() {
  return FotografiaDelProcesso().LeggiUso();
}

nucleo::Diagnostica leggiDiagnostica() {
  return FotografiaDelProcesso().LeggiDiagnostica();
}

void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  FotografiaDelProcesso().ImpostaDiagnosticaIniziale(stato);
}

}  // namespace pc
