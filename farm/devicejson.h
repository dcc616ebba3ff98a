#pragma once

#include "core.h"

#include <QJsonObject>
#include <QString>

// A Device as one JSON object whose keys are the Device field names in declaration order
// ("health" holds "boards" with the Board field names, "events", "notes" and "state").
// Unset numbers print as -1. Used by the test tools and tests that compare whole readings.
namespace DeviceJson {

QString text(const Device &device);

// The reverse of text: a Device from such an object; keys that are missing or of another
// JSON type keep the Device defaults, unknown keys are ignored ("state" is derived).
Device device(const QJsonObject &object);

} // namespace DeviceJson
