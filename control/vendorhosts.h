#pragma once

#include <QString>

// The vendors' hosts and pages this installation talks to or shows: the WhatsMiner firmware
// catalog service, the file-storage host its download links must name, and the two brands'
// firmware download pages.
namespace VendorHosts {

inline const QString catalog = QStringLiteral("www.whatsminer.com");
inline const QString catalogPath = QStringLiteral("/renren-fast/app/supportfilesmenu/list");
inline const QString storage = QStringLiteral("file.whatsminer.com");
inline const QString whatsminerPage = QStringLiteral("https://www.whatsminer.com/src/views/firmware-download.html");
inline const QString antminerPage = QStringLiteral("https://shop.bitmain.com/support/download");

} // namespace VendorHosts
