// I due record che il programma pubblica, l'uso e la diagnostica, e il loro testo JSON esatto:
// byte per byte, senza spazi fuori dalle stringhe, con un solo a capo finale; e i documenti di
// un giro composti insieme.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nucleo {

// Le cinque parole di stato; "avvio" sta solo nel record iniziale.
inline constexpr std::string_view StatoAvvio = "avvio";
inline constexpr std::string_view StatoOk = "ok";
inline constexpr std::string_view StatoChiaveScaduta = "chiave_scaduta";
inline constexpr std::string_view StatoTroppeRichieste = "troppe_richieste";
inline constexpr std::string_view StatoErrore = "errore";

// Una finestra d'uso: il percento intero (non limitato a 0..100) e il testo d'azzeramento
// così come l'endpoint l'ha mandato.
struct Sessione {
  std::optional<std::int64_t> Percento;
  std::optional<std::string> SiAzzera;
  bool operator==(const Sessione&) const = default;
};

// Il record d'uso. I cinque valori facoltativi ci sono tutti o mancano tutti: appartengono
// sempre all'ultimo giro riuscito, qualunque cosa dica `Stato`.
struct Uso {
  Sessione Sessione5h;
  Sessione Settimana;
  bool Lavorando = false;
  std::optional<std::string> Aggiornato;
  std::string Stato{StatoAvvio};
  bool operator==(const Uso&) const = default;
};

// Il record di diagnostica; un valore che manca è il testo vuoto, mai null.
struct Diagnostica {
  bool CredenzialiTrovate = false;
  std::string IP;
  std::string URLGadget;
  std::string Versione;
  std::string ProssimoTentativo;
  bool operator==(const Diagnostica&) const = default;
};

// Il record che vale dall'avvio finché il primo giro non è stato salvato.
Uso UsoIniziale();

// Il documento d'uso e quello di diagnostica, a capo finale compreso.
std::string DocumentoUso(const Uso& uso);
std::string DocumentoDiagnostica(const Diagnostica& diagnostica);

// Un testo già scritto e mai più cambiato, che più letture condividono senza copiarlo: chi lo
// tiene lo tiene vivo anche dopo che la fotografia ne ha pubblicato uno nuovo.
using Documento = std::shared_ptr<const std::string>;

// Il testo diventa un documento condiviso.
Documento Condividi(std::string testo);

struct Limiti;  // nucleo/limiti.h, che include questo file

// I documenti che un giro pubblica: uso, diagnostica, limiti e metriche.
struct DocumentiDelGiro {
  Documento uso;
  Documento diagnostica;
  Documento limiti;
  Documento metriche;
};

// I documenti di un giro, tutti insieme; limiti e metriche prendono `aggiornato` e `stato`
// dall'uso. Solo quello di diagnostica dipende da `diagnostica`: chi cambia la sola diagnostica
// ricompone soltanto quello (Condividi(DocumentoDiagnostica(…))).
DocumentiDelGiro ComponiDocumenti(const Uso& uso, const Diagnostica& diagnostica,
                                  const Limiti& limiti);

// Accoda a `uscita` `testo` come stringa JSON, virgolette comprese. Sicura dentro HTML:
// < > & diventano \u003c \u003e \u0026, U+2028 e U+2029 sono sempre in escape, e ogni byte che
// non appartiene a una sequenza UTF-8 valida diventa \ufffd.
void ScriviStringaJSON(std::string& uscita, std::string_view testo);

}  // namespace nucleo
