// La veglia su Linux: un solo poll su cinque descrittori, nessuno dei quali scade a intervalli.
// - un timerfd su CLOCK_BOOTTIME per l'attesa: conta il sonno, e un'attesa scaduta mentre il PC
//   dormiva finisce alla ripresa;
// - inotify sulla cartella del file credenziali (o sull'antenato più vicino che esiste, finché
//   la cartella manca), seguita mentre nasce, sparisce e rinasce;
// - un socket netlink sui gruppi degli indirizzi IPv4 e IPv6;
// - un timerfd su CLOCK_REALTIME armato lontanissimo con TFD_TIMER_CANCEL_ON_SET: il kernel lo
//   annulla quando l'ora del sistema si sposta, e anche alla ripresa dal sonno (l'ora torna
//   avanti rispetto a CLOCK_MONOTONIC, che dormendo si ferma). Una ripresa si distingue da un
//   cambio d'ora perché cresce la differenza fra CLOCK_BOOTTIME e CLOCK_MONOTONIC;
// - un eventfd del processo per SegnalaRipresaDelProcesso.
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "nucleo/ondata.h"
#include "programma/veglia.h"
#include "sistema/errore_sistema.h"

namespace programma {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Una ripresa sposta la differenza fra BOOTTIME e MONOTONIC almeno di tanto; un cambio d'ora
// non la sposta affatto.
constexpr milliseconds sonnoMinimo{100};

nanoseconds leggiOrologio(clockid_t orologio) {
  timespec t{};
  clock_gettime(orologio, &t);
  return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
}

// Il tempo dormito dall'accensione.
nanoseconds tempoDormito() {
  return leggiOrologio(CLOCK_BOOTTIME) - leggiOrologio(CLOCK_MONOTONIC);
}

timespec comeTimespec(nanoseconds n) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(n);
  return timespec{static_cast<time_t>(s.count()), static_cast<long>((n - s).count())};
}

void chiudi(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Svuota un descrittore non bloccante.
void svuota(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

int eventoRipresa() {
  // Creato una volta per il processo; la ripresa può essere segnalata prima di ogni veglia.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

bool esisteCartella(const std::string& percorso) {
  struct stat st {};
  return stat(percorso.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string genitore(const std::string& percorso) {
  const auto barra = percorso.find_last_of('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return percorso.substr(0, barra);
}

}  // namespace

void SegnalaRipresaDelProcesso() {
  const int fd = eventoRipresa();
  if (fd < 0) return;
  const std::uint64_t uno = 1;
  // Se il contatore è pieno la ripresa è già segnalata.
  [[maybe_unused]] const ssize_t scritti = write(fd, &uno, sizeof uno);
}

struct Veglia::Interno {
  std::function<void(const std::string&)> registra;
  std::string cartella;  // quella del file credenziali
  std::string nome;      // il nome del file credenziali

  int tempo = -1;                 // timerfd CLOCK_BOOTTIME
  int ora = -1;                   // timerfd CLOCK_REALTIME, annullato da cambi d'ora e riprese
  int avvisi = -1;                // inotify
  int rete = -1;                  // netlink
  int osservata = -1;             // il watch attuale
  std::string percorsoOsservato;  // la cartella che guarda: `cartella` o un suo antenato
  std::string prossimo;           // dentro `percorsoOsservato`, il nome che porta a `cartella`
  nanoseconds dormito{0};

  ~Interno() {
    chiudi(tempo);
    chiudi(ora);
    chiudi(avvisi);
    chiudi(rete);
  }

  void dici(const std::string& riga) const {
    if (registra) registra(riga);
  }

  // Una fonte che non si prepara: una riga, e da lì se ne fa a meno.
  void rinuncia(const char* fonte, int errore) const {
    dici(std::string("veglia: ") + fonte + " non disponibile (" +
         sistema::ErroreDiSistema(static_cast<unsigned long>(errore)).Testo() +
         "); ne faccio a meno");
  }

  void preparaTempo() {
    tempo = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (tempo < 0) rinuncia("l'attesa che conta il sonno", errno);
  }

  void armaOra() {
    // Il più lontano possibile nel futuro: non scade mai, si annulla soltanto.
    itimerspec lontano{};
    lontano.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    if (timerfd_settime(ora, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &lontano, nullptr) < 0) {
      rinuncia("l'avviso della ripresa dal sonno", errno);
      chiudi(ora);
    }
  }

  void preparaOra() {
    ora = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (ora < 0) {
      rinuncia("l'avviso della ripresa dal sonno", errno);
      return;
    }
    dormito = tempoDormito();
    armaOra();
  }

  void preparaRete() {
    rete = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (rete < 0) {
      rinuncia("l'avviso dei cambi di rete", errno);
      return;
    }
    sockaddr_nl indirizzo{};
    indirizzo.nl_family = AF_NETLINK;
    indirizzo.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(rete, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo) < 0) {
      rinuncia("l'avviso dei cambi di rete", errno);
      chiudi(rete);
    }
  }

  void preparaAvvisi() {
    avvisi = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (avvisi < 0) {
      rinuncia("la sorveglianza della cartella delle credenziali", errno);
      return;
    }
    osserva();
  }

  // Mette il watch sulla cartella delle credenziali o sul suo antenato più vicino che esiste.
  void osserva() {
    if (osservata >= 0) inotify_rm_watch(avvisi, osservata);
    osservata = -1;
    std::string percorso = cartella;
    std::string figlio;
    while (!esisteCartella(percorso) && percorso != "/" && percorso != ".") {
      const std::string su = genitore(percorso);
      figlio = percorso.substr(su == "/" ? 1 : su.size() + 1);
      percorso = su;
    }
    const bool sullaCartella = figlio.empty();
    const std::uint32_t maschera =
        (sullaCartella ? IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM
                       : IN_CREATE | IN_MOVED_TO) |
        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    osservata = inotify_add_watch(avvisi, percorso.c_str(), maschera);
    if (osservata < 0) {
      rinuncia("la sorveglianza della cartella delle credenziali", errno);
      chiudi(avvisi);
      return;
    }
    percorsoOsservato = std::move(percorso);
    prossimo = std::move(figlio);
  }

  // Legge gli avvisi di inotify: vero se uno riguarda il file credenziali.
  bool leggiAvvisi() {
    alignas(inotify_event) char buf[8192];
    bool credenziali = false;
    bool daRifare = false;
    for (;;) {
      const ssize_t n = read(avvisi, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->wd != osservata) continue;
        const std::string nomeEvento = e->len > 0 ? std::string(e->name) : std::string();
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // La cartella guardata è sparita o si è spostata: si ricomincia dall'antenato.
          daRifare = true;
          if (prossimo.empty()) credenziali = true;
        } else if (prossimo.empty()) {
          if (nomeEvento == nome) credenziali = true;
        } else if (nomeEvento == prossimo) {
          daRifare = true;
        }
      }
    }
    if (daRifare && avvisi >= 0) {
      const bool primaSullaCartella = prossimo.empty();
      osserva();
      // La cartella nata col file già dentro (una mkdir -p seguita in fretta dalla scrittura,
      // o una cartella intera spostata al suo posto).
      if (!primaSullaCartella && avvisi >= 0 && prossimo.empty()) {
        struct stat st {};
        if (stat((cartella + "/" + nome).c_str(), &st) == 0) credenziali = true;
      }
    }
    return credenziali;
  }

  // Vero se l'annullamento del timer dell'ora viene da una ripresa e non da un cambio d'ora.
  bool leggiOra() {
    std::uint64_t scadenze = 0;
    const ssize_t n = read(ora, &scadenze, sizeof scadenze);
    if (n >= 0 || errno != ECANCELED) return false;
    armaOra();
    const nanoseconds adesso = tempoDormito();
    const bool ripresa = adesso - dormito >= sonnoMinimo;
    dormito = adesso;
    return ripresa;
  }
};

Veglia::Veglia(const std::string& percorsoCredenziali,
               std::function<void(const std::string&)> registra)
    : interno_(std::make_unique<Interno>()) {
  Interno& i = *interno_;
  i.registra = std::move(registra);
  i.cartella = genitore(percorsoCredenziali);
  const auto barra = percorsoCredenziali.find_last_of('/');
  i.nome = barra == std::string::npos ? percorsoCredenziali : percorsoCredenziali.substr(barra + 1);
  if (eventoRipresa() < 0) i.rinuncia("l'avviso della ripresa", errno);
  i.preparaTempo();
  i.preparaOra();
  i.preparaRete();
  i.preparaAvvisi();
}

Veglia::~Veglia() = default;

Risveglio Veglia::Aspetta(nanoseconds attesa) {
  Interno& in = *interno_;
  if (attesa <= nanoseconds::zero()) return Risveglio::Scaduta;
  const nanoseconds inizio = leggiOrologio(CLOCK_BOOTTIME);
  const nanoseconds fine = inizio + attesa;
  if (in.tempo >= 0) {
    itimerspec scadenza{};
    scadenza.it_value = comeTimespec(attesa);
    timerfd_settime(in.tempo, 0, &scadenza, nullptr);
  }

  // Gli avvisi ravvicinati fanno un risveglio solo.
  nucleo::Ondata ondata;
  auto vedi = [&](Risveglio r) { ondata.Avviso(r, std::chrono::steady_clock::now()); };

  for (;;) {
    pollfd fds[5];
    nfds_t quanti = 0;
    auto aggiungi = [&](int fd) {
      if (fd >= 0) fds[quanti++] = pollfd{fd, POLLIN, 0};
    };
    aggiungi(in.tempo);
    aggiungi(in.ora);
    aggiungi(in.avvisi);
    aggiungi(in.rete);
    aggiungi(eventoRipresa());

    int attesaPoll = -1;
    if (const auto basta = ondata.Fine()) {
      const auto adesso = std::chrono::steady_clock::now();
      if (adesso >= *basta) return ondata.Motivo();
      attesaPoll = static_cast<int>(std::chrono::ceil<milliseconds>(*basta - adesso).count());
    } else if (in.tempo < 0) {
      // Senza il timer che conta il sonno resta il timeout di poll.
      const nanoseconds rimane = fine - leggiOrologio(CLOCK_BOOTTIME);
      if (rimane <= nanoseconds::zero()) return Risveglio::Scaduta;
      attesaPoll = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<milliseconds>(rimane).count(), 24 * 3600 * 1000));
    }

    const int pronti = poll(fds, quanti, attesaPoll);
    if (pronti < 0) {
      if (errno == EINTR) continue;
      return Risveglio::Scaduta;
    }
    bool scaduta = false;
    for (nfds_t k = 0; k < quanti; ++k) {
      if (fds[k].revents == 0) continue;
      const int fd = fds[k].fd;
      if (fd == in.tempo) {
        std::uint64_t scadenze = 0;
        if (read(in.tempo, &scadenze, sizeof scadenze) > 0) scaduta = true;
      } else if (fd == in.ora) {
        if (in.leggiOra()) vedi(Risveglio::Ripresa);
      } else if (fd == in.avvisi) {
        if (in.leggiAvvisi()) vedi(Risveglio::Credenziali);
      } else if (fd == in.rete) {
        svuota(in.rete);
        vedi(Risveglio::Rete);
      } else if (fd == eventoRipresa()) {
        svuota(fd);
        vedi(Risveglio::Ripresa);
      }
    }
    if (scaduta) {
      // A tempo scaduto un'ondata già vista vale più della scadenza: il ciclo la tratta e poi
      // trova comunque l'attesa finita.
      if (in.tempo >= 0) {
        itimerspec zero{};
        timerfd_settime(in.tempo, 0, &zero, nullptr);
      }
      return ondata.Motivo();
    }
  }
}

}  // namespace programma
