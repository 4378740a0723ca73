// Il client HTTP della piattaforma: libcurl su Linux, WinHTTP su Windows. Sopra il trasporto di
// un passo di ciascuno, le regole comuni dei rinvii, del token e della scadenza unica sono
// quelle del nucleo (nucleo/client_http.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "nucleo/client_http.h"

namespace rete {

// Un client che chiude ogni Invia, rinvii e lettura del corpo compresi, entro `tempoMassimo`,
// e si fida dell'archivio delle autorità del sistema.
std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTP(std::chrono::milliseconds tempoMassimo);

// Come NuovoClientHTTP, ma si fida soltanto delle autorità nel file PEM `autorita` invece che
// dell'archivio di sistema; la verifica di certificato e nome resta piena. Solo con libcurl:
// lo usano il programma Linux quando la build gli dà un'autorità (ticchetto-e2e, verso il finto
// endpoint) e le prove in TLS. WinHTTP conosce soltanto l'archivio di sistema: sotto Wine
// l'autorità di prova entra fra le radici del prefisso.
std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTPConAutorita(
    std::chrono::milliseconds tempoMassimo, std::string autorita);

}  // namespace rete
