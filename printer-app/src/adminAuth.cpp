/*
 * Guards PAPPL administration with HTTP Basic authentication against one stored password hash. At
 * start, setUpAdministration registers checkAdmin and sees that the system holds a hash: from the
 * password file, from the state already loaded, or from a password made up on the spot. A later
 * request has its header decoded, its password hashed with the nonce of the stored hash, and the
 * two texts compared. The hash kept by the PAPPL system is what links the two paths.
 */
#include "adminAuth.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The decoded text of a base64 value; false for a malformed one.
bool decodeBase64(const char* in, std::string& out) {
    // At most 12 bits are pending at a time, so old ones may run off the top. For "TWFu", T (19)
    // and W (22) make 1238; shifted right by 4 that gives 77, 'M', and 4 bits wait for the next
    // character.
    unsigned bits = 0;
    int count = 0;
    for (; *in != '\0' && *in != '='; ++in) {
        const int v = base64Value(*in);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
        if (out.size() > 1024) return false;
    }
    return true;
}

// Gathers the differences over the common length instead of stopping at the first, so the time
// taken does not tell how many leading characters agree.
bool sameText(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A password's hash as PAPPL writes it, "NONCE~SHA256(NONCE:PASSWORD)".
// PAPPL 1.3.1's own check cuts the nonce at the wrong character, so the
// hash is made here.
std::string hashOf(const std::string& nonce, const std::string& password) {
    const std::string text = nonce + ":" + password;
    unsigned char digest[32];
    char hex[65];
    // An empty result cannot equal the stored hash, in which checkAdmin has already found a tilde,
    // so a failed digest ends in a refusal.
    if (cupsHashData("sha2-256", text.data(), text.size(), digest, sizeof digest) < 0) return {};
    cupsHashString(digest, sizeof digest, hex, sizeof hex);
    return nonce + "~" + hex;
}

// PAPPL asks this for every request that needs an administrator.
http_status_t checkAdmin(pappl_client_t* client, const char* /*group*/, gid_t /*groupid*/, void* /*data*/) {
    pappl_system_t* system = papplClientGetSystem(client);
    const char* authorization = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (authorization == nullptr || std::strncmp(authorization, "Basic ", 6) != 0) return HTTP_STATUS_UNAUTHORIZED;
    std::string credentials;
    if (!decodeBase64(authorization + 6, credentials)) return HTTP_STATUS_BAD_REQUEST;
    // The first colon separates name and password, so the password may hold colons itself.
    const auto colon = credentials.find(':');
    if (colon == std::string::npos) return HTTP_STATUS_UNAUTHORIZED;
    char stored[100] = "";
    papplSystemGetPassword(system, stored, sizeof stored);
    const std::string hash(stored);
    const auto tilde = hash.find('~');
    // With no password stored there is no tilde, and the request is refused before anything is
    // hashed.
    if (tilde == std::string::npos || !sameText(hash, hashOf(hash.substr(0, tilde), credentials.substr(colon + 1)))) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Administration refused: wrong password.");
        return HTTP_STATUS_UNAUTHORIZED;
    }
    return HTTP_STATUS_CONTINUE;
}

// Sixteen characters, without the look-alikes l, I, O, 0 and 1; empty when the random bytes cannot
// be read in full, which setPassword then refuses.
std::string madeUpPassword() {
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char bytes[16];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool got = fd >= 0 && read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) close(fd);
    if (!got) return {};
    std::string out;
    // The -1 leaves out the closing NUL, so 57 characters remain: byte 200 gives index 29, 'E'.
    for (const unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

bool setPassword(pappl_system_t* system, const std::string& password) {
    char hash[100];
    if (password.empty() || !papplSystemHashPassword(system, nullptr, password.c_str(), hash, sizeof hash))
        return false;
    papplSystemSetPassword(system, hash);
    return true;
}

}  // namespace

bool setUpAdministration(pappl_system_t* system, const AdminSettings& settings) {
    if (!settings.authService.empty()) return true;  // given to papplSystemCreate
    papplSystemSetAuthCallback(system, "Basic", checkAdmin, nullptr);
    if (!settings.passwordFile.empty()) {
        std::ifstream in(settings.passwordFile);
        std::string password;
        // Only the first line is used, and an empty one fails. A file that is given replaces
        // whatever password the state holds.
        if (!in || !std::getline(in, password) || !setPassword(system, password)) {
            std::fprintf(stderr, "inkband-printer-app: cannot read a password from %s\n",
                         settings.passwordFile.c_str());
            return false;
        }
        return true;
    }
    char stored[100] = "";
    if (papplSystemGetPassword(system, stored, sizeof stored) != nullptr && stored[0] != '\0') return true;
    // First start: a password of our own, shown once on standard error (to
    // the terminal or the service manager); only its hash is kept.
    const std::string password = madeUpPassword();
    if (!setPassword(system, password)) {
        std::fprintf(stderr, "inkband-printer-app: cannot make up an administration password\n");
        return false;
    }
    std::fprintf(stderr, "inkband-printer-app: the administration password (shown once) is %s\n", password.c_str());
    papplLog(system, PAPPL_LOGLEVEL_INFO, "An administration password was made up and shown on standard error.");
    return true;
}

}  // namespace inkband::printerapp
