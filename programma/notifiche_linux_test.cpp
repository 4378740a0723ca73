#include "programma/notifiche_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace programma {
namespace {

TEST(IndirizzoBusDiSessione, LaVariabileOIlSocketDellUtente) {
  EXPECT_EQ(IndirizzoBusDiSessione("unix:path=/tmp/altro", "/run/user/1000"),
            "unix:path=/tmp/altro");
  EXPECT_EQ(IndirizzoBusDiSessione("", "/run/user/1000"), "unix:path=/run/user/1000/bus");
  // Un valore d'indirizzo D-Bus porta con %XX ogni byte fuori dall'insieme sicuro.
  EXPECT_EQ(IndirizzoBusDiSessione("", "/home/io/run time;=,"),
            "unix:path=/home/io/run%20time%3b%3d%2c/bus");
  EXPECT_EQ(IndirizzoBusDiSessione("", ""), "");
}

// Un dbus-daemon tutto suo, senza il servizio delle notifiche né servizi da attivare (quelli
// della macchina non c'entrano).
class BusPrivato {
 public:
  explicit BusPrivato(const std::filesystem::path& socket) {
    indirizzo = "unix:path=" + socket.string();
    const std::filesystem::path configurazione = socket.string() + ".conf";
    std::ofstream(configurazione)
        << "<busconfig><type>session</type><listen>" << indirizzo
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
           "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow "
           "own=\"*\"/></policy></busconfig>\n";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string opzione = "--config-file=" + configurazione.string();
      execlp("dbus-daemon", "dbus-daemon", "--nofork", opzione.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~BusPrivato() { Ferma(); }
  void Ferma() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string indirizzo;

 private:
  pid_t pid_ = -1;
};

// Ogni guasto si dice una volta finché resta lo stesso: nessun bus, poi un bus senza il
// servizio, poi di nuovo nessun bus quando il demone se ne va. Il giro non si ferma mai.
TEST(NotificheLinux, UnaRigaPerOgniGuastoNuovo) {
  if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "manca dbus-daemon";
  std::random_device caso;
  const std::filesystem::path cartella =
      std::filesystem::temp_directory_path() / ("ticchetto-notifiche-" + std::to_string(caso()));
  std::filesystem::create_directories(cartella);
  const std::filesystem::path socket = cartella / "bus";

  std::string indirizzo = "unix:path=" + socket.string();
  std::vector<std::string> righe;
  NotificheLinux notifiche([&] { return indirizzo; },
                           [&](const std::string& riga) { righe.push_back(riga); });
  const nucleo::Avviso avviso{"Sessione (5 ore): all'80%", "Si azzera oggi alle 18:00.", false};

  notifiche.Avvisa(avviso);
  notifiche.Avvisa(avviso);
  ASSERT_EQ(righe.size(), 1U);
  EXPECT_EQ(righe[0].rfind("notifiche: nessun bus di sessione a " + indirizzo + " (", 0), 0U)
      << righe[0];

  {
    BusPrivato bus(socket);
    ASSERT_TRUE(std::filesystem::exists(socket));
    notifiche.Avvisa(avviso);
    notifiche.Avvisa(avviso);
    ASSERT_EQ(righe.size(), 2U);
    EXPECT_EQ(righe[1],
              "notifiche: nessun servizio delle notifiche sul bus di sessione "
              "(org.freedesktop.DBus.Error.ServiceUnknown)");
  }
  std::filesystem::remove(socket);
  notifiche.Avvisa(avviso);
  ASSERT_EQ(righe.size(), 3U);
  EXPECT_EQ(righe[2], righe[0]);

  indirizzo.clear();
  notifiche.Avvisa(avviso);
  ASSERT_EQ(righe.size(), 4U);
  EXPECT_EQ(righe[3],
            "notifiche: nessun bus di sessione (mancano DBUS_SESSION_BUS_ADDRESS e "
            "XDG_RUNTIME_DIR)");
  std::filesystem::remove_all(cartella);
}

}  // namespace
}  // namespace programma
