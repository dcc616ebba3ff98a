#pragma once

#include <QString>

namespace Platform {

// The effective user's home directory from the password database (no environment variable
// is read); empty when the user has none.
QString homeFolder();

} // namespace Platform
