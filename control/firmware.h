#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Compares a WhatsMiner's installed firmware with the vendor's online catalog. It only
// reads the catalog and reports; nothing is downloaded or installed, and only M3x, M5x, M6x
// and M7x miners with an H616 controller on a CB6 board are compared.
namespace Firmware {

// The installed state of one device, as its reading reports it.
struct Target {
    QString brand;
    QString model;
    QString platform;
    QString controlBoard;
    QString hashBoard; // carried, not compared
    QString firmware;
};

// One catalog build that passed every check.
struct Release {
    QString version; // eight date digits, a point and two digits
    QString date;    // the catalog date, yyyy-MM-dd
    QString series;  // "M30 series · H616 (CB6)" in the language of the request
    QString notes;   // the sanitised release notes, or the summary of the reference build
};

struct Result {
    QString source;  // the brand's download page (empty for other brands)
    QString message; // the verdict in the language of the request
    QVector<Release> releases; // newest first
};

// Fetches the catalog (for a WhatsMiner only; any other brand makes no connection) and
// compares. Blocking, up to 18 s: run it on a worker thread.
Result check(const Target &target, bool russian);

// The vendor's firmware download page for exactly "WhatsMiner" or "Antminer", else empty.
QString source(const QString &brand);

// The largest catalog accepted.
inline constexpr int catalogLimit = 1048576;

// The largest local image whose SHA-256 is computed (512 MiB).
inline constexpr qint64 imageLimit = 536870912;

// A published image digest as typed: trimmed and in lower case when it is exactly 64
// hexadecimal digits, else empty.
QString reference(const QString &typed);

// The SHA-256 of a local image as 64 lower-case hexadecimal digits, or empty when path is not
// a regular file of 1 byte to imageLimit or cannot be read to its end. A FIFO, a device or a
// folder is refused before anything is opened. Blocking; keeps and logs nothing.
QString imageDigest(const QString &path);

namespace detail {

// Where the catalog request goes: host name (checked against the certificate and sent as
// the Host and SNI), port, the address to connect to instead of resolving the host (empty:
// normal resolution) and the authorities to trust (empty: the system's certificate store).
struct Endpoint {
    QString host;
    int port = 443;
    QString address;
    QString caFile;
};

// check against another endpoint.
Result check(const Target &target, bool russian, const Endpoint &endpoint);

// The whole comparison on a catalog body already fetched (empty: none could be fetched).
Result compare(const Target &target, const QByteArray &body, bool russian);

} // namespace detail

} // namespace Firmware
