// store_import: puts the certificate of a PKCS#12 file (no passphrase) and
// its key into the user's certificate store (MY), as a user does with the
// Certificates snap-in, for the Windows tests of --cert store:THUMBPRINT.
//
//   store_import.exe FILE.pfx
//
// Status 0 once the certificate is in the store with its key, else 1.
#include <cstdio>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

namespace {

bool ReadFile(const char* path, std::vector<BYTE>& bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    BYTE block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<BYTE> bytes;
    if (argc != 2 || !ReadFile(argv[1], bytes)) {
        std::fprintf(stderr, "store_import: give a PKCS#12 file that can be read\n");
        return 1;
    }
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(bytes.size()), bytes.data()};
    // Its key in a container of the user's, where a certificate of the store keeps it.
    HCERTSTORE imported = PFXImportCertStore(&blob, L"", CRYPT_USER_KEYSET);
    HCERTSTORE mine = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    bool added = false;
    PCCERT_CONTEXT certificate = nullptr;
    while (imported != nullptr && mine != nullptr &&
           (certificate = CertEnumCertificatesInStore(imported, certificate)) != nullptr) {
        added = CertAddCertificateContextToStore(mine, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) ||
                added;
    }
    if (mine != nullptr) {
        CertCloseStore(mine, 0);
    }
    if (imported != nullptr) {
        CertCloseStore(imported, 0);
    }
    std::fprintf(stderr, added ? "" : "store_import: the certificate did not go into the store\n");
    return added ? 0 : 1;
}
