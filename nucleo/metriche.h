// Le metriche per Prometheus, nel formato di testo 0.0.4: il percento di ogni limite, il suo
// azzeramento in secondi Unix dove si sa, l'ora dell'ultimo giro riuscito e la parola di stato.
#pragma once

#include <chrono>
#include <string>

#include "nucleo/documenti.h"
#include "nucleo/limiti.h"

namespace nucleo {

// Il testo delle metriche, a capo finale compreso. Una famiglia senza campioni non si scrive.
std::string DocumentoMetriche(const Limiti& limiti, const Uso& uso);

// La famiglia dell'ultima lettura del gadget, da accodare al testo delle metriche: l'ora in
// secondi Unix, senza l'indirizzo di chi ha letto.
std::string MetricaUltimaLettura(std::chrono::sys_seconds ora);

}  // namespace nucleo
