#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// One request to an Antminer's CGI pages over plain HTTP on port 80, behind HTTP Digest
// authentication. Blocking; safe on any worker thread.
//
// Outside a VPN route scope the toolkit's network access manager carries the request (at
// most 3500 ms). Inside a scope libcurl carries it under a much narrower contract: a fixed
// list of pages, the connection bound to the VPN source address and re-checked against the
// route before and after every step, at most two HTTP requests (at most 10000 ms).
//
// Both transports answer only a Digest challenge: a password never crosses the network in
// the clear, so a miner that asks for Basic authentication gets no credentials at all.
namespace AntminerHttp {

struct Response {
    int status = 0;  // HTTP status; 0 when refused or no exchange took place
    QByteArray body; // at most 262144 bytes; empty on refusal and after an abort
    // The reply was ended early by the time-out or the size cap. Its status (when the headers
    // had arrived) says only how the reply began: the page did not arrive and a write cannot
    // be taken as done.
    bool cut = false;

    // The body as a JSON object; an empty object when it is not one.
    QJsonObject json() const;
};

// A GET (empty body) or a POST of JSON (non-empty body) of path to the miner at address.
// Only loopback and private IPv4 addresses and paths that begin with one "/" are accepted;
// anything else gives {0, empty} and nothing is sent.
Response request(const QString &address, const QString &user, const QString &password, const QByteArray &path,
                 const QByteArray &body);

namespace detail {

constexpr int requestTimeoutMs = 3500;
constexpr int bodyLimit = 262144;

// The parameters of one Digest challenge, names lower-cased, values unquoted.
struct Challenge {
    bool valid = false; // a Digest challenge with realm and nonce, MD5 or MD5-sess, qop auth or none
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    QByteArray algorithm; // as the server spelled it; empty when absent
    bool qopAuth = false; // the server offered qop "auth"
};

// The first usable Digest challenge among the WWW-Authenticate values (several challenges
// may share one value, separated by commas); Basic and other schemes are skipped.
Challenge digestChallenge(const QByteArray &header);

// The Authorization header value answering the challenge for one request (nonce count 1).
QByteArray digestAuthorization(const Challenge &challenge, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &uri, const QByteArray &cnonce);

// The VPN transport with the route check supplied by the caller: source(address) gives the
// address the connection must leave from, or empty when the route is gone. request() passes
// VpnRoute::source; tests pass their own.
using SourceCheck = std::function<QString(const QString &)>;
Response viaRoute(const QString &address, const QString &user, const QString &password, const QByteArray &path,
                  const QByteArray &body, const SourceCheck &source);

// The pages the VPN transport may fetch (GET) or post to.
bool permitted(const QByteArray &path, bool post);

} // namespace detail

} // namespace AntminerHttp
