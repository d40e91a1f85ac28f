#include "installer/signatur.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "installer/base64.hpp"
#include "installer/kanonisch.hpp"

namespace klubwerk::installer {
namespace {

struct PkeyFrei {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFrei {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool pruefen(const host::Json& dokument, std::string_view schluessel_text) {
    if (!dokument.is_object()) return false;
    auto it = dokument.find("signatur");
    if (it == dokument.end() || !it->is_string()) return false;

    auto schluessel = base64_streng_dekodieren(schluessel_text);
    if (!schluessel || schluessel->size() != 32) return false;
    auto signatur = base64_streng_dekodieren(it->get_ref<const std::string&>());
    if (!signatur || signatur->size() != 64) return false;

    // OpenSSL's verification decodes the key point (a key that is no point fails there), rejects
    // S >= L and compares the encoded [S]B - [k]A with R without the cofactor.
    std::unique_ptr<EVP_PKEY, PkeyFrei> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, schluessel->data(), schluessel->size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFrei> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;

    std::string nachricht = setup_kanonisches_json(dokument, true);
    return EVP_DigestVerify(ctx.get(), signatur->data(), signatur->size(),
                            reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()) == 1;
}

}  // namespace

std::expected<void, std::string> setup_signatur_pruefen(const host::Json& dokument, std::string_view oeffentlicher_schluessel) {
    if (pruefen(dokument, oeffentlicher_schluessel)) return {};
    ERR_clear_error();
    return std::unexpected(std::string(setup_signatur_fehler));
}

}  // namespace klubwerk::installer
