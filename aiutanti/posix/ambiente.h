// Per le prove fuori da Windows: una cartella temporanea tutta della prova, tolta alla fine, e
// variabili d'ambiente cambiate per la durata di una prova e rimesse com'erano dopo.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace prova::avvio {

class CartellaTemporanea {
 public:
  CartellaTemporanea() {
    std::string modello =
        (std::filesystem::temp_directory_path() / "ticchetto-prova-XXXXXX").string();
    if (mkdtemp(modello.data()) != nullptr) percorso_ = modello;
    EXPECT_FALSE(percorso_.empty());
  }
  ~CartellaTemporanea() {
    std::error_code ignorato;
    // I permessi tolti da una prova non devono fermare la pulizia.
    std::filesystem::permissions(percorso_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignorato);
    std::filesystem::remove_all(percorso_, ignorato);
  }
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

  const std::string& Percorso() const { return percorso_; }
  std::string operator/(std::string_view relativo) const {
    return percorso_ + "/" + std::string(relativo);
  }

 private:
  std::string percorso_;
};

// Le variabili date (nullopt: tolta) finché vive l'oggetto; poi quelle di prima.
class VariabiliProvvisorie {
 public:
  explicit VariabiliProvvisorie(
      std::initializer_list<std::pair<std::string, std::optional<std::string>>> nuove) {
    for (const auto& [nome, valore] : nuove) {
      const char* prima = getenv(nome.c_str());
      prima_.emplace_back(nome, prima ? std::optional<std::string>(prima) : std::nullopt);
      imposta(nome, valore);
    }
  }
  ~VariabiliProvvisorie() {
    for (auto it = prima_.rbegin(); it != prima_.rend(); ++it)
      imposta(it->first, it->second);
  }
  VariabiliProvvisorie(const VariabiliProvvisorie&) = delete;
  VariabiliProvvisorie& operator=(const VariabiliProvvisorie&) = delete;

 private:
  static void imposta(const std::string& nome, const std::optional<std::string>& valore) {
    if (valore) {
      setenv(nome.c_str(), valore->c_str(), 1);
    } else {
      unsetenv(nome.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> prima_;
};

// Tutto il file, o nullopt se non c'è.
inline std::optional<std::string> Contenuto(const std::string& percorso) {
  std::ifstream file(percorso, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream testo;
  testo << file.rdbuf();
  return testo.str();
}

inline void Scrivi(const std::string& percorso, std::string_view testo) {
  std::filesystem::create_directories(std::filesystem::path(percorso).parent_path());
  std::ofstream file(percorso, std::ios::binary);
  file << testo;
  ASSERT_TRUE(file.good()) << percorso;
}

// I nomi di tutto quel che c'è sotto `cartella`, relativi e in ordine.
inline std::vector<std::string> Elenco(const std::string& cartella) {
  std::vector<std::string> nomi;
  std::error_code errore;
  for (auto it = std::filesystem::recursive_directory_iterator(cartella, errore);
       !errore && it != std::filesystem::recursive_directory_iterator(); it.increment(errore)) {
    nomi.push_back(std::filesystem::relative(it->path(), cartella).string());
  }
  std::sort(nomi.begin(), nomi.end());
  return nomi;
}

}  // namespace prova::avvio
