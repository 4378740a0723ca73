// La sonda di Linux che cerca Claude in /proc, fianco a fianco con la scansione più nuda che si
// possa scrivere in C sugli stessi processi (openat, read, close e nient'altro, niente testo
// costruito): quel che la sonda spende in più è suo.
//
// banco-scansione [--volte N] [--solo sonda|nuda]
// Senza --solo stampa la mediana di N scansioni di ciascuna, alternate, e il rapporto; con
// --solo fa N scansioni di quella soltanto (per contarne le chiamate al sistema con strace).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programma/sonde_linux.h"

namespace {

// Le righe non vuote, come le conta la sonda.
std::size_t scansioneNuda() {
  static char spazio[1 << 20];
  DIR* cartella = opendir("/proc");
  if (cartella == nullptr) return 0;
  const int fd = dirfd(cartella);
  std::size_t quante = 0;
  char percorso[300];
  while (const dirent* voce = readdir(cartella)) {
    if (voce->d_name[0] < '0' || voce->d_name[0] > '9') continue;
    std::snprintf(percorso, sizeof percorso, "%s/cmdline", voce->d_name);
    const int f = openat(fd, percorso, O_RDONLY | O_CLOEXEC);
    if (f < 0) continue;
    const ssize_t n = read(f, spazio, sizeof spazio);
    close(f);
    if (n > 1 || (n == 1 && spazio[0] != '\0')) ++quante;
  }
  closedir(cartella);
  return quante;
}

std::size_t scansioneSonda() {
  return programma::RigheDeiProcessiIn("/proc").size();
}

template <class F>
double millisecondi(F&& f, std::size_t& quante) {
  const auto inizio = std::chrono::steady_clock::now();
  quante = f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inizio)
      .count();
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int volte = 200;
  std::string solo;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--volte") == 0) volte = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--solo") == 0) solo = argv[i + 1];
  }
  std::size_t quante = 0;
  if (!solo.empty()) {
    for (int i = 0; i < volte; ++i)
      quante = solo == "nuda" ? scansioneNuda() : scansioneSonda();
    std::printf("%zu processi\n", quante);
    return 0;
  }
  std::vector<double> sonda, nuda;
  std::size_t processiSonda = 0, processiNuda = 0;
  for (int i = 0; i < volte; ++i) {
    sonda.push_back(millisecondi(scansioneSonda, processiSonda));
    nuda.push_back(millisecondi(scansioneNuda, processiNuda));
  }
  const double ms = mediana(sonda), msNuda = mediana(nuda);
  std::printf(
      "scansione di /proc, mediana di %d: sonda %.3f ms (%zu processi), nuda in C %.3f ms "
      "(%zu processi), rapporto %.2f (obiettivo <= 1.5)\n",
      volte, ms, processiSonda, msNuda, processiNuda, ms / msNuda);
  return 0;
}
