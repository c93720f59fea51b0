#pragma once

namespace Fenwix {

// Runs the browser with its tab windows until the last window closes or the
// process is asked to stop; gives the exit status.
int runWindowed(int argc, char** argv);

} // namespace Fenwix
