// Solo per le prove, e solo con libcurl: il programma usa sempre NuovoClientHTTP.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "nucleo/client_http.h"

namespace rete {

// Come NuovoClientHTTP, ma si fida soltanto delle autorità nel file PEM `autorita` invece che
// dell'archivio di sistema. La verifica di certificato e nome resta piena.
std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTPConAutorita(
    std::chrono::milliseconds tempoMassimo, std::string autorita);

}  // namespace rete
