// Test signer: a fresh Ed25519 key per test run, never a key of the product.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.hpp"
#include "kanonisch.hpp"

namespace klubwerk::test {

// The constructor either stores a generated key pair or throws, so the methods use pkey_ without a
// null check.
class TestSchluessel {
public:
    TestSchluessel() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* roh = nullptr;
        // Initialising must come before generating; the || chain keeps that order and stops at the
        // first failure. roh passes to pkey_ only after success.
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &roh) != 1)
            throw std::runtime_error("Ed25519 keygen failed");
        pkey_.reset(roh);
    }

    std::string oeffentlich_base64() const {
        std::vector<unsigned char> pub(32);
        std::size_t laenge = pub.size();
        if (EVP_PKEY_get_raw_public_key(pkey_.get(), pub.data(), &laenge) != 1)
            throw std::runtime_error("no public key");
        return base::base64_encode(pub);
    }

    std::vector<unsigned char> signieren(const std::string& nachricht) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::vector<unsigned char> sig(64);
        std::size_t laenge = sig.size();
        // Ed25519 hashes internally, so the digest argument is null and OpenSSL takes the whole
        // message in one call. laenge goes in as the buffer size, 64 bytes, the fixed length of
        // such a signature.
        if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1 ||
            EVP_DigestSign(md.get(), sig.data(), &laenge, reinterpret_cast<const unsigned char*>(nachricht.data()),
                           nachricht.size()) != 1)
            throw std::runtime_error("Ed25519 sign failed");
        return sig;
    }

    // The document with `signatur` set over its canonical text.
    host::Json signiert(host::Json dokument) const {
        // The right side of an assignment is evaluated first, so the canonical text is taken
        // before this entry is created or replaced. dokument is a copy; the caller's document
        // stays unchanged.
        dokument["signatur"] = base::base64_encode(signieren(installer::setup_kanonisches_json(dokument, true)));
        return dokument;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_{nullptr, EVP_PKEY_free};
};

}  // namespace klubwerk::test
