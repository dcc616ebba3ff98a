#include "core.h"

// Device is a plain record; its special members are the compiler's member-wise ones.
static_assert(std::is_nothrow_move_constructible_v<Device>);
