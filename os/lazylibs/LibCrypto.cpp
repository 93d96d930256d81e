// LibCrypto: the few libcrypto functions the app calls (token signatures, bundle digests), each
// opening the library at its first call. Linked in its place, they keep libcrypto out of every
// start: relocating it cost some hundred page faults and 1.4 MiB that stayed resident. Each
// answers as its real self does on failure when the library cannot be opened.
#include "os/lazylibs/LazyLibrary.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

namespace {

constexpr char kLibCrypto[] = "libcrypto.so.3";

// `Function` is the pointer type the symbol is cast to, so `name` and the caller's decltype must
// name the same function; a mismatch compiles and goes wrong at the call. Null when the library or
// the symbol is missing.
template <typename Function>
Function crypto(const char* name)
{
    return olvane::lazy::function<Function>(kLibCrypto, name);
}

} // namespace

extern "C" {

OLVANE_LAZY BIGNUM* BN_bin2bn(const unsigned char* s, int len, BIGNUM* ret)
{
    static const auto real = crypto<decltype(&BN_bin2bn)>("BN_bin2bn");
    return real ? real(s, len, ret) : nullptr;
}

OLVANE_LAZY void BN_free(BIGNUM* a)
{
    static const auto real = crypto<decltype(&BN_free)>("BN_free");
    if (real) {
        real(a);
    }
}

OLVANE_LAZY EVP_MD_CTX* EVP_MD_CTX_new(void)
{
    static const auto real = crypto<decltype(&EVP_MD_CTX_new)>("EVP_MD_CTX_new");
    return real ? real() : nullptr;
}

OLVANE_LAZY void EVP_MD_CTX_free(EVP_MD_CTX* ctx)
{
    static const auto real = crypto<decltype(&EVP_MD_CTX_free)>("EVP_MD_CTX_free");
    if (real) {
        real(ctx);
    }
}

// The digest description belongs to the library and is not freed by the caller; the pointer stays
// valid because the library is kept open.
OLVANE_LAZY const EVP_MD* EVP_sha256(void)
{
    static const auto real = crypto<decltype(&EVP_sha256)>("EVP_sha256");
    return real ? real() : nullptr;
}

// The digest calls answer 1 for success, so 0 here reads as a failed step.
OLVANE_LAZY int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl)
{
    static const auto real = crypto<decltype(&EVP_DigestInit_ex)>("EVP_DigestInit_ex");
    return real ? real(ctx, type, impl) : 0;
}

OLVANE_LAZY int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt)
{
    static const auto real = crypto<decltype(&EVP_DigestUpdate)>("EVP_DigestUpdate");
    return real ? real(ctx, d, cnt) : 0;
}

OLVANE_LAZY int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s)
{
    static const auto real = crypto<decltype(&EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
    return real ? real(ctx, md, s) : 0;
}

OLVANE_LAZY int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type,
                                     ENGINE* e, EVP_PKEY* pkey)
{
    static const auto real = crypto<decltype(&EVP_DigestVerifyInit)>("EVP_DigestVerifyInit");
    return real ? real(ctx, pctx, type, e, pkey) : 0;
}

// Callers must compare the answer with 1: 0 means the signature does not match, and the -1 given
// without the library counts as true in a plain condition.
OLVANE_LAZY int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen,
                                 const unsigned char* tbs, size_t tbslen)
{
    static const auto real = crypto<decltype(&EVP_DigestVerify)>("EVP_DigestVerify");
    // Not verified is the answer when nothing can verify.
    return real ? real(ctx, sigret, siglen, tbs, tbslen) : -1;
}

OLVANE_LAZY EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX* libctx, const char* name,
                                                     const char* propquery)
{
    static const auto real =
        crypto<decltype(&EVP_PKEY_CTX_new_from_name)>("EVP_PKEY_CTX_new_from_name");
    return real ? real(libctx, name, propquery) : nullptr;
}

OLVANE_LAZY void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx)
{
    static const auto real = crypto<decltype(&EVP_PKEY_CTX_free)>("EVP_PKEY_CTX_free");
    if (real) {
        real(ctx);
    }
}

OLVANE_LAZY int EVP_PKEY_fromdata_init(EVP_PKEY_CTX* ctx)
{
    static const auto real = crypto<decltype(&EVP_PKEY_fromdata_init)>("EVP_PKEY_fromdata_init");
    return real ? real(ctx) : 0;
}

// Without the library `*ppkey` is not written, so only the 0 tells the caller that there is no
// key.
OLVANE_LAZY int EVP_PKEY_fromdata(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection,
                                  OSSL_PARAM params[])
{
    static const auto real = crypto<decltype(&EVP_PKEY_fromdata)>("EVP_PKEY_fromdata");
    return real ? real(ctx, ppkey, selection, params) : 0;
}

OLVANE_LAZY void EVP_PKEY_free(EVP_PKEY* pkey)
{
    static const auto real = crypto<decltype(&EVP_PKEY_free)>("EVP_PKEY_free");
    if (real) {
        real(pkey);
    }
}

OLVANE_LAZY OSSL_PARAM_BLD* OSSL_PARAM_BLD_new(void)
{
    static const auto real = crypto<decltype(&OSSL_PARAM_BLD_new)>("OSSL_PARAM_BLD_new");
    return real ? real() : nullptr;
}

// The builder keeps the pointer to `bn`, not its value, so the number must live until
// OSSL_PARAM_BLD_to_param has copied it.
OLVANE_LAZY int OSSL_PARAM_BLD_push_BN(OSSL_PARAM_BLD* bld, const char* key, const BIGNUM* bn)
{
    static const auto real = crypto<decltype(&OSSL_PARAM_BLD_push_BN)>("OSSL_PARAM_BLD_push_BN");
    return real ? real(bld, key, bn) : 0;
}

// The array is separate from the builder: it goes to OSSL_PARAM_free, the builder to
// OSSL_PARAM_BLD_free.
OLVANE_LAZY OSSL_PARAM* OSSL_PARAM_BLD_to_param(OSSL_PARAM_BLD* bld)
{
    static const auto real = crypto<decltype(&OSSL_PARAM_BLD_to_param)>("OSSL_PARAM_BLD_to_param");
    return real ? real(bld) : nullptr;
}

OLVANE_LAZY void OSSL_PARAM_BLD_free(OSSL_PARAM_BLD* bld)
{
    static const auto real = crypto<decltype(&OSSL_PARAM_BLD_free)>("OSSL_PARAM_BLD_free");
    if (real) {
        real(bld);
    }
}

OLVANE_LAZY void OSSL_PARAM_free(OSSL_PARAM* p)
{
    static const auto real = crypto<decltype(&OSSL_PARAM_free)>("OSSL_PARAM_free");
    if (real) {
        real(p);
    }
}

} // extern "C"
