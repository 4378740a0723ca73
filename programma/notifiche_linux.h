// Le notifiche del desktop su Linux: org.freedesktop.Notifications.Notify sul bus di sessione
// dell'utente, con sd-bus e senza processi figli. Il bus si apre per ogni notifica (sono rare):
// uno sparito e tornato non lascia nulla di rotto. Senza bus o senza servizio la notifica si
// perde, con una riga nel registro soltanto quando il perché cambia.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "nucleo/avviso.h"

namespace programma {

// Il bus di sessione: quello che `dbusSessionBusAddress` nomina, se c'è; se no il socket "bus"
// in `xdgRuntimeDir` (dove lo trova un servizio dell'utente), nella forma d'indirizzo di D-Bus;
// vuoto se mancano entrambi.
std::string IndirizzoBusDiSessione(std::string_view dbusSessionBusAddress,
                                   std::string_view xdgRuntimeDir);

class NotificheLinux {
 public:
  // `indirizzo` dà il bus di ogni notifica; `registro` riceve le righe dei guasti.
  NotificheLinux(std::function<std::string()> indirizzo,
                 std::function<void(const std::string&)> registro);

  // Notify con app "Ticchetto", replaces_id 0, nessuna icona né azione, urgenza 2 (critica) per
  // un avviso grave e 1 (normale) per gli altri, scadenza decisa dal servizio; al più 5 s di
  // attesa. Non lancia: un guasto va al registro, una volta finché resta lo stesso.
  void Avvisa(const nucleo::Avviso& avviso);

 private:
  std::function<std::string()> indirizzo_;
  std::function<void(const std::string&)> registro_;
  std::string ultimoGuasto_;
};

// Le notifiche del processo: il bus dalle variabili d'ambiente, i guasti a `registro`.
std::function<void(const nucleo::Avviso&)> NotificheDelProcesso(
    std::function<void(const std::string&)> registro);

}  // namespace programma
