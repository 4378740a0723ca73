// Il banco delle prove in TLS, solo per le prove: quattro finti endpoint in TLS, uno per
// certificato, che danno tutti la stessa risposta. Con libcurl girano dentro la prova; sotto
// Wine sono il finto di Linux, avviato da fuori, perché la build Windows non ha OpenSSL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aiutanti/finto/finto_endpoint.h"
#include "nucleo/client_http.h"

namespace rete::prova {

enum class Certificato { valido, sconosciuto, altroNome, scaduto };

// Il nome dei file del certificato (e del suo finto) che fa certificati.sh.
inline const char* NomeCertificato(Certificato c) {
  switch (c) {
    case Certificato::valido:
      return "valido";
    case Certificato::sconosciuto:
      return "sconosciuto";
    case Certificato::altroNome:
      return "altro_nome";
    case Certificato::scaduto:
      return "scaduto";
  }
  return "";
}

// Quel che il finto ha visto di una richiesta.
struct Vista {
  std::string target;
  bool chiave = false;                 // c'era Authorization
  std::vector<std::string> userAgent;  // ogni User-Agent arrivato, nell'ordine
};

class BancoTLS {
 public:
  virtual ~BancoTLS() = default;
  virtual std::uint16_t Porta(Certificato c) = 0;
  // I nomi con cui il certificato valido deve passare: sempre "localhost", e dove il client lo
  // sa fare anche l'indirizzo scritto (il certificato li porta tutti e due).
  virtual std::vector<std::string> HostValidi() const = 0;
  // La risposta di tutti e quattro da ora in poi. `gzip` vale solo col banco di libcurl.
  virtual void Rispondi(const finto::RispostaFinta& r) = 0;
  virtual std::vector<Vista> Ricevute(Certificato c) = 0;
  // Un client che si fida dell'autorità di prova e di nessun'altra che firmi i certificati
  // del banco.
  virtual std::unique_ptr<nucleo::ClientHTTP> Client() = 0;
};

// Il banco della piattaforma; fallisce la prova se non si può preparare.
std::unique_ptr<BancoTLS> NuovoBancoTLS();

}  // namespace rete::prova
