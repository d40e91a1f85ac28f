/*
 * Checks the signature of the version document with OpenSSL. Both Base64 texts are decoded and
 * measured first, then the document is written in canonical form and verified in one call. The
 * failed steps share one message, so the caller learns that the check failed but not where.
 */
#include "signatur.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/handle.hpp"
#include "kanonisch.hpp"

namespace klubwerk::installer {
namespace {

using Schluessel = base::handle<EVP_PKEY, EVP_PKEY_free>;
using MdKontext = base::handle<EVP_MD_CTX, EVP_MD_CTX_free>;

bool pruefen(const host::Json& dokument, std::string_view schluessel_text) {
    if (!dokument.is_object()) return false;
    auto it = dokument.find("signatur");
    if (it == dokument.end() || !it->is_string()) return false;

    auto schluessel = base::base64_decode_strict(schluessel_text);
    // An Ed25519 public key has 32 bytes and a signature 64; other lengths stop here.
    if (!schluessel || schluessel->size() != 32) return false;
    auto signatur = base::base64_decode_strict(it->get_ref<const std::string&>());
    if (!signatur || signatur->size() != 64) return false;

    // OpenSSL's verification decodes the key point (a key that is no point fails there), rejects
    // S >= L and compares the encoded [S]B - [k]A with R without the cofactor.
    Schluessel pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, schluessel->data(), schluessel->size()));
    if (!pkey) return false;
    MdKontext ctx(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 hashes the message itself, which is also why the
    // message is handed over whole.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;

    std::string nachricht = setup_kanonisches_json(dokument, true);
    return EVP_DigestVerify(ctx.get(), signatur->data(), signatur->size(),
                            reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()) == 1;
}

}  // namespace

std::expected<void, std::string> setup_signatur_pruefen(const host::Json& dokument,
                                                        std::string_view oeffentlicher_schluessel) {
    if (pruefen(dokument, oeffentlicher_schluessel)) return {};
    // Failed calls leave entries in the thread's OpenSSL error queue, where a later, unrelated
    // call could find them.
    ERR_clear_error();
    return std::unexpected(std::string(setup_signatur_fehler));
}

}  // namespace klubwerk::installer
