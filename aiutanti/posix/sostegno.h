// Piccoli aiuti per le prove fuori da Windows: una cartella temporanea tutta propria, una
// variabile d'ambiente o la cartella corrente cambiate per la durata di una prova, file scritti
// con i loro permessi, processi avviati senza aspettarli e l'elenco dei membri vivi di un
// gruppo di processi.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace prova {

class CartellaTemporanea {
 public:
  explicit CartellaTemporanea(const std::string& prefisso) {
    std::string modello =
        (std::filesystem::temp_directory_path() / (prefisso + "-XXXXXX")).string();
    if (mkdtemp(modello.data()) != nullptr) percorso_ = modello;
  }
  ~CartellaTemporanea() {
    std::error_code errore;
    if (!percorso_.empty()) std::filesystem::remove_all(percorso_, errore);
  }
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

  const std::filesystem::path& Percorso() const { return percorso_; }
  std::filesystem::path operator/(const std::string& nome) const { return percorso_ / nome; }

 private:
  std::filesystem::path percorso_;
};

// Una variabile d'ambiente con un valore dato (o tolta, con nullopt) finché l'oggetto vive.
class VariabileTemporanea {
 public:
  VariabileTemporanea(std::string nome, const std::optional<std::string>& valore)
      : nome_(std::move(nome)) {
    if (const char* prima = std::getenv(nome_.c_str())) prima_ = prima;
    if (valore) {
      setenv(nome_.c_str(), valore->c_str(), 1);
    } else {
      unsetenv(nome_.c_str());
    }
  }
  ~VariabileTemporanea() {
    if (prima_) {
      setenv(nome_.c_str(), prima_->c_str(), 1);
    } else {
      unsetenv(nome_.c_str());
    }
  }
  VariabileTemporanea(const VariabileTemporanea&) = delete;
  VariabileTemporanea& operator=(const VariabileTemporanea&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> prima_;
};

// La cartella corrente cambiata finché l'oggetto vive.
class CartellaCorrente {
 public:
  explicit CartellaCorrente(const std::filesystem::path& nuova)
      : prima_(std::filesystem::current_path()) {
    std::filesystem::current_path(nuova);
  }
  ~CartellaCorrente() {
    std::error_code errore;
    std::filesystem::current_path(prima_, errore);
  }
  CartellaCorrente(const CartellaCorrente&) = delete;
  CartellaCorrente& operator=(const CartellaCorrente&) = delete;

 private:
  std::filesystem::path prima_;
};

inline bool ScriviFile(const std::filesystem::path& percorso, const std::string& contenuto,
                       std::filesystem::perms permessi = std::filesystem::perms(0644)) {
  {
    std::ofstream file(percorso, std::ios::binary | std::ios::trunc);
    if (!(file << contenuto)) return false;
  }
  std::error_code errore;
  std::filesystem::permissions(percorso, permessi, errore);
  return !errore;
}

// Uno script per /bin/sh, eseguibile.
inline bool ScriviScript(const std::filesystem::path& percorso, const std::string& corpo) {
  return ScriviFile(percorso, "#!/bin/sh\n" + corpo, std::filesystem::perms(0755));
}

inline std::string LeggiFile(const std::filesystem::path& percorso) {
  std::ifstream file(percorso, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Avvia `programma` (un percorso assoluto) con argv[0] = `nome` e gli argomenti, senza
// aspettarlo. Il pid, o -1.
inline pid_t AvviaFiglio(const std::string& programma, const std::string& nome,
                         const std::vector<std::string>& argomenti) {
  std::vector<std::string> parole{nome};
  parole.insert(parole.end(), argomenti.begin(), argomenti.end());
  std::vector<char*> argv;
  for (std::string& p : parole)
    argv.push_back(p.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, programma.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Ferma e raccoglie un figlio avviato da AvviaFiglio.
inline void Ferma(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// I pid dei processi del gruppo `gruppo` ancora vivi: gli zombi, che nessuno ha raccolto ma
// che non fanno più nulla, non contano.
inline std::vector<pid_t> MembriViviDelGruppo(pid_t gruppo) {
  std::vector<pid_t> membri;
  std::error_code errore;
  for (std::filesystem::directory_iterator voce("/proc", errore);
       !errore && voce != std::filesystem::directory_iterator(); voce.increment(errore)) {
    const std::string nome = voce->path().filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = LeggiFile(voce->path() / "stat");
    // pid (nome) stato ppid pgrp ...: il nome può contenere spazi e parentesi, si parte
    // dall'ultima parentesi chiusa.
    const std::size_t chiusa = stat.rfind(')');
    if (chiusa == std::string::npos || chiusa + 2 >= stat.size()) continue;
    const char stato = stat[chiusa + 2];
    if (stato == 'Z' || stato == 'X') continue;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + chiusa + 3, "%ld %ld", &ppid, &pgrp) != 2) continue;
    if (pgrp == gruppo) membri.push_back(static_cast<pid_t>(std::stol(nome)));
  }
  return membri;
}

}  // namespace prova
