#include "programma/fotografia.h"

#include <mutex>
#include <utility>

#include "nucleo/limiti.h"
#include "nucleo/storico.h"

namespace programma {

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

Fotografia::Fotografia()
    : documenti_(nucleo::ComponiDocumenti(nucleo::UsoIniziale(), {}, {})),
      storico_(nucleo::Condividi(nucleo::DocumentoStorico({}, {}))) {}

nucleo::Documento Fotografia::LeggiDocumentoUso() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return documenti_.uso;
}

nucleo::Documento Fotografia::LeggiDocumentoDiagnostica() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return documenti_.diagnostica;
}

nucleo::Documento Fotografia::LeggiDocumentoLimiti() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return documenti_.limiti;
}

nucleo::Documento Fotografia::LeggiDocumentoMetriche() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return documenti_.metriche;
}

nucleo::Documento Fotografia::LeggiDocumentoStorico() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return storico_;
}

void Fotografia::ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  SostituisciDiagnostica(
      nucleo::Condividi(nucleo::DocumentoDiagnostica(DiagnosticaDa(stato, {}, {}))));
}

void Fotografia::Pubblica(nucleo::DocumentiDelGiro documenti) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(documenti_, documenti);
  }
  // I documenti sostituiti si lasciano qui, fuori dal mutex; uno che un lettore sta ancora
  // scrivendo sulla sua connessione vive finché quello lo tiene.
}

void Fotografia::SostituisciDiagnostica(nucleo::Documento diagnostica) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(documenti_.diagnostica, diagnostica);
  }
  // Il documento sostituito si lascia qui, fuori dal mutex.
}

void Fotografia::PubblicaStorico(nucleo::Documento documento) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(storico_, documento);
  }
  // Il documento sostituito si lascia qui, fuori dal mutex.
}

Fotografia& FotografiaDelProcesso() {
  static Fotografia fotografia;
  return fotografia;
}

nucleo::Documento DocumentoUsoDelProcesso() {
  return FotografiaDelProcesso().LeggiDocumentoUso();
}

nucleo::Documento DocumentoDiagnosticaDelProcesso() {
  return FotografiaDelProcesso().LeggiDocumentoDiagnostica();
}

nucleo::Documento DocumentoLimitiDelProcesso() {
  return FotografiaDelProcesso().LeggiDocumentoLimiti();
}

nucleo::Documento DocumentoMetricheDelProcesso() {
  return FotografiaDelProcesso().LeggiDocumentoMetriche();
}

nucleo::Documento DocumentoStoricoDelProcesso() {
  return FotografiaDelProcesso().LeggiDocumentoStorico();
}

void ImpostaDiagnosticaInizialeDelProcesso(const StatoIstantaneo& stato) {
  FotografiaDelProcesso().ImpostaDiagnosticaIniziale(stato);
}

}  // namespace programma
