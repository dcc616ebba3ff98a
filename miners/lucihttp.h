#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace Pools {
struct Target;
}

// One logged-in HTTPS session with a WhatsMiner's LuCI web panel. The caller makes the
// easy handle (curl_easy_init), calls login once and then request as often as it needs;
// the handle keeps the cookies, the source binding, the TLS settings and any key pin.
//
// The panel's certificate is self-signed: it is checked against no authority and its host
// name is not checked. A caller that passes a pin buffer gets the panel's public key
// pinned instead (SHA-256 of the certificate's SubjectPublicKeyInfo): an empty buffer
// receives the key seen at this login and pins it for the rest of the session, a 32-byte
// buffer is enforced from the first handshake on. Without a pin buffer the session is
// encrypted but does not know whom it talks to.
namespace LuciHttp {

// The panel root, target of the login form.
inline const QString base = QStringLiteral("/cgi-bin/luci");
// The system-log page, which may be larger and slower than the others.
inline const QString logPath = QStringLiteral("/cgi-bin/luci/admin/status/syslog");

inline constexpr int pageLimit = 1048576;
inline constexpr int logLimit = 8388608;

struct Reply {
    int status = 0; // HTTP status; 0 when the transfer failed
    QByteArray body; // what arrived (a failed transfer keeps the part before the failure)
    int limit = pageLimit; // the largest body accepted
};

struct HandleCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

struct Luci {
    // Results of login.
    enum Login {
        loggedIn = 0, // the login post was answered with 302 or 303; a requested pin holds
        noAnswer = 1, // no handle, refused binding, no response (connection, TLS, pin), 408, 429, 5xx
        rejected = 2, // any other status
        pinUnavailable = 3, // an empty pin buffer and no key could be read or pinned
        badPin = 4, // a pin buffer of neither 0 nor 32 bytes, or a pin the library refused
    };

    // Posts luci_username and luci_password to the panel root. pin: null for no pinning,
    // 32 bytes to enforce, empty to receive the key of this panel. Blocking: one request of
    // at most 7000 ms (3200 ms to connect). The target's ip must be a private or loopback
    // IPv4 address in dotted form; anything else is no answer and nothing is sent.
    int login(const Pools::Target &target, QByteArray *pin);

    // One page of the logged-in session: a GET without fields, else a POST of the fields
    // URL-encoded (sorted by name) or as a multipart form; fresh asks for a new connection
    // (a new handshake under the same pin). Pages may hold 1 MiB and take 7000 ms; the
    // system-log page without fields 8 MiB and 25000 ms.
    Reply request(const QString &path, const QMap<QString, QString> &fields, bool multipart, bool fresh);

    std::unique_ptr<CURL, HandleCleanup> handle;
    QByteArray origin; // "https://" + the miner's address, set by login
};

// The write callback of request: appends to the Reply unless that would pass its limit
// (taking nothing then fails the transfer).
size_t receive(char *data, size_t size, size_t count, void *reply);

namespace detail {
// The URL-encoded form body: name=value pairs in the map's order joined by "&", every byte
// outside A-Z a-z 0-9 - . _ ~ written as %XX. The caller wipes the result.
QByteArray urlEncoded(const QMap<QString, QString> &fields);

// SHA-256 of the DER SubjectPublicKeyInfo of a PEM certificate; empty when unreadable.
QByteArray publicKeyPin(const QByteArray &pem);

// The pin in the library's form: "sha256//" + Base64.
QByteArray pinOption(const QByteArray &pin);
} // namespace detail

} // namespace LuciHttp
