// Il finto in TLS con OpenSSL, attraverso lo stream SSL di Asio.
#include "aiutanti/finto/finto_connessione.h"

#include <boost/asio/ssl.hpp>
#include <memory>
#include <stdexcept>

namespace finto::dentro {

namespace ssl = asio::ssl;

Accoglienza AccoglienzaTLS(asio::io_context&, Servizio& servizio, const TLSFinto& tls) {
  auto contesto = std::make_shared<ssl::context>(ssl::context::tls_server);
  beast::error_code ec;
  contesto->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1,
                        ec);
  if (!ec) contesto->use_certificate_chain_file(tls.certificato, ec);
  if (!ec) contesto->use_private_key_file(tls.chiave, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("certificato TLS del finto: " + ec.message());

  using StreamTLS = ssl::stream<tcp::socket>;
  return [contesto, &servizio](tcp::socket socket) {
    auto sessione =
        std::make_shared<Connessione<StreamTLS>>(StreamTLS(std::move(socket), *contesto), servizio);
    // Il contesto resta vivo finché vive l'handshake; poi lo tiene OpenSSL per conto suo.
    sessione->Flusso().async_handshake(
        ssl::stream_base::server, [sessione, contesto](beast::error_code errore) {
          if (errore) {
            beast::error_code ignora;
            beast::get_lowest_layer(sessione->Flusso()).close(ignora);
            return;
          }
          sessione->Leggi();
        });
  };
}

}  // namespace finto::dentro
