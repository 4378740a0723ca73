// Nella build Windows non c'è OpenSSL: il finto in TLS gira solo da Linux, anche per le prove
// sotto Wine.
#include <stdexcept>

#include "aiutanti/finto/finto_connessione.h"

namespace finto::dentro {

Accoglienza AccoglienzaTLS(asio::io_context&, Servizio&, const TLSFinto&) {
  throw std::runtime_error("il finto in TLS c'è solo nella build Linux");
}

}  // namespace finto::dentro
