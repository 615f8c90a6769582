/*
 * Turns a PEM authority file into an OpenSSL verification store and remembers it by path together
 * with the bytes it came from. Each request reads the file again and compares content, so an
 * edited file takes effect at the next call, while an unchanged one costs only the read.
 */
#include "AuthorityStore.h"

#include "OpenSsl.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <optional>

namespace PackageSignatures::AuthorityStore {
namespace {

// The store is null for content without a usable certificate, and that result is remembered too.
struct Loaded {
    Bytes content;
    std::shared_ptr<X509_STORE> store;
};

std::optional<Bytes> contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return content;
}

// What X509_STORE_load_file takes from a PEM file: every certificate and revocation list in it.
std::shared_ptr<X509_STORE> storeOf(const Bytes &content)
{
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    const OpenSsl::BioPtr bio = OpenSsl::readOnlyBio(content);
    // On failure the list is null; its count is then -1 and the loop below does not run.
    STACK_OF(X509_INFO) *items = store && bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO *item = sk_X509_INFO_value(items, i);
        // The store takes its own reference, so the list can be freed afterwards.
        if (item->x509 && X509_STORE_add_cert(store.get(), item->x509) == 1)
            ++certificates;
        if (item->crl)
            X509_STORE_add_crl(store.get(), item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    ERR_clear_error();
    return certificates > 0 ? store : nullptr;
}

} // namespace

std::shared_ptr<X509_STORE> of(const std::string &path)
{
    static std::mutex mutex;
    static std::map<std::string, Loaded> loaded;
    const std::optional<Bytes> content = contentOf(path);
    // Held while decoding as well, so callers arriving together with the same content decode it
    // once.
    std::lock_guard lock(mutex);
    if (!content) {
        // Callers that already hold the old store keep it alive through their shared pointer.
        loaded.erase(path);
        return nullptr;
    }
    auto found = loaded.find(path);
    if (found != loaded.end() && found->second.content == *content)
        return found->second.store;
    auto store = storeOf(*content);
    loaded[path] = Loaded{*content, store};
    return store;
}

} // namespace PackageSignatures::AuthorityStore
