// Il pavimento di un giro: la stessa GET del programma fatta nel modo più economico che libcurl
// permette, con un handle solo e le autorità lette una volta, ma una connessione TLS nuova per
// ogni richiesta come il giro ne fa una al minuto. Quel che il giro spende in più è del programma.
//
// banco-richiesta --url URL --autorita FILE.pem [--volte N]
// Stampa "cpu_ms_per_richiesta X riuscite N".

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::size_t scarta(char*, std::size_t dimensione, std::size_t quanti, void*) {
  return dimensione * quanti;
}

double cpuMs() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, autorita;
  int volte = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--url") == 0) url = argv[i + 1];
    if (std::strcmp(argv[i], "--autorita") == 0) autorita = argv[i + 1];
    if (std::strcmp(argv[i], "--volte") == 0) volte = std::max(1, std::atoi(argv[i + 1]));
  }
  if (url.empty() || autorita.empty()) {
    std::fprintf(stderr, "uso: banco-richiesta --url URL --autorita FILE [--volte N]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_slist* intestazioni = nullptr;
  intestazioni = curl_slist_append(intestazioni, "Authorization: Bearer sk-ant-oat01-banco");
  intestazioni = curl_slist_append(intestazioni, "anthropic-beta: oauth-2025-04-20");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, intestazioni);
  curl_easy_setopt(h, CURLOPT_CAINFO, autorita.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 86400L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, scarta);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  // La prima carica le autorità: non fa parte del costo di un giro.
  int riuscite = curl_easy_perform(h) == CURLE_OK ? 0 : -1;
  if (riuscite < 0) {
    std::fprintf(stderr, "la prima richiesta non riesce\n");
    return 1;
  }
  const double prima = cpuMs();
  for (int i = 0; i < volte; ++i) {
    if (curl_easy_perform(h) == CURLE_OK) ++riuscite;
  }
  const double dopo = cpuMs();
  std::printf("cpu_ms_per_richiesta %.3f riuscite %d\n", (dopo - prima) / volte, riuscite);
  curl_slist_free_all(intestazioni);
  curl_easy_cleanup(h);
  curl_global_cleanup();
  return riuscite == volte ? 0 : 1;
}
