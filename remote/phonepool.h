#pragma once

#include <QString>

#include <functional>

class QWidget;

// The "Phone instructions" page: a message that tells a site's owner how to change an S19's
// pools from an iPhone on the site modem's Wi-Fi. It validates on every keystroke, shows one
// feedback line and never holds a password; nothing on it is saved.
namespace PhonePool {

// The page with the system clipboard as the copy's destination.
QWidget *create(bool russian, QWidget *parent);

namespace detail {
// Takes the message; true when it reached its destination.
using Sink = std::function<bool(const QString &text)>;
// The page around any sink; an empty sink makes every copy report failure.
QWidget *createWithSink(bool russian, QWidget *parent, Sink sink);
// A pool address: an optional stratum scheme, a public host (name or IPv4) and a port.
bool endpoint(const QString &address);
// A worker: a letter or digit, then letters, digits, dots, underscores and hyphens (1-256).
bool validWorker(const QString &worker);
} // namespace detail

} // namespace PhonePool
