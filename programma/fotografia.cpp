#include "programma/fotografia.h"

#include <mutex>
#include <utility>

#include "nucleo/metriche.h"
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
    : usoAttuale(nucleo::UsoIniziale()),
      docUsoAttuale(nucleo::Condividi(nucleo::DocumentoUso(usoAttuale))),
      docDiagAttuale(nucleo::Condividi(nucleo::DocumentoDiagnostica(diagAttuale))),
      docLimitiAttuale(nucleo::Condividi(nucleo::DocumentoLimiti(limitiAttuali, usoAttuale))),
      docMetricheAttuale(nucleo::Condividi(nucleo::DocumentoMetriche(limitiAttuali, usoAttuale))),
      docStoricoAttuale(nucleo::Condividi(nucleo::DocumentoStorico({}, {}))) {}

nucleo::Documento Fotografia::LeggiDocumentoUso() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return docUsoAttuale;
}

nucleo::Documento Fotografia::LeggiDocumentoDiagnostica() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return docDiagAttuale;
}

nucleo::Documento Fotografia::LeggiDocumentoLimiti() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return docLimitiAttuale;
}

nucleo::Documento Fotografia::LeggiDocumentoMetriche() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return docMetricheAttuale;
}

nucleo::Documento Fotografia::LeggiDocumentoStorico() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return docStoricoAttuale;
}

void Fotografia::PubblicaStorico(nucleo::Documento documento) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(docStoricoAttuale, documento);
  }
  // Il documento sostituito si lascia qui, fuori dal mutex.
}

void Fotografia::ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  SostituisciDiagnostica(DiagnosticaDa(stato, {}, {}));
}

void Fotografia::SostituisciDiagnostica(nucleo::Diagnostica diagnostica) {
  nucleo::Documento documento = nucleo::Condividi(nucleo::DocumentoDiagnostica(diagnostica));
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(diagAttuale, diagnostica);
    std::swap(docDiagAttuale, documento);
  }
  // Il record e il documento sostituiti si lasciano qui, fuori dal mutex.
}

void Fotografia::Pubblica(nucleo::Uso uso, nucleo::Diagnostica diagnostica, nucleo::Limiti limiti) {
  // I documenti si scrivono prima di prendere il mutex: dentro c'è solo lo scambio.
  nucleo::Documento documentoUso = nucleo::Condividi(nucleo::DocumentoUso(uso));
  nucleo::Documento documentoDiag = nucleo::Condividi(nucleo::DocumentoDiagnostica(diagnostica));
  nucleo::Documento documentoLimiti = nucleo::Condividi(nucleo::DocumentoLimiti(limiti, uso));
  nucleo::Documento documentoMetriche = nucleo::Condividi(nucleo::DocumentoMetriche(limiti, uso));
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(usoAttuale, uso);
    std::swap(diagAttuale, diagnostica);
    std::swap(limitiAttuali, limiti);
    std::swap(docUsoAttuale, documentoUso);
    std::swap(docDiagAttuale, documentoDiag);
    std::swap(docLimitiAttuale, documentoLimiti);
    std::swap(docMetricheAttuale, documentoMetriche);
  }
  // I record e i documenti sostituiti si lasciano qui, fuori dal mutex; un documento che un
  // lettore sta ancora scrivendo sulla sua connessione vive finché quello lo tiene.
}

Fotografia& fotografiaDelProcesso() {
  static Fotografia fotografia;
  return fotografia;
}

nucleo::Documento documentoUso() {
  return fotografiaDelProcesso().LeggiDocumentoUso();
}

nucleo::Documento documentoDiagnostica() {
  return fotografiaDelProcesso().LeggiDocumentoDiagnostica();
}

nucleo::Documento documentoLimiti() {
  return fotografiaDelProcesso().LeggiDocumentoLimiti();
}

nucleo::Documento documentoMetriche() {
  return fotografiaDelProcesso().LeggiDocumentoMetriche();
}

nucleo::Documento documentoStorico() {
  return fotografiaDelProcesso().LeggiDocumentoStorico();
}

void impostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  fotografiaDelProcesso().ImpostaDiagnosticaIniziale(stato);
}

}  // namespace programma
