#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// TLS for the simulator's peers: test certificates (self-signed, or a test authority and the
// server certificates it issues) and the server side of TLS over a byte stream through OpenSSL
// memory buffers. Shares no code with the program.
namespace Sim {

class Connection;

// A certificate and its EC P-256 private key, in PEM form.
struct KeyPair {
    QByteArray keyPem;
    QByteArray certPem;

    // A self-signed certificate with only a common name.
    static KeyPair generate(const QString &commonName);
    // A self-signed certificate authority.
    static KeyPair authority(const QString &commonName);
    // A server certificate issued by the authority for the names (host names or IP addresses,
    // written into the subject alternative names).
    static KeyPair issue(const KeyPair &authority, const QStringList &names);

    // A TLS server context presenting this certificate; null when the PEM does not load.
    // The caller frees it with SSL_CTX_free.
    ssl_ctx_st *serverContext() const;
};

// A byte stream TLS runs over.
struct Stream {
    std::function<bool(QByteArray &into, int timeoutMs)> read; // appends; false on close or error
    std::function<bool(const QByteArray &bytes)> write;
    std::function<bool(int ms)> pause; // false when the simulator stops meanwhile
    QString peer;      // peer address and port as "a.b.c.d:port"
    QString local;     // local address and port

    // The stream of one of the simulator's connections.
    static Stream of(Connection &connection);
};

// The server side of one TLS session over a stream.
class TlsServer {
public:
    TlsServer(ssl_ctx_st *ctx, Stream &stream, int readTimeoutMs = 30000);
    ~TlsServer();
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;

    bool handshake();
    // Appends decrypted bytes; false when the peer closed or on error.
    bool read(QByteArray &into);
    bool write(const QByteArray &bytes);
    // The host name the client asked for in its hello (SNI); empty when it sent none.
    QString serverName() const;

private:
    bool flush();
    bool fill();

    ssl_st *m_ssl;
    Stream &m_stream;
    int m_readTimeoutMs;
    bio_st *m_in = nullptr;
    bio_st *m_out = nullptr;
};

} // namespace Sim
