// MD5-crypt hashes on crypt(3).
#include "platform/facts/credentials.h"

#include <crypt.h>
#include <cstring>
#include <memory>
#include <sys/random.h>

#include "platform/backend/log.h"

namespace {

// Exactly 64 characters, which zencrypt() relies on when it takes a random byte modulo 64 as the
// index.
constexpr char crypt_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// strchr() also finds the terminating null of the alphabet, so '\0' has to be ruled out first.
bool crypt_char(char c) { return c != '\0' && std::strchr(crypt_alphabet, c) != nullptr; }

// crypt_r with a heap-held work area (struct crypt_data is large).
std::optional<std::string> run_crypt(std::string_view clear, const std::string &setting)
{
    // crypt_r() reads up to the first null, so "abc\0xyz" would hash like "abc" and two different
    // texts would match.
    if (clear.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string text(clear);
    const char *out = ::crypt_r(text.c_str(), setting.c_str(), data.get());
    // libxcrypt reports failure with a text starting with '*' (or null).
    if (!out || out[0] == '*' || out[0] == '\0')
        return std::nullopt;
    return std::string(out);
}

} // namespace

std::optional<std::string> zencrypt(std::string_view text)
{
    unsigned char rnd[8];
    std::size_t got = 0;
    // getrandom() may deliver fewer bytes than asked for, so the loop goes on from where the last
    // call stopped.
    while (got < sizeof rnd) {
        ssize_t n = ::getrandom(rnd + got, sizeof rnd - got, 0);
        if (n <= 0) {
            log_warning("zencrypt", "no random salt available");
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string setting = "$1$";
    for (unsigned char b : rnd)
        setting += crypt_alphabet[b % 64];
    setting += '$';
    auto hash = run_crypt(text, setting);
    if (!hash || !valid_crypt_hash(*hash)) {
        log_warning("zencrypt", "crypt(3) failed");
        return std::nullopt;
    }
    return hash;
}

bool crypt_matches(std::string_view clear, std::string_view hash)
{
    if (!valid_crypt_hash(hash))
        return false;
    // The whole hash serves as the setting: crypt(3) takes the method and salt from its front.
    auto out = run_crypt(clear, std::string(hash));
    // Equal lengths are needed before the loop, which indexes both texts by the size of one.
    if (!out || out->size() != hash.size())
        return false;
    // Differences are collected over the full length with no early exit, so the time taken does
    // not show how many leading characters agree.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>((*out)[i] ^ hash[i]);
    return diff == 0;
}

bool valid_crypt_hash(std::string_view hash)
{
    if (hash.empty() || hash.size() > 128)
        return false;
    // '*' and '!' are outside the set, so the usual marks of a locked account are refused and
    // crypt_matches() gives false for them.
    for (char c : hash)
        if (c != '$' && !crypt_char(c))
            return false;
    return true;
}

bool valid_account_name(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name) {
        // Read as unsigned, bytes from 0x80 up pass, so names in UTF-8 are accepted.
        auto u = static_cast<unsigned char>(c);
        if (c == ':' || u <= ' ' || u == 0x7f)
            return false;
    }
    return true;
}
