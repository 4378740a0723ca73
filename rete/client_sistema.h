// Il client HTTP della piattaforma: libcurl su Linux, WinHTTP su Windows. Sopra un trasporto di
// un passo solo mette le regole comuni dei rinvii, del token e della scadenza unica.
#pragma once

#include <chrono>
#include <memory>

#include "nucleo/client_http.h"

namespace rete {

// Un client che chiude ogni Invia, rinvii e lettura del corpo compresi, entro `tempoMassimo`.
std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTP(std::chrono::milliseconds tempoMassimo);

}  // namespace rete
