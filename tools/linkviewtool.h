#pragma once

#include <QStringList>

// quilbex-linkpeer view DATA [--stale] [--view-only] [--waiting] [--status TEXT] [--width N]
//                         [--lang en|ru]
// Shows the published farm data in file DATA in the operator's viewer (offscreen, without a
// link) and prints what it shows as one JSON object. Needs the application object.
namespace LinkViewTool {

// The arguments after "view"; the exit code: 0 shown, 2 usage or unreadable data.
int run(QStringList args);

} // namespace LinkViewTool
