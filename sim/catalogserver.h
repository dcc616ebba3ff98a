#pragma once

#include "simtls.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

struct ssl_ctx_st;

// A vendor's firmware catalog service: HTTPS under a test certificate authority made when the
// server is created, for one host name; the catalog path answered with a chosen status and
// body, every other path 404; one request per connection. Faults: a redirect, a body of
// 1,048,577 bytes, a certificate for another host, one from an authority nobody trusts, and
// TLS 1.1 only. Every request is logged with its method, path, Host header and SNI.
namespace Sim {

class Simulator;

class CatalogServer {
public:
    enum Fault {
        none,
        redirect,         // 302 to another path on the same host
        oversize,         // 200 with 1,048,577 bytes
        otherHost,        // a certificate of the same authority for another host name
        unknownAuthority, // a certificate for the host from another authority
        tls11,            // only TLS 1.1 offered
    };

    struct Settings {
        int status = 200;
        QByteArray body = "[]";
        Fault fault = none;
    };

    struct Entry {
        QByteArray method;
        QByteArray path;
        QByteArray host; // the Host header
        QString sni;     // the server name of the client hello
    };

    static const QByteArray catalogPath; // "/renren-fast/app/supportfilesmenu/list"

    explicit CatalogServer(const QString &hostName);
    ~CatalogServer();
    CatalogServer(const CatalogServer &) = delete;
    CatalogServer &operator=(const CatalogServer &) = delete;

    // The test authority's certificate (PEM), for the client to trust.
    QByteArray authorityPem() const { return m_authority.certPem; }

    Settings settings() const;
    void setSettings(const Settings &settings);

    void serve(Stream &stream);
    // Serves on address:port of the simulator (call before it starts).
    void install(Simulator &sim, const QString &address, quint16 port = 443);

    QList<Entry> log() const;
    int connections() const;
    void clearLog();

private:
    KeyPair m_authority;
    ssl_ctx_st *m_contexts[4] = {nullptr, nullptr, nullptr, nullptr}; // right, other host, unknown, TLS 1.1
    mutable std::mutex m_lock;
    Settings m_settings;
    QList<Entry> m_log;
    int m_connections = 0;
};

} // namespace Sim
