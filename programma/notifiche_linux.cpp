#include "programma/notifiche_linux.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "sistema/errore_sistema.h"

namespace programma {

namespace {

// Un servizio che non risponde non tiene fermo il ciclo: dopo tanto la notifica è persa.
constexpr std::chrono::seconds attesaMassima{5};

struct chiudiBus {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct liberaMessaggio {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct liberaAggancio {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};

struct esitoChiamata {
  bool arrivato = false;
  std::string errore;  // il nome dell'errore D-Bus; vuoto se la notifica è arrivata
};

int allaRisposta(sd_bus_message* risposta, void* dati, sd_bus_error* /*errore*/) {
  auto* esito = static_cast<esitoChiamata*>(dati);
  esito->arrivato = true;
  if (const sd_bus_error* e = sd_bus_message_get_error(risposta)) {
    esito->errore = e->name != nullptr ? e->name : "errore senza nome";
  }
  return 0;
}

std::string testoErrno(int r) {
  return sistema::ErroreDiSistema(static_cast<unsigned long>(-r)).Testo();
}

std::string variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  return valore != nullptr ? std::string(valore) : std::string();
}

// Il perché di una notifica non consegnata al bus di `indirizzo`; vuoto se è arrivata.
std::string consegna(const std::string& indirizzo, const nucleo::Avviso& avviso) {
  if (indirizzo.empty()) {
    return "notifiche: nessun bus di sessione (mancano DBUS_SESSION_BUS_ADDRESS e "
           "XDG_RUNTIME_DIR)";
  }
  sd_bus* grezzo = nullptr;
  int r = sd_bus_new(&grezzo);
  if (r < 0) return "notifiche: sd-bus: " + testoErrno(r);
  const std::unique_ptr<sd_bus, chiudiBus> bus(grezzo);
  r = sd_bus_set_address(bus.get(), indirizzo.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) return "notifiche: nessun bus di sessione a " + indirizzo + " (" + testoErrno(r) + ")";

  sd_bus_message* messaggio = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &messaggio, "org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "Notify");
  if (r < 0) return "notifiche: sd-bus: " + testoErrno(r);
  const std::unique_ptr<sd_bus_message, liberaMessaggio> chiamata(messaggio);
  const int urgenza = avviso.grave ? 2 : 1;
  r = sd_bus_message_append(chiamata.get(), "susssasa{sv}i", "Ticchetto", std::uint32_t{0}, "",
                            avviso.titolo.c_str(), avviso.corpo.c_str(), 0U, 1U, "urgency", "y",
                            urgenza, std::int32_t{-1});
  if (r < 0) return "notifiche: la notifica non si compone (" + testoErrno(r) + ")";

  const auto scadenza = std::chrono::steady_clock::now() + attesaMassima;
  const auto microsecondi = [](std::chrono::steady_clock::duration d) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  esitoChiamata esito;
  sd_bus_slot* aggancio = nullptr;
  r = sd_bus_call_async(bus.get(), &aggancio, chiamata.get(), allaRisposta, &esito,
                        microsecondi(attesaMassima));
  if (r < 0) return "notifiche: nessun bus di sessione a " + indirizzo + " (" + testoErrno(r) + ")";
  const std::unique_ptr<sd_bus_slot, liberaAggancio> agganciata(aggancio);
  // Il giro di sd-bus a mano: autenticazione, Hello e risposta stanno tutti nella stessa
  // scadenza, che sd_bus_call non dà.
  while (!esito.arrivato) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) {
      return "notifiche: il bus di sessione a " + indirizzo + " si è chiuso (" + testoErrno(r) +
             ")";
    }
    if (r > 0) continue;
    const auto adesso = std::chrono::steady_clock::now();
    if (adesso >= scadenza) return "notifiche: nessuna risposta dal servizio delle notifiche";
    r = sd_bus_wait(bus.get(), microsecondi(scadenza - adesso));
    if (r < 0 && r != -EINTR) {
      return "notifiche: il bus di sessione a " + indirizzo + " si è chiuso (" + testoErrno(r) +
             ")";
    }
  }
  if (esito.errore.empty()) return {};
  if (esito.errore == "org.freedesktop.DBus.Error.ServiceUnknown") {
    return "notifiche: nessun servizio delle notifiche sul bus di sessione (" + esito.errore + ")";
  }
  return "notifiche: il servizio delle notifiche ha risposto " + esito.errore;
}

// I byte che un valore d'indirizzo D-Bus porta così come sono; gli altri diventano %XX.
bool senzaFuga(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
}

}  // namespace

std::string IndirizzoBusDiSessione(std::string_view dbusSessionBusAddress,
                                   std::string_view xdgRuntimeDir) {
  if (!dbusSessionBusAddress.empty()) return std::string(dbusSessionBusAddress);
  if (xdgRuntimeDir.empty()) return {};
  static constexpr char cifre[] = "0123456789abcdef";
  std::string indirizzo = "unix:path=";
  for (const char c : std::string(xdgRuntimeDir) + "/bus") {
    if (senzaFuga(c)) {
      indirizzo += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      indirizzo += '%';
      indirizzo += cifre[byte >> 4];
      indirizzo += cifre[byte & 0xF];
    }
  }
  return indirizzo;
}

NotificheLinux::NotificheLinux(std::function<std::string()> indirizzo,
                               std::function<void(const std::string&)> registro)
    : indirizzo_(std::move(indirizzo)), registro_(std::move(registro)) {}

void NotificheLinux::Avvisa(const nucleo::Avviso& avviso) {
  std::string guasto;
  try {
    guasto = consegna(indirizzo_(), avviso);
  } catch (const std::exception&) {
    guasto = "notifiche: errore imprevisto";
  }
  if (!guasto.empty() && guasto != ultimoGuasto_ && registro_) {
    try {
      registro_(guasto);
    } catch (const std::exception&) {
    }
  }
  ultimoGuasto_ = std::move(guasto);
}

std::function<void(const nucleo::Avviso&)> NotificheDelProcesso(
    std::function<void(const std::string&)> registro) {
  auto notifiche = std::make_shared<NotificheLinux>(
      [] {
        return IndirizzoBusDiSessione(variabile("DBUS_SESSION_BUS_ADDRESS"),
                                      variabile("XDG_RUNTIME_DIR"));
      },
      std::move(registro));
  return [notifiche](const nucleo::Avviso& avviso) { notifiche->Avvisa(avviso); };
}

}  // namespace programma
