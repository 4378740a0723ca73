#include "programma/ciclo.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "nucleo/avvisi.h"
#include "nucleo/endpoint.h"
#include "nucleo/ritmo.h"
#include "programma/del_processo.h"
#include "sistema/file.h"
#include "sistema/ora.h"

namespace programma {

Orologio OrologioDelProcesso() {
  return Orologio{[] { return std::chrono::system_clock::now(); }, sistema::OraLocaleDi};
}

nucleo::Motore MotoreDelCiclo(std::string percorsoCredenziali, nucleo::ClientHTTP& client,
                              std::string url, std::string versione,
                              std::function<bool()> lavorando, Orologio orologio) {
  nucleo::Motore motore;
  motore.Chiave = [percorso = std::move(percorsoCredenziali)] {
    return nucleo::LeggiChiave(percorso, sistema::LeggiFile);
  };
  motore.Versione = [versione = std::move(versione)] { return versione; };
  motore.Chiedi = [&client, url = std::move(url)](const std::string& chiave,
                                                  const std::string& versioneClaude) {
    return nucleo::ChiediUso(client, url, chiave, versioneClaude);
  };
  motore.Lavorando = std::move(lavorando);
  motore.Adesso = [orologio = std::move(orologio)] {
    return nucleo::TestoAdesso(orologio.OraLocale(orologio.Adesso()));
  };
  return motore;
}

namespace {

// L'attesa quando neppure un giro fallito si è potuto pubblicare: quella di un giro normale.
constexpr std::chrono::seconds attesaDopoUnGuasto{60};

// Dopo un risveglio del PC, i giri rimasti senza risposta si riprovano presto: la rete torna
// qualche secondo dopo il PC.
constexpr std::chrono::seconds attesaDopoLaRipresa{10};
constexpr int tentativiDopoLaRipresa = 3;

}  // namespace

Ciclo::Ciclo(nucleo::Motore motore, LimitiDelCiclo limiti, std::string versione, Orologio orologio,
             std::function<StatoIstantaneo()> statoIstantaneo, Fotografia& fotografia,
             Annunci annunci)
    : motore_(std::move(motore)),
      ultimo_(nucleo::UsoIniziale()),
      limiti_(std::move(limiti)),
      versione_(std::move(versione)),
      orologio_(std::move(orologio)),
      statoIstantaneo_(std::move(statoIstantaneo)),
      fotografia_(fotografia),
      annunci_(std::move(annunci)) {}

nucleo::EsitoGiro Ciclo::Giro(const PianoDelGiro& piano) {
  // Nessuna eccezione esce da un giro: un file enorme o un collaboratore rotto fanno un giro
  // fallito, non la fine del programma col server dentro. Quando l'eccezione arriva qui la
  // memoria del tentativo è già stata resa, e il giro fallito si pubblica come gli altri.
  const char* causa = nullptr;
  try {
    return pubblica(motore_.Giro(ultimo_), piano);
  } catch (const std::bad_alloc&) {
    causa = "memoria esaurita durante il giro";
  } catch (const std::exception&) {
    // Il testo dell'eccezione non si riporta: potrebbe portare pezzi di ciò che si leggeva.
    causa = "errore imprevisto durante il giro";
  }
  return pubblica(motore_.Interrotto(ultimo_, nucleo::Errore(causa)), piano);
}

void Ciclo::RipubblicaDiagnostica(std::chrono::nanoseconds attesa) {
  fotografia_.SostituisciDiagnostica(
      nucleo::Condividi(nucleo::DocumentoDiagnostica(diagnosticaFra(attesa))));
}

bool Ciclo::ChiaveAncoraRifiutata() {
  return motore_.ChiaveAncoraRifiutata();
}

// Pubblica l'esito di un giro con la sonda istantanea e l'ora del prossimo; le eccezioni le
// ferma Giro.
nucleo::EsitoGiro Ciclo::pubblica(nucleo::EsitoGiro esito, const PianoDelGiro& piano) {
  if (piano) esito.attesa = piano(esito);
  const nucleo::Diagnostica diagnostica = diagnosticaFra(esito.attesa);
  // Il ciclo tiene per sé l'ultimo record: il giro dopo riparte da qui, senza rileggerlo dalla
  // fotografia.
  ultimo_ = esito.uso;
  const bool riuscito = esito.limiti.has_value();
  if (riuscito) limitiDelGiro(std::move(*esito.limiti));
  fotografia_.Pubblica(nucleo::ComponiDocumenti(esito.uso, diagnostica, limiti_.ultimi));
  if (riuscito) conservaPunto();
  annunciaGiro(esito.uso);
  avvisa(esito.uso, riuscito);
  return esito;
}

// La diagnostica di adesso: la sonda istantanea e l'ora del giro fra `attesa`.
nucleo::Diagnostica Ciclo::diagnosticaFra(std::chrono::nanoseconds attesa) {
  StatoIstantaneo stato = statoIstantaneo_();
  const auto prossimo =
      orologio_.Adesso() + std::chrono::duration_cast<std::chrono::system_clock::duration>(attesa);
  return DiagnosticaDa(std::move(stato), versione_,
                       nucleo::TestoOraMinuti(orologio_.OraLocale(prossimo)));
}

// I limiti di un giro riuscito: l'ora del giro, il suo punto nella storia (che perde quel che ha
// più di otto giorni), il ritmo di ciascuno dalla storia; diventano gli ultimi del ciclo.
void Ciclo::limitiDelGiro(nucleo::Limiti nuovi) {
  const auto adesso = orologio_.Adesso();
  nuovi.Ora = std::chrono::duration_cast<std::chrono::seconds>(adesso.time_since_epoch()).count();
  limiti_.storia.push_back(nucleo::PuntoDi(nuovi));
  nucleo::AccorciaStoria(limiti_.storia, *nuovi.Ora);
  nucleo::AggiungiRitmo(nuovi, limiti_.storia, [this](std::int64_t secondi) {
    // Un istante che satura ai capi dell'orologio: il ritmo non esce mai dall'intervallo.
    return nucleo::TestoAdesso(orologio_.OraLocale(nucleo::IstanteDi(secondi)));
  });
  limiti_.ultimi = std::move(nuovi);
}

// Quel che si è appena pubblicato a chi lo mostra: come per il punto conservato, un suo guasto
// non fa fallire il giro.
void Ciclo::annunciaGiro(const nucleo::Uso& uso) const {
  if (!annunci_.DopoIlGiro) return;
  try {
    annunci_.DopoIlGiro(uso, limiti_.ultimi);
  } catch (const std::exception&) {
    // La prossima volta si riprova col giro dopo.
  }
}

// Gli avvisi del giro appena pubblicato: i limiti di adesso contro i punti dei giri riusciti di
// prima (tutta la storia tranne il punto di questo giro, se è riuscito). Niente si riprova: un
// avviso perso resta perso, e il giro resta quel che è.
void Ciclo::avvisa(const nucleo::Uso& uso, bool riuscito) {
  if (!annunci_.Avvisa) return;
  std::vector<nucleo::Avviso> avvisi;
  try {
    const auto adesso = orologio_.Adesso();
    nucleo::GiroDegliAvvisi giro;
    giro.prima = limiti_.storia;
    if (riuscito && !giro.prima.empty()) giro.prima = giro.prima.first(giro.prima.size() - 1);
    giro.limiti = riuscito ? &limiti_.ultimi : nullptr;
    giro.stato = uso.Stato;
    giro.adesso =
        std::chrono::duration_cast<std::chrono::seconds>(adesso.time_since_epoch()).count();
    giro.oraLocale = [this](std::int64_t secondi) {
      return orologio_.OraLocale(nucleo::IstanteDi(secondi));
    };
    avvisi = nucleo::AvvisiDelGiro(giro, chiaveDetta_);
  } catch (const std::exception&) {
    return;
  }
  for (const nucleo::Avviso& avviso : avvisi) {
    try {
      annunci_.Avvisa(avviso);
    } catch (const std::exception&) {
      // Il prossimo avviso ha la sua occasione.
    }
  }
}

// Il punto del giro a chi lo conserva: un suo guasto non fa fallire il giro, già pubblicato.
void Ciclo::conservaPunto() const {
  if (!limiti_.Conserva || limiti_.storia.empty()) return;
  try {
    limiti_.Conserva(limiti_.storia.back());
  } catch (const std::exception&) {
  }
}

void GiraIlCiclo(const PassiDelCiclo& passi, const std::function<bool()>& ancora) {
  // I tentativi svelti dopo un risveglio: quanti ne restano, finché i giri restano senza
  // risposta.
  int tentativiSvelti = 0;
  const PianoDelGiro piano = [&tentativiSvelti](const nucleo::EsitoGiro& esito) {
    if (esito.senzaRisposta && tentativiSvelti > 0) {
      --tentativiSvelti;
      return std::chrono::nanoseconds(attesaDopoLaRipresa);
    }
    tentativiSvelti = 0;
    return esito.attesa;
  };

  while (ancora()) {
    const nucleo::EsitoGiro esito = passi.Giro(piano);
    const std::chrono::nanoseconds scadenza = passi.Trascorso() + esito.attesa;
    const bool fallito = esito.errore.has_value();
    const bool troppeRichieste = esito.uso.Stato == nucleo::StatoTroppeRichieste;
    for (;;) {
      const std::chrono::nanoseconds rimane = scadenza - passi.Trascorso();
      if (rimane <= std::chrono::nanoseconds::zero()) break;
      const Risveglio perche = passi.Aspetta(rimane);
      if (perche == Risveglio::Scaduta) break;
      if (perche == Risveglio::Credenziali) {
        // Un file nuovo è un giro subito, tranne lo stesso token appena rifiutato.
        if (passi.ChiaveAncoraRifiutata()) continue;
        break;
      }
      // Rete e ripresa non cambiano quello che l'endpoint ha chiesto di aspettare.
      const bool aspettaLEndpoint = troppeRichieste || passi.ChiaveAncoraRifiutata();
      if (perche == Risveglio::Ripresa) {
        if (aspettaLEndpoint) continue;
        tentativiSvelti = tentativiDopoLaRipresa;
        break;
      }
      if (fallito && !aspettaLEndpoint) break;
      passi.Ripubblica(scadenza - passi.Trascorso());
    }
  }
}

std::string RigaDelGiro(const nucleo::EsitoGiro& esito) {
  std::string riga = esito.uso.Stato;
  riga += ", prossimo giro fra ";
  riga += std::to_string(std::chrono::duration_cast<std::chrono::seconds>(esito.attesa).count());
  riga += " s";
  if (esito.errore) riga.append(": ").append(esito.errore->Testo());
  return riga;
}

void CicloDelProcesso(std::unique_ptr<nucleo::ClientHTTP> client, std::string url,
                      std::function<bool()> lavorando,
                      std::function<void(const std::string&)> registra, LimitiDelCiclo limiti,
                      Annunci annunci) {
  // Preparazione, una volta sola e in quest'ordine; il primo giro aspetta la sonda di versione.
  const std::string percorso = PercorsoCredenzialiDelProcesso();
  const std::string versione = VersioneClaudeDelProcesso();
  const Orologio orologio = OrologioDelProcesso();
  Ciclo ciclo(
      MotoreDelCiclo(percorso, *client, std::move(url), versione, std::move(lavorando), orologio),
      std::move(limiti), versione, orologio, StatoIstantaneoDelProcesso, FotografiaDelProcesso(),
      std::move(annunci));
  Veglia veglia(percorso, registra);

  PassiDelCiclo passi;
  passi.Giro = [&](const PianoDelGiro& piano) {
    nucleo::EsitoGiro esito;
    esito.attesa = attesaDopoUnGuasto;
    try {
      esito = ciclo.Giro(piano);
      if (registra) registra(RigaDelGiro(esito));
    } catch (const std::exception&) {
      // Anche la pubblicazione del giro fallito non è riuscita (memoria ancora finita): si
      // riprova più tardi, senza nulla da registrare.
    }
    return esito;
  };
  passi.Aspetta = [&veglia](std::chrono::nanoseconds attesa) {
    try {
      return veglia.Aspetta(attesa);
    } catch (const std::exception&) {
      // La memoria finita proprio mentre si leggevano gli avvisi: si aspetta come una volta.
      std::this_thread::sleep_for(attesa);
      return Risveglio::Scaduta;
    }
  };
  passi.Ripubblica = [&ciclo](std::chrono::nanoseconds attesa) {
    try {
      ciclo.RipubblicaDiagnostica(attesa);
    } catch (const std::exception&) {
      // La diagnostica di prima resta; il prossimo giro la rifà.
    }
  };
  passi.ChiaveAncoraRifiutata = [&ciclo] {
    try {
      return ciclo.ChiaveAncoraRifiutata();
    } catch (const std::exception&) {
      return false;
    }
  };
  passi.Trascorso = sistema::TempoDallAccensioneDelProcesso;
  // Con `ancora` sempre vero GiraIlCiclo non torna.
  for (;;)
    GiraIlCiclo(passi, [] { return true; });
}

}  // namespace programma
