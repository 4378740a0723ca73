// prova_fidati_autorita AUTORITA.pem
// Mette l'autorità di prova fra le radici di fiducia del computer, nel registro del prefisso
// Wine in cui gira: crypt32 di Wine unisce quelle all'archivio dell'host. Solo per le prove
// in TLS sotto Wine; mai sull'host, mai in ~/.wine.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("uso: prova_fidati_autorita AUTORITA.pem\n", stderr);
    return 2;
  }
  const auto pem = prova::LeggiFile(argv[1]);
  if (!pem) {
    std::fputs("autorità illeggibile\n", stderr);
    return 1;
  }
  DWORD byte = 0;
  if (!CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &byte, nullptr, nullptr)) {
    std::fputs("autorità non in PEM\n", stderr);
    return 1;
  }
  std::string der(byte, '\0');
  CryptStringToBinaryA(pem->data(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &byte, nullptr, nullptr);
  HCERTSTORE radici =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!radici) {
    std::fprintf(stderr, "radici del computer non apribili: %lu\n", GetLastError());
    return 1;
  }
  // Un'autorità di una serie di certificati precedente ha lo stesso nome ma un'altra chiave: se
  // restasse fra le radici, crypt32 potrebbe costruire la catena con lei e rifiutare il server.
  PCCERT_CONTEXT nuova = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), byte);
  if (!nuova) {
    std::fputs("autorità non leggibile come certificato\n", stderr);
    CertCloseStore(radici, 0);
    return 1;
  }
  for (PCCERT_CONTEXT vecchia = nullptr;;) {
    vecchia = CertFindCertificateInStore(radici, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                         &nuova->pCertInfo->Subject, nullptr);
    if (!vecchia) break;
    CertDeleteCertificateFromStore(vecchia);  // libera anche il contesto
  }
  CertFreeCertificateContext(nuova);
  const BOOL messa = CertAddEncodedCertificateToStore(
      radici, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), byte,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD errore = GetLastError();
  CertCloseStore(radici, 0);
  if (!messa) {
    std::fprintf(stderr, "autorità non aggiunta: %lu\n", errore);
    return 1;
  }
  return 0;
}
